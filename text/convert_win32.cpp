// The code page conversion calls on Windows: the platform's MultiByteToWideChar and
// WideCharToMultiByte, each sized first and then converting, with flags 0 and no default
// character. Also the exact one-character conversion the escape decoder builds its tables with.
#include <windows.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include "convert.h"
#include "iconv_convert.h"

namespace tovik::detail {
namespace {

bool Fits(std::size_t size) {
    return size <= static_cast<std::size_t>(INT_MAX);
}

const char* Chars(std::string_view in) {
    return in.empty() ? "" : in.data();
}

const wchar_t* Units(std::u16string_view in) {
    return in.empty() ? L"" : reinterpret_cast<const wchar_t*>(in.data());
}

}  // namespace

std::optional<std::u16string> MultiByteToWide(int codePage, std::string_view in) {
    if (!Fits(in.size())) {
        return std::nullopt;
    }
    if (in.empty()) {
        // The calls refuse a length of 0; an empty text converts to nothing in any code page.
        return IsValidCodePage(static_cast<UINT>(codePage == 0 ? GetACP() : codePage))
                   ? std::optional<std::u16string>(std::u16string())
                   : std::nullopt;
    }
    const auto cp = static_cast<UINT>(codePage);
    const int length = static_cast<int>(in.size());
    const int units = MultiByteToWideChar(cp, 0, Chars(in), length, nullptr, 0);
    if (units <= 0) {
        return std::nullopt;
    }
    std::u16string out(static_cast<std::size_t>(units), u'\0');
    const int written = MultiByteToWideChar(cp, 0, Chars(in), length,
                                            reinterpret_cast<wchar_t*>(out.data()), units);
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

std::optional<std::string> WideToMultiByte(int codePage, std::u16string_view in) {
    if (!Fits(in.size())) {
        return std::nullopt;
    }
    if (in.empty()) {
        return IsValidCodePage(static_cast<UINT>(codePage == 0 ? GetACP() : codePage))
                   ? std::optional<std::string>(std::string())
                   : std::nullopt;
    }
    const auto cp = static_cast<UINT>(codePage);
    const int length = static_cast<int>(in.size());
    const int bytes = WideCharToMultiByte(cp, 0, Units(in), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(bytes), '\0');
    const int written =
        WideCharToMultiByte(cp, 0, Units(in), length, out.data(), bytes, nullptr, nullptr);
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

// Only the pair the escape decoder asks for: code page 936 and UTF-16. A character the code page
// lacks is rejected rather than replaced; one it maps to a near form is taken, as WideToAnsi does.
std::string CodePageName(int codePage) {
    if (codePage == 0 || codePage == 936) {
        return "CP936";
    }
    if (codePage == 65001) {
        return "UTF-8";
    }
    return "CP" + std::to_string(codePage);
}

long IconvExact(const std::string& from, const std::string& to, std::string_view in, char* out,
                std::size_t room) {
    if (in.empty() || !Fits(in.size()) || !Fits(room)) {
        return -1;
    }
    if (from == "CP936" && to == "UTF-16LE") {
        const int units =
            MultiByteToWideChar(936, MB_ERR_INVALID_CHARS, in.data(), static_cast<int>(in.size()),
                                reinterpret_cast<wchar_t*>(out), static_cast<int>(room / 2));
        return units > 0 ? 2L * units : -1;
    }
    if (from == "UTF-16LE" && to == "CP936" && in.size() % 2 == 0) {
        std::u16string units(in.size() / 2, u'\0');
        std::memcpy(units.data(), in.data(), in.size());
        BOOL usedDefault = FALSE;
        const int bytes = WideCharToMultiByte(936, 0, Units(units), static_cast<int>(units.size()),
                                              out, static_cast<int>(room), nullptr, &usedDefault);
        return bytes > 0 && !usedDefault ? bytes : -1;
    }
    return -1;
}

}  // namespace tovik::detail
