// Percent-encoding: the one encoder, and UrlEncode's narrow kept set for form bodies; the value
// of a hexadecimal digit.
#include "text/text.h"

namespace tovik {
namespace {

// "-", ".", the digits and the ASCII letters; "_" and "~" are encoded on purpose.
bool IsKept(unsigned char byte) {
    return (byte >= 0x2D && byte <= 0x39 && byte != 0x2F) || (byte >= 0x41 && byte <= 0x5A) ||
           (byte >= 0x61 && byte <= 0x7A);
}

bool KeepNone(unsigned char) {
    return false;
}

}  // namespace

Text UrlEncode(const Text& text, bool keepUnreserved, bool toUtf8) {
    return PercentEncode(toUtf8 ? AnsiToUtf8(text) : text, keepUnreserved ? IsKept : KeepNone);
}

std::string PercentEncode(std::string_view bytes, bool (*keep)(unsigned char byte)) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (keep(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 0x0F]);
        }
    }
    return out;
}

int HexDigitValue(char32_t c) {
    if (c >= '0' && c <= '9') {
        return static_cast<int>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<int>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<int>(c - 'A' + 10);
    }
    return -1;
}

}  // namespace tovik
