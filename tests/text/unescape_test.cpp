// Escape decoding of service replies: escapes, the apostrophe and line-break masks, the texts
// that make the literal invalid, and agreement with the code-page conversion.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace tovik {
namespace {

// One table row: `name` labels the instantiated test and is matched by the Windows skip list, `in`
// is the reply text and `out` the bytes the decoding must give.
struct Case {
    const char* name;
    Text in, out;
};

// Google Test picks up this overload for Case parameters, so failure output shows the row name
// instead of the raw, often unprintable, bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class UnescapeCases : public testing::TestWithParam<Case> {};

TEST_P(UnescapeCases, Decodes) {
#ifdef _WIN32
    // Bad and unrepresentable input converts as the platform's own calls do (under Wine a lead
    // byte takes the byte after it, FF is a private-use character, a surrogate pair is two
    // characters the code page lacks).
    const std::string_view name = GetParam().name;
    // These names must match table rows exactly; a renamed row would silently run, and fail, on
    // Windows.
    if (name == "UnrepresentableBecomesQuestionMark" || name == "InvalidBytesBecomeQuestionMarks" ||
        name == "ApostropheAsSecondByteBreaksLiteral") {
        GTEST_SKIP() << "the platform's conversion settles bad input its own way";
    }
#endif
    EXPECT_EQ(UnescapeUnicode(GetParam().in), GetParam().out);
}

// The generator at the end names each instance after its row, so row names must be unique and use
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    UnescapeUnicode, UnescapeCases,
    testing::Values(
        Case{"ChineseEscapes", "\\u4e2d\\u6587", "\xD6\xD0\xCE\xC4"},
        Case{"UpperCaseHex", "\\u4E2D", "\xD6\xD0"},
        Case{"PlainAscii", "{\"title\":\"abc\",\"size\":\"1 GB\"}",
             "{\"title\":\"abc\",\"size\":\"1 GB\"}"},
        Case{"Empty", "", ""}, Case{"Apostrophe", "It's", "It's"},
        Case{"QuotationMarkBytes", "\xA1\xAF", "'"},
        Case{"EscapedQuotationMark", "a\\u2019b", "a'b"},
        Case{"CrLfKept", "a\r\nb\r\n", "a\r\nb\r\n"}, Case{"LeadingLoneCrDropped", "\rabc", "abc"},
        Case{"LeadingCrBeforeCrLf", "\r\r\nabc", "\r\nabc"}, Case{"LoneLineFeed", "abc\ndef", ""},
        Case{"LoneCrInside", "ab\rc", ""}, Case{"PercentHex", "%41", "A"},
        Case{"PercentU", "%u0041", "A"},
        Case{"PercentWithoutHex", "100% %g %4 %u12 %", "100% %g %4 %u12 %"},
        Case{"PercentEncodedMagnetChanged", "magnet:?xt=urn:btih:X&dn=a%20b",
             "magnet:?xt=urn:btih:X&dn=a b"},
        Case{"TrailingBackslash", "abc\\", ""}, Case{"TwoTrailingBackslashes", "abc\\\\", "abc\\"},
        Case{"JsonEscapes", "\\\"q\\\" \\/ \\\\ x", "\"q\" / \\ x"},
        Case{"ControlEscapes", "\\b\\t\\f\\v", "\b\t\f\v"},
        Case{"EscapedLineBreaksBecomeText", "a\\nb\\rc", "a\nb\rc"},
        Case{"NonEscapeCharacter", "\\q\\%41", "qA"}, Case{"HexEscape", "\\x41\\x4", "Ax4"},
        Case{"OctalEscapes", "\\101\\7\\08\\400",
             "A\a"
             "\0"
             "8\x20"
             "0"},
        Case{"NulEndsTheText", "ab\\0cd", "ab"}, Case{"PercentNulEndsTheText", "ab%00cd", "ab"},
        Case{"DoubledBackslashBeforeU", "\\\\u4e2d", "\xD6\xD0"},
        Case{"BraceDollarBecomesCrLf", "a{$}b", "a\r\nb"},
        Case{"EscapedCrLfMask", "\\u007b$}", "\r\n"},
        Case{"UnrepresentableBecomesQuestionMark", "\\uac00|\\ud83d\\ude00|\\ud800", "?|?|?"},
        Case{"RawChineseBytesKept", "\xD6\xD0\\u6587", "\xD6\xD0\xCE\xC4"},
        Case{"InvalidBytesBecomeQuestionMarks",
             "\xFF"
             "a\xFF",
             "?a?"},
        Case{"TrailingLoneLeadByte", "ab\x81", "ab?"},
        Case{"BackslashUAsSecondByteStays", "\x95\\u4e2d", "\x95\\u4e2d"},
        Case{"ApostropheAsSecondByteBreaksLiteral", "\x81'x", ""},
        Case{"EuroThenMask", "\\u20ac'", "\x80\xA1\xAF"}),
    [](const testing::TestParamInfo<Case>& row) { return std::string(row.param.name); });

