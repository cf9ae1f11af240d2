// Reply bodies. Everything the tool reads is pure ASCII on one line: its decoder drops a whole
// page on a bare line feed and rewrites "%XX", so the escaping here is stricter than JSON needs.
#include "service/reply.h"

#include "service/utf8.h"

namespace tovik::service {

namespace {

void AppendEscape(std::string& out, unsigned unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char escape[] = {'\\',
                           'u',
                           kHex[(unit >> 12) & 0xF],
                           kHex[(unit >> 8) & 0xF],
                           kHex[(unit >> 4) & 0xF],
                           kHex[unit & 0xF]};
    out.append(escape, sizeof escape);
}

void AppendMember(std::string& out, const char* name, std::string_view value) {
    out += '"';
    out += name;
    out += "\": \"";
    out += EscapeForTool(value);
    out += '"';
}

}  // namespace

std::string EscapeForTool(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 16);
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        char32_t cp = static_cast<unsigned char>(utf8[pos]);
        if (cp < 0x80) {
            ++pos;
        } else {
            // Titles are checked UTF-8 on import; a stray byte still goes out as U+FFFD.
            cp = NextCodePoint(utf8, pos).value_or(0xFFFD);
        }
        if (cp >= 0x20 && cp < 0x7F && cp != '"' && cp != '\\' && cp != '%' && cp != '\'') {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x10000) {
            AppendEscape(out, cp);
        } else {
            AppendEscape(out, 0xD800 + ((cp - 0x10000) >> 10));
            AppendEscape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out;
}

std::string ToolSafeTitle(std::string_view utf8) {
    std::string out(utf8);
    for (std::size_t at = 0; (at = out.find("{$}", at)) != std::string::npos;) {
        out.replace(at + 1, 1, "\xEF\xBC\x84");  // U+FF04 FULLWIDTH DOLLAR SIGN
    }
    for (std::size_t at = 0; (at = out.find("\"}", at)) != std::string::npos;) {
        out.replace(at, 1, "\xEF\xBC\x82");  // U+FF02 FULLWIDTH QUOTATION MARK
    }
    return out;
}

std::string SearchReply(const SearchPage& page, std::int64_t pageNumber) {
    std::string out = "{\"page\": " + std::to_string(pageNumber) +
                      ", \"more\": " + (page.more ? "true" : "false") + ", \"hits\": [";
    bool first = true;
    for (const auto& e : page.hits) {
        if (!first) {
            out += ", ";
        }
        first = false;
        out += '{';
        AppendMember(out, "date", e.date);
        out += ", ";
        AppendMember(out, "files", std::to_string(e.files));
        out += ", ";
        AppendMember(out, "magnet", MagnetLink(e));
        out += ", ";
        AppendMember(out, "size", FormatSize(e.size));
        out += ", ";
        AppendMember(out, "title", ToolSafeTitle(e.title));
        out += '}';
    }
    out += "]}";
    return out;
}

std::string ErrorReply(std::string_view message) {
    std::string out = "{\"error\": \"";
    out += EscapeForTool(message);
    out += "\", \"hits\": []}";
    return out;
}

}  // namespace tovik::service
