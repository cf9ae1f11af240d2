// The code page conversion calls on Windows: the platform's MultiByteToWideChar and
// WideCharToMultiByte, each sized first and then converting, with flags 0 and no default
// character.
#include <windows.h>

#include <climits>
#include <optional>
#include <string>

#include "convert.h"

namespace tovik::detail {
namespace {

// The platform calls take int lengths, so a size above INT_MAX is refused rather than cast to a
// negative or wrapped count.
bool Fits(std::size_t size) {
    return size <= static_cast<std::size_t>(INT_MAX);
}

const char* Chars(std::string_view in) {
    return in.empty() ? "" : in.data();
}

const wchar_t* Units(std::u16string_view in) {
    // On Windows wchar_t is 16 bits, so the UTF-16 units pass to the platform call unchanged.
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
    // Sizing pass: with no buffer and a size of 0, the call returns the number of units needed, or
    // 0 on failure, e.g. for an unknown code page.
    const int units = MultiByteToWideChar(cp, 0, Chars(in), length, nullptr, 0);
    if (units <= 0) {
        return std::nullopt;
    }
    std::u16string out(static_cast<std::size_t>(units), u'\0');
    const int written = MultiByteToWideChar(cp, 0, Chars(in), length,
                                            reinterpret_cast<wchar_t*>(out.data()), units);
    // If the second call fails it returns 0, which leaves an empty string rather than nullopt;
    // otherwise the text is cut to the units actually written.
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
    // Same two-pass scheme as the wide direction: size first, with flags 0 and neither a default
    // character nor a used-default flag.
    const int bytes = WideCharToMultiByte(cp, 0, Units(in), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) {
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(bytes), '\0');
    const int written =
        WideCharToMultiByte(cp, 0, Units(in), length, out.data(), bytes, nullptr, nullptr);
    // As for the wide result, a failing second call yields an empty string instead of nullopt.
    out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
    return out;
}

}  // namespace tovik::detail
