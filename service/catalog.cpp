// Catalog line parsing and formatting, size text and magnet links.
#include "service/catalog.h"

#include <charconv>
#include <cstdio>
#include <istream>
#include <vector>

#include "service/utf8.h"

namespace tovik::service {

namespace {

// Every tab ends a field, so empty fields are kept: "a\t\tb" gives three fields, and an empty line
// gives one empty field.
std::vector<std::string_view> SplitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const auto tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

// The whole text must be digits that fit in int64. from_chars takes no '+', a negative value is
// refused below, overflow sets ec, and trailing bytes leave ptr short of end.
std::optional<std::int64_t> ParseCount(std::string_view text) {
    std::int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value < 0) {
        return std::nullopt;
    }
    return value;
}

// Digits are checked first, so stoi cannot throw. kDays lets February have 29 days and the leap
// rule decides last: 2000-02-29 passes, 1900-02-29 does not.
bool ValidDate(std::string_view d) {
    if (d.size() != 10 || d[4] != '-' || d[7] != '-') {
        return false;
    }
    for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (d[i] < '0' || d[i] > '9') {
            return false;
        }
    }
    const int year = std::stoi(std::string(d.substr(0, 4)));
    const int month = std::stoi(std::string(d.substr(5, 2)));
    const int day = std::stoi(std::string(d.substr(8, 2)));
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) {
        return false;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}

// Returns true for empty text; the caller checks the length first.
bool IsHex(std::string_view text) {
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

}  // namespace

// Control characters and line separators would break a reply line. Bytes that are not UTF-8
// (callers other than catalog lines do not check) read as U+FFFD.
std::string MakeTitle(std::string_view raw, bool* cut) {
    if (cut) {
        *cut = false;
    }
    std::string out;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        // A sequence NextCodePoint cannot read becomes U+FFFD. Tabs, line feeds and C1 controls
        // become spaces, so a title cannot split a tab-separated line.
        const char32_t cp = NextCodePoint(raw, pos).value_or(0xFFFD);
        const bool control =
            cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029;
        AppendUtf8(out, control ? U' ' : cp);
    }
    const auto first = out.find_first_not_of(' ');
    if (first == std::string::npos) {
        return {};
    }
    out = out.substr(first, out.find_last_not_of(' ') - first + 1);
    if (cut) {
        *cut = out.size() > kMaxTitleBytes;
    }
    if (out.size() > kMaxTitleBytes) {
        // out[end] is the first byte dropped; while it is a continuation byte, the cut moves back
        // to that character's lead byte. A three-byte character at bytes 1023 to 1025 gives end
        // 1023, so it is dropped whole, and spaces the cut exposes are trimmed next.
        std::size_t end = kMaxTitleBytes;
        while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) {
            --end;  // back to the first byte of the character that would be split
        }
        out.resize(end);
        out.erase(out.find_last_not_of(' ') + 1);
    }
    return out;
}

bool ReadCatalogLine(std::istream& in, std::string& line, bool* titleCut, bool* tooLong) {
    // Enough of a title for MakeTitle to find kMaxTitleBytes after dropping blanks at its start.
    constexpr std::size_t kKeepTitle = 4 * kMaxTitleBytes;
    line.clear();
    *titleCut = false;
    *tooLong = false;
    // Bytes are read straight from the buffer. title counts first-field bytes and becomes npos at
    // the first tab; rest then counts every later byte, tabs included, against one kMaxFieldBytes
    // total.
    std::streambuf* buffer = in.rdbuf();
    std::size_t title = 0;  // bytes of the first field seen; npos once past it
    std::size_t rest = 0;
    bool any = false;
    for (int c; (c = buffer->sbumpc()) != std::char_traits<char>::eof();) {
        any = true;
        if (c == '\n') {
            break;
        }
        if (title != std::string::npos && c != '\t') {
            // Title bytes past kKeepTitle are dropped. On the first dropped byte, the kept end is
            // walked back over at most three continuation bytes, and when a lead byte precedes
            // them, that character is removed.
            if (title++ < kKeepTitle) {
                line.push_back(static_cast<char>(c));
            } else if (!*titleCut) {
                *titleCut = true;
                // A character split where keeping stopped would read as broken UTF-8.
                std::size_t end = line.size();
                std::size_t back = 0;
                while (end > 0 && back < 3 &&
                       (static_cast<unsigned char>(line[end - 1]) & 0xC0) == 0x80) {
                    --end, ++back;
                }
                if (end > 0 && static_cast<unsigned char>(line[end - 1]) >= 0xC0) {
                    line.resize(end - 1);
                }
            }
            continue;
        }
        title = std::string::npos;
        if (rest++ < kMaxFieldBytes) {
            line.push_back(static_cast<char>(c));
        } else {
            *tooLong = true;
        }
    }
    // A line feed alone still counts as a line, giving an empty line and true. Only input with no
    // bytes left returns false, and it sets eof and fail on the stream.
    if (!any) {
        in.setstate(std::ios::eofbit | std::ios::failbit);
    }
    return any;
}

