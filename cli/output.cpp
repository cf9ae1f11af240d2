// The rows as printed: tsv, json, or a table aligned by the columns characters take on a
// terminal.
#include <algorithm>
#include <array>

#include "cli/cli.h"

namespace tovik::cli {

namespace {

// The next code point of valid UTF-8 (what the conversions give) at `at`, which moves past it.
char32_t NextCodePoint(std::string_view utf8, std::size_t& at) {
    const auto byte = [&](std::size_t i) {
        return i < utf8.size() ? static_cast<unsigned char>(utf8[i]) : 0u;
    };
    const unsigned lead = byte(at);
    int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        cp = cp << 6 | (byte(at + static_cast<std::size_t>(k)) & 0x3F);
    }
    at = std::min(utf8.size(), at + static_cast<std::size_t>(length));
    return cp;
}

bool IsControl(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
}

// Control characters, tabs and line breaks among them, as spaces: a field stays one field on one
// line, and a reply cannot send the terminal escape sequences.
std::string Printable(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t from = at;
        const char32_t cp = NextCodePoint(utf8, at);
        if (IsControl(cp)) {
            out += ' ';
        } else {
            out.append(utf8.substr(from, at - from));
        }
    }
    return out;
}

void AppendUnit(std::string& out, unsigned unit) {
    static const char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) {
        out += kHex[(unit >> shift) & 0xF];
    }
}

std::string JsonString(std::string_view utf8, bool ascii) {
    std::string out = "\"";
    for (std::size_t at = 0; at < utf8.size();) {
        const std::size_t from = at;
        const char32_t cp = NextCodePoint(utf8, at);
        if (cp == '"' || cp == '\\') {
            out += '\\';
            out += static_cast<char>(cp);
        } else if (cp < 0x20 || cp == 0x7F) {
            AppendUnit(out, cp);
        } else if (cp < 0x80 || !ascii) {
            out.append(utf8.substr(from, at - from));
        } else if (cp < 0x10000) {
            AppendUnit(out, cp);
        } else {
            AppendUnit(out, 0xD800 + ((cp - 0x10000) >> 10));
            AppendUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        }
    }
    return out + "\"";
}

// The file count as a JSON number: its digits without leading zeros. Anything but ASCII digits
// (which the hit pattern does not let through) stays a string, so the JSON stays valid.
std::string JsonNumber(const std::string& digits, bool ascii) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
        return JsonString(digits, ascii);
    }
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string::npos ? "0" : digits.substr(first);
}

bool Wide(char32_t cp) {
    static constexpr std::array<std::pair<char32_t, char32_t>, 12> kWide{{
        {0x1100, 0x115F},    // Hangul Jamo initials
        {0x2E80, 0x303E},    // CJK radicals, symbols and punctuation
        {0x3041, 0x33FF},    // kana, Bopomofo, CJK compatibility
        {0x3400, 0x4DBF},    // CJK extension A
        {0x4E00, 0x9FFF},    // CJK unified ideographs
        {0xA000, 0xA4CF},    // Yi
        {0xAC00, 0xD7A3},    // Hangul syllables
        {0xF900, 0xFAFF},    // CJK compatibility ideographs
        {0xFE30, 0xFE4F},    // CJK compatibility forms
        {0xFF00, 0xFF60},    // full-width forms
        {0xFFE0, 0xFFE6},    // full-width signs
        {0x20000, 0x3FFFD},  // supplementary ideographs
    }};
    return std::any_of(kWide.begin(), kWide.end(),
                       [cp](const auto& range) { return cp >= range.first && cp <= range.second; });
}

std::string Padded(const std::string& text, int width) {
    return text +
           std::string(static_cast<std::size_t>(std::max(0, width - DisplayWidth(text))), ' ');
}

}  // namespace

int DisplayWidth(std::string_view utf8) {
    int width = 0;
    for (std::size_t at = 0; at < utf8.size();) {
        width += Wide(NextCodePoint(utf8, at)) ? 2 : 1;
    }
    return width;
}

RowWriter::RowWriter(Format format, Console& console)
    : format_(format), console_(console), asciiJson_(!console.OutTakesUnicode()) {}

void RowWriter::Add(Row row) {
    ++count_;
    switch (format_) {
        case Format::Tsv:
            console_.Out(Printable(row.title) + "\t" + Printable(row.size) + "\t" +
                         Printable(row.date) + "\t" + Printable(row.files) + "\t" +
                         Printable(row.magnet) + "\n");
            break;
        case Format::Json:
            console_.Out(std::string(count_ == 1 ? "[\n" : ",\n") +
                         "{\"page\": " + std::to_string(row.page) +
                         ", \"title\": " + JsonString(row.title, asciiJson_) +
                         ", \"size\": " + JsonString(row.size, asciiJson_) +
                         ", \"date\": " + JsonString(row.date, asciiJson_) +
                         ", \"files\": " + JsonNumber(row.files, asciiJson_) +
                         ", \"magnet\": " + JsonString(row.magnet, asciiJson_) + "}");
            break;
        case Format::Table:
            for (std::string* field : {&row.title, &row.size, &row.date, &row.files, &row.magnet}) {
                *field = Printable(*field);
            }
            kept_.push_back(std::move(row));
            break;
    }
}

void RowWriter::Finish() {
    if (format_ == Format::Json) {
        console_.Out(count_ == 0 ? "[]\n" : "\n]\n");
        return;
    }
    if (format_ != Format::Table || kept_.empty()) {
        return;
    }
    const Row header{.page = 0,
                     .title = "title",
                     .size = "size",
                     .date = "date",
                     .files = "files",
                     .magnet = "magnet"};
    std::array<int, 4> widths{};
    auto measure = [&widths](const Row& row) {
        widths[0] = std::max(widths[0], DisplayWidth(row.title));
        widths[1] = std::max(widths[1], DisplayWidth(row.size));
        widths[2] = std::max(widths[2], DisplayWidth(row.date));
        widths[3] = std::max(widths[3], DisplayWidth(row.files));
    };
    measure(header);
    std::for_each(kept_.begin(), kept_.end(), measure);
    auto line = [&](const Row& row) {
        return Padded(row.title, widths[0]) + "  " + Padded(row.size, widths[1]) + "  " +
               Padded(row.date, widths[2]) + "  " + Padded(row.files, widths[3]) + "  " +
               row.magnet + "\n";
    };
    std::string out = line(header);
    for (const Row& row : kept_) {
        out += line(row);
    }
    console_.Out(out);
    kept_.clear();
}

}  // namespace tovik::cli
