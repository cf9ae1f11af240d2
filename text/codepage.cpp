// Code-page conversion between narrow text (code page 936 and others), UTF-16 and UTF-8: the
// sizing steps, shared by every platform, over the platform's conversion calls (convert.h).
#include <algorithm>
#include <cstring>
#include <string_view>

#include "convert.h"
#include "text/text.h"

namespace tovik {
namespace {

// The text as the conversion calls see it: up to its first zero byte.
std::string_view UpToNul(const Text& text) {
    return std::string_view(text.data(), std::strlen(text.c_str()));
}

}  // namespace

Bytes AnsiToWide(const Text& text, int codePage) {
    const std::string_view in = UpToNul(text);
    // Sizing is always done in the system's ANSI code page, whatever code page converts.
    const std::optional<std::u16string> sized = detail::MultiByteToWide(0, in);
    const std::size_t room = 2 * ((sized ? sized->size() : 0) + 1);  // terminator included

    const std::optional<std::u16string> converted =
        codePage == 0 ? sized : detail::MultiByteToWide(codePage, in);
    if (!converted) {
        // An unknown code page converts nothing: the zero-filled room, an empty UTF-16 text.
        return Bytes(room, 0);
    }
    // When the converted form outgrows the ANSI-sized room the whole of it is kept rather than
    // failing or cutting it short; otherwise units past it stay zero, as sized.
    Bytes wide(std::max(room, 2 * (converted->size() + 1)), 0);
    for (std::size_t i = 0; i < converted->size(); ++i) {
        wide[2 * i] = static_cast<std::uint8_t>((*converted)[i] & 0xFF);
        wide[2 * i + 1] = static_cast<std::uint8_t>((*converted)[i] >> 8);
    }
    return wide;
}

Text WideToAnsi(const Bytes& wide, int codePage) {
    // Read up to the zero unit, or every whole unit when there is none.
    std::u16string units;
    for (std::size_t i = 0; i + 1 < wide.size(); i += 2) {
        const auto unit = static_cast<char16_t>(wide[i] | (wide[i + 1] << 8));
        if (unit == 0) {
            break;
        }
        units.push_back(unit);
    }
    // The ANSI sizing step only bounds the room; the result is cut at its first zero byte
    // anyway, so it is skipped, and a form longer than that room is returned whole.
    Text out = detail::WideToMultiByte(codePage, units).value_or(Text());
    out.resize(std::strlen(out.c_str()));
    return out;
}

Text AnsiToUtf8(const Text& text) {
    return WideToAnsi(AnsiToWide(text, 936), 65001);
}

}  // namespace tovik