std::optional<Entry> ParseCatalogLine(std::string_view line, std::string* error, bool* cut) {
    auto fail = [&](const char* why) -> std::optional<Entry> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    // One trailing carriage return is dropped so that CRLF files parse.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const auto fields = SplitTabs(line);
    if (fields.size() != 5) {
        return fail("expected 5 tab-separated fields");
    }
    // UTF-8 is checked before MakeTitle, so MakeTitle's U+FFFD substitution never reaches catalog
    // titles.
    if (!IsValidUtf8(fields[0])) {
        return fail("title is not UTF-8");
    }
    Entry entry;
    entry.title = MakeTitle(fields[0], cut);
    if (entry.title.empty()) {
        return fail("empty title");
    }
    const auto size = ParseCount(fields[1]);
    if (!size) {
        return fail("size is not a byte count");
    }
    entry.size = *size;
    if (!ValidDate(fields[2])) {
        return fail("date is not YYYY-MM-DD");
    }
    entry.date = std::string(fields[2]);
    const auto files = ParseCount(fields[3]);
    if (!files || *files < 1) {
        return fail("file count is not a positive number");
    }
    entry.files = *files;
    if ((fields[4].size() != 40 && fields[4].size() != 64) || !IsHex(fields[4])) {
        return fail("info-hash is not 40 (v1) or 64 (v2) hex digits");
    }
    // The hash is stored lower-case: 'A' + 32 is 'a'.
    for (const char c : fields[4]) {
        entry.hash.push_back((c >= 'A' && c <= 'F') ? static_cast<char>(c + 32) : c);
    }
    return entry;
}

// Fields are joined without escaping; a title made by MakeTitle holds no tab or line feed.
std::string FormatCatalogLine(const Entry& entry) {
    return entry.title + '\t' + std::to_string(entry.size) + '\t' + entry.date + '\t' +
           std::to_string(entry.files) + '\t' + entry.hash;
}

std::string FormatSize(std::int64_t bytes) {
    // Below 1000 the count is shown in bytes. From 1000 to 1023 bytes it shows as "1.0 KB", since
    // 1000 / 1024 is about 0.98.
    if (bytes < 1000) {
        return std::to_string(bytes) + " B";
    }
    static constexpr const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // Move up a unit before rounding could print four digits.
    while (value >= 999.5 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char buf[32];
    // One decimal below 99.95, none above. 1,572,864 bytes is 1536 KB, past 999.5, so it becomes
    // 1.5 MB and prints "1.5 MB"; 150 KB prints "150 KB".
    std::snprintf(buf, sizeof buf, value < 99.95 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
    return buf;
}

std::string MagnetLink(const Entry& entry) {
    // A 64-digit v2 hash goes in as a multihash: in hex, 12 names SHA-256 and 20 gives its 32-byte
    // length.
    const char* topic = entry.hash.size() == 64 ? "urn:btmh:1220" : "urn:btih:";
    return "magnet:?xt=" + (topic + entry.hash) + "&dn=" + PercentEncode(entry.title) +
           "&xl=" + std::to_string(entry.size);
}

}  // namespace tovik::service