// A whole reply line at once: escapes, an apostrophe, escaped quotes and the closing CRLF must all
// come back together, with the plain ASCII unchanged.
TEST(UnescapeUnicode, RealisticReplyFragment) {
    const Text reply =
        "[{\"date\":\"2021-03-04\",\"files\":\"3\",\"magnet\":\"magnet:?xt=urn:btih:ABCDEF\","
        "\"size\":\"1.2 GB\",\"title\":\"\\u4e2d\\u6587 It's \\\"x\\\"\"}]\r\n";
    const Text want =
        "[{\"date\":\"2021-03-04\",\"files\":\"3\",\"magnet\":\"magnet:?xt=urn:btih:ABCDEF\","
        "\"size\":\"1.2 GB\",\"title\":\"\xD6\xD0\xCE\xC4 It's \"x\"\"}]\r\n";
    EXPECT_EQ(UnescapeUnicode(reply), want);
}

// Each BMP unit decodes to the same bytes the code-page conversion gives it.
TEST(UnescapeUnicode, AgreesWithWideToAnsiForEveryUnit) {
    int mismatches = 0;
    // Zero is left out because a zero unit ends the text, and lone surrogates are left out because
    // they have their own row.
    for (unsigned u = 1; u < 0x10000; ++u) {
        if (u >= 0xD800 && u <= 0xDFFF) {
            continue;
        }
        char escape[8];
        // For example, u = 0x4E2D gives "%u4E2D": six characters plus the terminator fit the
        // eight-byte buffer.
        std::snprintf(escape, sizeof escape, "%%u%04X", u);
        // The expected bytes are the unit as little-endian UTF-16 with a zero unit after it,
        // converted to code page 936.
        Text want = WideToAnsi(
            Bytes{static_cast<std::uint8_t>(u & 0xFF), static_cast<std::uint8_t>(u >> 8), 0, 0},
            936);
        // The decoder unmasks the mask bytes at its last step, so a unit whose code page form
        // equals the mask comes back as an apostrophe.
        if (want == "\xA1\xAF") {
            want = "'";
        }
        // The increment happens only on a mismatch; the first nine mismatches are reported one by
        // one and the final check gives the total.
        if (UnescapeUnicode(escape) != want && ++mismatches < 10) {
            ADD_FAILURE() << "unit " << u;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// Raw code page bytes survive as AnsiToWide and WideToAnsi would carry them, for every pair.
TEST(UnescapeUnicode, AgreesWithCodePageRoundTripForEveryPair) {
#ifdef _WIN32
    // The platform's calls treat a lead byte with an invalid trail byte as one bad character;
    // the decoder's tables, as two. Valid pairs agree, which the script host test checks.
    GTEST_SKIP() << "invalid pairs decode differently from the platform's calls";
#endif
    int mismatches = 0;
    for (int lead = 0x80; lead < 0x100; ++lead) {
        for (int trail = 0x20; trail < 0x100; ++trail) {
            // The trailing 'x' shows whether a bad pair swallows the byte that follows it.
            const Text in = {static_cast<char>(lead), static_cast<char>(trail), 'x'};
            Text want = WideToAnsi(AnsiToWide(in, 936), 936);
            // Pairs that hold an escape or mask character, before or after the round trip, are
            // decoded by other rules, so they are not compared here.
            if (in.find_first_of("\\%'{") != Text::npos ||
                want.find_first_of("\\%'{") != Text::npos || want.find("\xA1\xAF") != Text::npos) {
                continue;  // escapes and masks at work; covered above
            }
            if (UnescapeUnicode(in) != want && ++mismatches < 10) {
                ADD_FAILURE() << lead << " " << trail;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The decoding as its steps read, each over the whole text: the masks by ReplaceText, the
// conversion calls for both code page steps, then the literal and `unescape` over all units.
Text StepByStep(const Text& text) {
    Text r = ReplaceText(text, "\r\n", "{$}", 1, -1, true);
    // The leading CR is dropped after CRLF masking: "\r\r\nabc" becomes "\r{$}abc", then "{$}abc",
    // and finally "\r\nabc".
    if (!r.empty() && r[0] == '\r') {
        r.erase(0, 1);
    }
    r = ReplaceText(r, "\\u", "%u", 1, -1, true);
    // Apostrophes are masked so they cannot close the single-quoted literal; the last line unmasks
    // them.
    r = ReplaceText(r, "'", "\xA1\xAF", 1, -1, true);

    std::u16string units;
    const Bytes wide = AnsiToWide(r, 936);
    // The loop reads units only up to the first zero unit, because AnsiToWide pads its result with
    // zero bytes.
    for (std::size_t i = 0; i + 1 < wide.size() && (wide[i] | wide[i + 1]) != 0; i += 2) {
        units.push_back(static_cast<char16_t>(wide[i] | wide[i + 1] << 8));
    }
    // A raw CR or LF still present here would break the literal, so the whole result is empty, as
    // the LoneLineFeed and LoneCrInside rows expect.
    if (units.find_first_of(u"\r\n") != std::u16string::npos) {
        return "";
    }
    // The lambda reads exactly `count` hex digits starting at `at`. Any position past the end
    // reads as zero, which is not a digit, so it returns -1.
    auto hex = [&](const std::u16string& u, std::size_t at, std::size_t count) -> long {
        long value = 0;
        for (std::size_t k = 0; k < count; ++k) {
            const char16_t c = at + k < u.size() ? u[at + k] : u'\0';
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) {
                return -1;
            }
            value = value * 16 + digit;
        }
        return value;
    };
    std::u16string literal;
    for (std::size_t i = 0; i < units.size();) {
        const char16_t c = units[i++];
        // An apostrophe that survives masking would end the literal early, so the result is empty,
        // as the ApostropheAsSecondByteBreaksLiteral row expects.
        if (c == '\'') {
            return "";
        }
        if (c != '\\') {
            literal.push_back(c);
            continue;
        }
        // A backslash as the last unit would escape the closing quote, so the result is empty.
        // "abc\\" gives "", while "abc\\\\" gives "abc\\".
        if (i == units.size()) {
            return "";
        }
        const char16_t e = units[i++];
        const std::u16string simple = u"btnvfr";
        const std::u16string mapped = u"\b\t\n\v\f\r";
        long value = -1;
        if (simple.find(e) != std::u16string::npos) {
            literal.push_back(mapped[simple.find(e)]);
        } else if ((e == 'x' || e == 'u') && (value = hex(units, i, e == 'x' ? 2 : 4)) >= 0) {
            literal.push_back(static_cast<char16_t>(value));
            i += e == 'x' ? 2 : 4;
        } else if (e >= '0' && e <= '7') {
            unsigned octal = e - '0';
            // A leading digit of 0 to 3 allows two more digits, and 4 to 7 allows one. "\\101" is
            // 65, so 'A'. In "\\08", 8 is not octal, so the result is a zero unit and then "8". In
            // "\\400", only "40" is read, giving 0x20, and then "0".
            for (int more = e <= '3' ? 2 : 1;
                 more > 0 && i < units.size() && units[i] >= '0' && units[i] <= '7'; --more) {
                octal = octal * 8 + (units[i++] - '0');
            }
            literal.push_back(static_cast<char16_t>(octal));
        } else {
            // Any other escaped unit stands for itself: "\\q" gives "q", "\\\"" gives a quote, and
            // "\\\\" gives one backslash.
            literal.push_back(e);
        }
    }
    Bytes unescaped;
    for (std::size_t i = 0; i < literal.size();) {
        long value = -1;
        char16_t c = literal[i];
        // %uXXXX is tried before %XX, and anything else is copied unchanged, so "%4", "%u12" and a
        // lone "%" stay as text.
        if (c == '%' && i + 1 < literal.size() && literal[i + 1] == 'u' &&
            (value = hex(literal, i + 2, 4)) >= 0) {
            c = static_cast<char16_t>(value);
            i += 6;
        } else if (c == '%' && (value = hex(literal, i + 1, 2)) >= 0) {
            c = static_cast<char16_t>(value);
            i += 3;
        } else {
            ++i;
        }
        unescaped.push_back(static_cast<std::uint8_t>(c & 0xFF));
        unescaped.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    // A zero unit decoded earlier, from "%00" or "\\0", ends the text at WideToAnsi, so "ab%00cd"
    // gives "ab".
    unescaped.push_back(0);
    unescaped.push_back(0);
    const Text d = WideToAnsi(unescaped, 936);
    return ReplaceText(ReplaceText(d, "\xA1\xAF", "'", 1, -1, true), "{$}", "\r\n", 1, -1, true);
}

// Random texts made of the pieces every step acts on, in any order, against the steps taken one
// after the other.
TEST(UnescapeUnicode, AgreesWithTheStepsTakenOneByOne) {
    // The pieces are fragments each step reacts to: partial and complete escapes, percent forms,
    // mask pieces, lone lead bytes and raw line breaks.
    const std::vector<Text> pieces = {
        "\\",      "u",       "x",       "%",       "'",       "\r",      "\r\n",     "{",
        "$",       "}",       "0",       "1",       "4",       "7",       "9",        "a",
        "e",       "F",       "g",       "\"",      "/",       "b",       "n",        " ",
        "\x80",    "\xA1",    "\xAF",    "\xD6",    "\xD0",    "\xFF",    "\x81",     "\x95",
        "\\u4e2d", "\\u2019", "\\u20ac", "\\ud83d", "\\ude00", "\\u0000", "\\u007b",  "%u",
        "%7B",     "%27",     "%5C",     "\\x2",    "\\1",     "\\\\",    "\xA1\xAF", "{$}"};
    // A fixed seed makes every run produce the same 40000 texts, so a reported failure can be
    // reproduced.
    std::mt19937 rng(2024);
    int mismatches = 0;
    for (int n = 0; n < 40000; ++n) {
        Text text;
        for (std::size_t k = 1 + rng() % 10; k > 0; --k) {
            text += pieces[rng() % pieces.size()];
        }
        // About one text in fifty gets a lone LF at a random position, which covers the path that
        // returns an empty result.
        if (rng() % 50 == 0) {
            text.insert(rng() % (text.size() + 1), "\n");
        }
        const Text want = StepByStep(text);
        if (UnescapeUnicode(text) != want && ++mismatches < 10) {
            ADD_FAILURE() << testing::PrintToString(text);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(UnescapeUnicode, TotalOverHostileBytes) {
    Text all;
    // Byte 0 is left out so that the Text keeps all 255 bytes when it is decoded.
    for (int b = 1; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    EXPECT_EQ(UnescapeUnicode(all), "");  // holds a lone line feed
#ifndef _WIN32
    const Text ffs(1000, '\xFF');
    EXPECT_EQ(UnescapeUnicode(ffs), Text(1000, '?'));  // the platform's FF is a character
#endif
    // The input is rewritten to "%u", which has no hex digits after it, so unescape leaves it as
    // it is.
    EXPECT_EQ(UnescapeUnicode("\\u"), "%u");
    EXPECT_EQ(UnescapeUnicode("\\"), "");
    EXPECT_EQ(UnescapeUnicode("%u"), "%u");
    // "\\x" without digits falls back to the letter, exactly as "\\q" does.
    EXPECT_EQ(UnescapeUnicode("\\x"), "x");
    EXPECT_EQ(UnescapeUnicode(Text("a\0\n", 3)), "a");  // a Text ends at its zero byte
}

}  // namespace
}  // namespace tovik
