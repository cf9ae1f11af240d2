// Text primitives: clamping of positions and counts, character stepping over two-byte
// characters, ASCII-only case folding, blanks, numbers, and totality over hostile input.
#include <gtest/gtest.h>

#include <climits>
#include <random>

#include "text/text.h"

namespace tovik {
namespace {

// Extreme ints are fed as positions, counts and limits throughout, where unclamped arithmetic such
// as start + count - 1 would leave int's range.
constexpr int kMin = INT_MIN;
constexpr int kMax = INT_MAX;

// Positions are 1-based byte positions and lengths count bytes, so a two-byte character counts as
// 2 and can be cut in half. Here t is a, b, D6 D0, c, d: six bytes.
TEST(TextSlices, ClampAndCountPlainBytes) {
    const Text t =
        "ab\xD6\xD0"
        "cd";
    EXPECT_EQ(TextLength(t), 6);
    EXPECT_EQ(TextLeft(t, 3), "ab\xD6");  // cuts a two-byte character in half
    EXPECT_EQ(TextLeft(t, 0), "");
    EXPECT_EQ(TextLeft(t, kMin), "");
    EXPECT_EQ(TextLeft(t, kMax), t);
    // The last three bytes begin with D0, the second byte of the character.
    EXPECT_EQ(TextRight(t, 3),
              "\xD0"
              "cd");
    EXPECT_EQ(TextRight(t, -1), "");
    EXPECT_EQ(TextRight(t, kMax), t);
    EXPECT_EQ(TextMid(t, 2, 2), "b\xD6");
    EXPECT_EQ(TextMid(t, 5, kMax), "cd");
    EXPECT_EQ(TextMid(t, 6, 1), "d");
    EXPECT_EQ(TextMid(t, 7, 1), "");
    // A start below 1 is not raised to 1 here: it gives empty text. FindText differs, treating
    // such a start as 1.
    EXPECT_EQ(TextMid(t, 0, 2), "");
    EXPECT_EQ(TextMid(t, kMin, kMax), "");
    EXPECT_EQ(TextMid(t, kMax, kMax), "");
    EXPECT_EQ(TextMid(t, 1, 0), "");
    EXPECT_EQ(TextMid("", 1, 1), "");
}

// Only the low eight bits count: 0x141 gives 0x41 "A" and -1 gives FF. Codes whose low byte is
// zero (0, 256, INT_MIN) give empty text rather than a zero byte.
TEST(CharFromCode, LowEightBits) {
    EXPECT_EQ(CharFromCode(65), "A");
    EXPECT_EQ(CharFromCode(0x141), "A");
    EXPECT_EQ(CharFromCode(-1), "\xFF");
    EXPECT_EQ(CharFromCode(0), "");
    EXPECT_EQ(CharFromCode(256), "");
    EXPECT_EQ(CharFromCode(kMin), "");
}

// The result is a 1-based position or -1. A start below 1 searches from 1. An empty sought text
// gives 1 while start lies within the text, else -1. Matches are tried only at character starts,
// stepping from start: in 81 41 41 the 41 at 2 is a second byte, so "A" is found at 3. A match may
// not straddle two characters either: D0 D6 inside D6 D0 D6 D0 gives -1.
TEST(FindText, Table) {
    struct Case {
        Text text, sought;
        int start;
        bool ignoreCase;
        int want;
    } cases[] = {
        {"abc", "", 1, false, 1},
        {"", "", 1, false, -1},
        {"abc", "", 3, false, 1},
        {"abc", "", 4, false, -1},
        {"abcabc", "bc", 1, false, 2},
        {"abcabc", "bc", 3, false, 5},
        {"abcabc", "bc", 0, false, 2},
        {"abcabc", "bc", kMin, false, 2},
        {"abcabc", "bc", 7, false, -1},
        {"abcabc", "bc", kMax, false, -1},
        {"abc", "abcd", 1, false, -1},
        {"ABC", "bc", 1, false, -1},
        {"ABC", "bc", 1, true, 2},
        {"a[b", "{", 1, true, -1},  // only letters fold
        // 81 41 is one character: the "A" inside it is not a match.
        {"\x81"
         "AA",
         "A", 1, false, 3},
        {"\x81"
         "Ab",
         "Ab", 1, false, -1},
        {"\xD6\xD0\xD6\xD0", "\xD0\xD6", 1, false, -1},
        // Stepping starts at start, even when that is a second byte.
        {"\x81"
         "AA",
         "A", 2, false, 2},
        // Second bytes fold too when case is ignored.
        {"\x81"
         "a",
         "\x81"
         "A",
         1, true, 1},
        // A lead byte that ends the text is a character of its own.
        {"a\x81", "\x81", 1, false, 2},
        {"\x81", "\x81", 1, false, 1},
        // Lead bytes run from 0x80 to 0xFF, both ends included; 0x7F is a character alone.
        {"\x80"
         "A",
         "A", 1, false, -1},
        {"\xFF"
         "A",
         "A", 1, false, -1},
        {"\x7F"
         "A",
         "A", 1, false, 2},
        {"\x80"
         "AA",
         "A", 1, false, 3},
        {"\xFF"
         "AA",
         "A", 1, false, 3},
        {"a\x80", "\x80", 1, false, 2},
        {"a\xFF", "\xFF", 1, false, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindText(c.text, c.sought, c.start, c.ignoreCase), c.want)
            << c.text << " / " << c.sought << " @" << c.start;
    }
}

// With no start, the whole text is searched for the last occurrence. With a start, the match must
// lie wholly within the first start - 1 bytes: "bb" at 3-4 of "a:bb:c" needs start 5. An empty
// sought text gives -1, unlike FindText. A second byte is never a match: in FF FF FF the
// characters are FF FF and FF, so the answer is 3.
TEST(FindTextReverse, Table) {
    struct Case {
        Text text, sought;
        std::optional<int> start;
        bool ignoreCase;
        int want;
    } cases[] = {
        {"a:b:c", ":", std::nullopt, false, 4},
        {"a:b:c", ":", 4, false, 2},
        {"a:b:c", ":", 1, false, -1},
        {"a:b:c", ":", kMin, false, -1},
        {"a:b:c", ":", kMax, false, 4},
        {"a:b:c", ":", 5, false, 4},
        {"a:bb:c", "bb", 4, false, -1},  // must lie wholly within the first start - 1 bytes
        {"a:bb:c", "bb", 5, false, 3},
        {"aaa", "aa", std::nullopt, false, 2},
        {"xAx", "a", std::nullopt, true, 2},
        {"xAx", "a", std::nullopt, false, -1},
        {"A\x81"
         "A",
         "A", std::nullopt, false, 1},
        {"abc", "", std::nullopt, false, -1},
        {"", ":", std::nullopt, false, -1},
        {"a\x81", "\x81", std::nullopt, false, 2},
        {"A\x80"
         "A",
         "A", std::nullopt, false, 1},
        {"A\xFF"
         "A",
         "A", std::nullopt, false, 1},
        {"A\x7F"
         "A",
         "A", std::nullopt, false, 3},
        {"\xFF\xFF\xFF", "\xFF", std::nullopt, false, 3},  // FF FF, then FF alone
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FindTextReverse(c.text, c.sought, c.start, c.ignoreCase), c.want)
            << c.text << " / " << c.sought << " @" << c.start.value_or(0);
    }
}

// Only A-Z fold, and never a byte that is the second byte of a character. In 81 41 41 the first 41
// belongs to 81 and stays, while the third byte becomes 61. After 7F, which is a character alone,
// 41 folds.
TEST(LowerCase, AsciiOnlyAndNeverASecondByte) {
    EXPECT_EQ(LowerCase("AbC-Z@[\xD6\xD0"), "abc-z@[\xD6\xD0");
    EXPECT_EQ(LowerCase("\x81\x41"), "\x81\x41");
    EXPECT_EQ(LowerCase("\x81\x41\x41"), "\x81\x41\x61");
    EXPECT_EQ(LowerCase("\x80\x41\xFF\x41\x7F\x41"), "\x80\x41\xFF\x41\x7F\x61");
    EXPECT_EQ(LowerCase("A\x81"), "a\x81");
    EXPECT_EQ(LowerCase(""), "");
}

// Leading blanks (ASCII white space and the full-width space A1 A1) are skipped, then an optional
// sign (full-width A3 AD too), then ASCII or full-width digits, which may be mixed. The number
// stops at the first other character, and no digits gives 0. Accumulation wraps modulo 2^32: 2^32
// + 1 gives 1, and 10^20 - 1 gives 1661992959. In B0 A3 B1 the A3 belongs to B0, so A3 B1 is never
// read as a digit.
TEST(TextToInt, Table) {
    struct Case {
        Text text;
        std::int32_t want;
    } cases[] = {
        {"  -12ab", -12},
        {"", 0},
        {"\xA3\xB1\xA3\xB2", 12},  // full-width one and two
        {"\xA3\xAD\xA3\xB7", -7},  // full-width minus
        {"\xA1\xA1\xA1\xA1"
         "5",
         5},  // full-width spaces
        {"\t\n\v\f\r +8", 8},
        {"+", 0},
        {"-", 0},
        {"--1", 0},
        {"x1", 0},
        {"12 3", 12},
        {"1\xA3\xB2"
         "3",
         123},
        {"2147483647", kMax},
        {"2147483648", kMin},  // wraps around, no overflow check
        {"-2147483648", kMin},
        {"4294967297", 1},
        {"99999999999999999999", 1661992959},
        {"\xB0\xA3\xB1", 0},  // B0 A3 is a character; B1 alone is no digit
        {"7\x81", 7},         // a trailing lone lead byte ends the digits
        {"\xA3", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextToInt(c.text), c.want) << c.text;
    }
}

// Only ASCII spaces and the full-width space A1 A1 are trimmed, never tab, CR or LF, and only
// whole characters. In A1 A1 A1 the first pair is a space and the last A1 stands alone, so the
// front pair goes and "\xA1" stays. With x before them, the lone trailing A1 is no blank and ends
// trimming from the back.
TEST(Blanks, TrimAndRemove) {
    EXPECT_EQ(TrimText("  a b  "), "a b");
    EXPECT_EQ(TrimText("\t a \r\n"), "\t a \r\n");
    EXPECT_EQ(TrimText("\xA1\xA1 a\xA1\xA1 "), "a");
    EXPECT_EQ(TrimText("   "), "");
    EXPECT_EQ(TrimText(""), "");
    // B0 20 is one character: its second byte is no space.
    EXPECT_EQ(TrimText("x\xB0 "), "x\xB0 ");
    EXPECT_EQ(TrimText("\xA1\xA1\xA1"), "\xA1");
    EXPECT_EQ(TrimText("x\xA1\xA1\xA1"), "x\xA1\xA1\xA1");
    EXPECT_EQ(TrimText("x\x80 "), "x\x80 ");
    EXPECT_EQ(TrimText("x\xFF "), "x\xFF ");
    // 7F takes no second byte, so the space after it is a character of its own and is trimmed;
    // after 80 or FF the space is a second byte and stays.
    EXPECT_EQ(TrimText("x\x7F "), "x\x7F");
    EXPECT_EQ(TrimText(" \x80 \xFF  "), "\x80 \xFF ");

    EXPECT_EQ(RemoveSpaces(" a b\xA1\xA1"
                           "c "),
              "abc");
    // The space after B0 is that character's second byte, and tabs are no space here, so nothing
    // is removed.
    EXPECT_EQ(RemoveSpaces("\t\xB0 x"), "\t\xB0 x");
    EXPECT_EQ(RemoveSpaces("a\xA1"), "a\xA1");
    EXPECT_EQ(RemoveSpaces("    "), "");
}

// Replacement begins at the 1-based `start`, and text before it is kept: start 3 turns only the
// second comma. A negative count replaces all, 0 replaces none, and a start below 1 acts as 1.
// Matching resumes after the inserted text, so "aaa" with "a" to "aa" gives six a's. Matches do
// not overlap: "aaa" with "aa" gives "xa".
TEST(ReplaceText, Table) {
    struct Case {
        Text text, sought, replacement;
        int start, count;
        bool matchCase;
        Text want;
    } cases[] = {
        {"a,b,c", ",", ";", 1, -1, true, "a;b;c"},
        {"a,b,c", ",", "", 1, -1, true, "abc"},
        {"a,b,c", ",", ";", 1, 1, true, "a;b,c"},
        {"a,b,c", ",", ";", 3, -1, true, "a,b;c"},
        {"a,b,c", ",", ";", 1, 0, true, "a,b,c"},
        {"a,b,c", ",", ";", 1, -7, true, "a;b;c"},
        {"a,b,c", ",", ";", kMin, kMax, true, "a;b;c"},
        {"a,b,c", ",", ";", 5, -1, true, "a,b,c"},
        {"a,b,c", ",", ";", 6, -1, true, "a,b,c"},
        {"a,b,c", ",", ";", kMax, -1, true, "a,b,c"},
        {"a,b,c", "", ";", 1, -1, true, "a,b,c"},
        {"", ",", ";", 1, -1, true, ""},
        {"aaa", "a", "aa", 1, -1, true, "aaaaaa"},  // inserted text is not searched again
        {"aaa", "aa", "x", 1, -1, true, "xa"},
        {"AbAB", "ab", "-", 1, -1, false, "--"},
        {"AbAB", "ab", "-", 1, -1, true, "AbAB"},
        {"\x81"
         "AA",
         "A", "x", 1, -1, true,
         "\x81"
         "Ax"},
        {"a\x81", "\x81", "x", 1, -1, true, "ax"},
        {"\x80"
         "AA",
         "A", "x", 1, -1, true,
         "\x80"
         "Ax"},
        {"\xFF"
         "AA",
         "A", "x", 1, -1, true,
         "\xFF"
         "Ax"},
        {"\x7F"
         "AA",
         "A", "x", 1, -1, true,
         "\x7F"
         "xx"},
        {"a\xFF", "\xFF", "x", 1, -1, true, "ax"},
        {"\r\n\r\n", "\r\n", "{$}", 1, -1, true, "{$}{$}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplaceText(c.text, c.sought, c.replacement, c.start, c.count, c.matchCase),
                  c.want)
            << c.text << " / " << c.sought;
    }
}

// A trailing delimiter adds no empty piece ("a;" gives one piece, yet ";" gives {""}), and empty
// text gives none. maxPieces keeps only that many pieces and drops the rest: 2 on "a;b;c" loses
// "c". A limit of zero or below gives none. A delimiter byte that is a character's second byte
// does not split, as in 81 3B.
TEST(SplitText, Table) {
    struct Case {
        Text text, delimiter;
        std::optional<int> maxPieces;
        TextArray want;
    } cases[] = {
        {"a;;b", ";", std::nullopt, {"a", "", "b"}},
        {";a", ";", std::nullopt, {"", "a"}},
        {"a;", ";", std::nullopt, {"a"}},
        {";", ";", std::nullopt, {""}},
        {"a", ";", std::nullopt, {"a"}},
        {"", ";", std::nullopt, {}},
        {"a;b", "", std::nullopt, {"a;b"}},
        {"a;b;c", ";", 2, {"a", "b"}},
        {"a;b;c", ";", 3, {"a", "b", "c"}},
        {"a;b;c", ";", 0, {}},
        {"a;b;c", ";", kMin, {}},
        {"a;b;c", ";", kMax, {"a", "b", "c"}},
        {"k: v\r\nx: y\r\n\r\n", "\r\n", std::nullopt, {"k: v", "x: y", ""}},
        {"\x81;a;b", ";", std::nullopt, {"\x81;a", "b"}},
        {"\x80;a;b", ";", std::nullopt, {"\x80;a", "b"}},
        {"\xFF;a;b", ";", std::nullopt, {"\xFF;a", "b"}},
        {"\x7F;a;b", ";", std::nullopt, {"\x7F", "a", "b"}},
        {"a;\xFF", ";", std::nullopt, {"a", "\xFF"}},
        {"aXbxc", "x", std::nullopt, {"aXb", "c"}},  // exact case only
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitText(c.text, c.delimiter, c.maxPieces), c.want) << c.text;
    }
    // Without a delimiter argument, text splits on commas.
    EXPECT_EQ(SplitText("a,b"), (TextArray{"a", "b"}));
}

TEST(Conversions, BytesAndNumbers) {
    // BytesToText stops at the first zero byte, while BytesLength counts every byte, zeros
    // included.
    EXPECT_EQ(BytesToText(Bytes{0x41, 0x00, 0x42}), "A");
    EXPECT_EQ(BytesToText(Bytes{}), "");
    EXPECT_EQ(TextToBytes("A\xD6"), (Bytes{0x41, 0xD6}));
    EXPECT_EQ(BytesLength(Bytes{0, 0, 0}), 3);

    EXPECT_EQ(NumberToText(3.0), "3");
    EXPECT_EQ(NumberToText(0.1), "0.1");
    // Fractions keep 13 significant digits, and 1e20 comes out in exponent form.
    EXPECT_EQ(NumberToText(1.0 / 3.0), "0.3333333333333");
    EXPECT_EQ(NumberToText(1e20), "1e+20");
    EXPECT_EQ(NumberToText(-2.5), "-2.5");
    EXPECT_EQ(NumberToText(kMin), "-2147483648");
    EXPECT_EQ(NumberToText(0), "0");
    EXPECT_EQ(NumberToText(Text("x1")), "x1");

    EXPECT_EQ(HexText(7), "7");
    EXPECT_EQ(HexText(10), "A");
    EXPECT_EQ(HexText(255), "FF");
    EXPECT_EQ(HexText(0), "0");
    // Hex digits are upper case, and negative values show as their 32-bit two's complement.
    EXPECT_EQ(HexText(-1), "FFFFFFFF");
    EXPECT_EQ(HexText(kMin), "80000000");

    static_assert(BitOr(1, 2) == 3);
    static_assert(BitOr(1, 2, 4, 8) == 15);
}

TEST(Blanks, FilledValuesAndByteSlices) {
    EXPECT_EQ(BlankText(3), "   ");
    EXPECT_EQ(BlankText(0), "");
    // A negative length gives an empty value, as BlankBytes(-1) does below.
    EXPECT_EQ(BlankText(kMin), "");
    EXPECT_EQ(BlankBytes(2), (Bytes{0, 0}));
    EXPECT_EQ(BlankBytes(-1), Bytes{});
    const Bytes b{1, 0, 2};
    EXPECT_EQ(BytesLeft(b, 2), (Bytes{1, 0}));
    EXPECT_EQ(BytesLeft(b, kMax), b);
    EXPECT_EQ(BytesLeft(b, kMin), Bytes{});
}

// Bytes are compared at every offset, exactly and without character stepping.
TEST(ReplaceBytes, ExactAtEveryOffset) {
    const Bytes b{0x81, 0x41, 0x00, 0x41};
    // No character stepping: the 41 after 81 matches.
    EXPECT_EQ(ReplaceBytes(b, {0x41}, Bytes{0x42}), (Bytes{0x81, 0x42, 0x00, 0x42}));
    // Without a replacement, matches are deleted.
    EXPECT_EQ(ReplaceBytes(b, {0x41}), (Bytes{0x81, 0x00}));
    EXPECT_EQ(ReplaceBytes(b, {0x00, 0x41}, Bytes{}), (Bytes{0x81, 0x41}));
    // Start 3 is the 1-based position of the zero byte, so the first 41 is skipped and the count
    // of 1 replaces only the last.
    EXPECT_EQ(ReplaceBytes(b, {0x41}, Bytes{9, 9}, 3, 1), (Bytes{0x81, 0x41, 0x00, 9, 9}));
    EXPECT_EQ(ReplaceBytes(b, {0x61}, Bytes{1}), b);  // no case folding
    EXPECT_EQ(ReplaceBytes(b, {}, Bytes{1}), b);
    EXPECT_EQ(ReplaceBytes(b, {0x41}, Bytes{1}, kMax, kMax), b);
    EXPECT_EQ(ReplaceBytes({}, {0x41}, Bytes{1}), Bytes{});
}

// Random bytes weighted towards lead bytes, blanks and separators, with extreme numbers: every
// operation returns, and finds land on real occurrences.
TEST(Primitives, TotalOverHostileInput) {
    // A fixed seed makes a failing round reproducible.
    std::mt19937 rng(20240521);
    // Most entries are lead bytes (81, A1, A3, B1, FF, 80, AF, D6, D0), so pairs, full-width
    // blanks, digits and lone lead bytes occur often.
    const unsigned char alphabet[] = {0x81, 0xA1, 0xA3, 0xB1, 0xFF, 0x80, ' ',  ',',  ';', 'a',
                                      'A',  '-',  '1',  '\r', '\n', '\\', 0xAF, 0xD6, 0xD0};
    const int numbers[] = {kMin, kMin + 1, -1, 0, 1, 2, 3, 7, kMax - 1, kMax};
    auto randomText = [&](std::size_t maxLen) {
        // Lengths run from 0 to maxLen inclusive, so empty texts and empty sought texts both
        // occur.
        Text t(rng() % (maxLen + 1), ' ');
        for (char& c : t) {
            c = static_cast<char>(alphabet[rng() % sizeof alphabet]);
        }
        return t;
    };
    auto number = [&] { return numbers[rng() % std::size(numbers)]; };
    for (int round = 0; round < 3000; ++round) {
        const Text t = randomText(12);
        const Text s = randomText(2);
        const int a = number();
        const int n = number();
        const bool fold = rng() % 2 == 0;

        const int at = FindText(t, s, a, fold);
        // A found occurrence must lie wholly inside t.
        if (at != -1 && !s.empty()) {
            ASSERT_GE(at, 1);
            ASSERT_LE(at + TextLength(s) - 1, TextLength(t));
        }
        const int last =
            FindTextReverse(t, s, rng() % 2 ? std::optional<int>(a) : std::nullopt, fold);
        ASSERT_TRUE(last == -1 || (last >= 1 && last + TextLength(s) - 1 <= TextLength(t)));
        ASSERT_LE(TextLeft(t, n).size(), t.size());
        ASSERT_LE(TextRight(t, n).size(), t.size());
        ASSERT_LE(TextMid(t, a, n).size(), t.size());
        ASSERT_EQ(LowerCase(t).size(), t.size());
        // TextToInt, ReplaceText and ReplaceBytes have no bound checked here; the round only
        // requires that they return.
        TextToInt(t);
        ASSERT_LE(TrimText(t).size(), t.size());
        ASSERT_LE(RemoveSpaces(t).size(), t.size());
        ReplaceText(t, s, randomText(3), a, n, !fold);
        // n pieces need at least n - 1 delimiters in the text, so there can never be more than one
        // piece per byte plus one.
        ASSERT_LE(SplitText(t, s, rng() % 2 ? std::optional<int>(n) : std::nullopt).size(),
                  t.size() + 1);
        ReplaceBytes(TextToBytes(t), TextToBytes(s), TextToBytes(randomText(2)), a, n);
    }
}

// Header names and tokens: only ASCII letters fold, and only spaces and tabs are trimmed.
TEST(ProtocolText, CaseAndWhiteSpace) {
    // Comparison counts every byte, embedded zeros included, and folds only ASCII letters. "@" and
    // "`" differ by 0x20 as "A" and "a" do, yet must stay unequal.
    const struct {
        std::string_view a, b;
        bool equal;
    } pairs[] = {
        {"User-Agent", "user-agent", true},
        {"COOKIE", "Cookie", true},
        {"", "", true},
        {"Cookie", "Cookies", false},
        {"a", "b", false},
        {"@", "`", false},  // beside 'A' and 'a', no letters
        {"[", "{", false},
        {"\xC0", "\xE0", false},  // Latin-1's case pair is no ASCII
        {std::string_view("a\0b", 3), std::string_view("A\0B", 3), true},
        {std::string_view("a\0b", 3), "a", false},
    };
    for (const auto& p : pairs) {
        EXPECT_EQ(EqualsIgnoringAsciiCase(p.a, p.b), p.equal) << p.a << " ~ " << p.b;
        // Each pair is checked in both orders, so the comparison must be symmetric.
        EXPECT_EQ(EqualsIgnoringAsciiCase(p.b, p.a), p.equal) << p.b << " ~ " << p.a;
    }

    // Only spaces and tabs at either end go; inner white space, line ends and the full-width space
    // stay.
    const struct {
        std::string_view text, trimmed;
    } trims[] = {
        {" \t value \t x \t", "value \t x"}, {"", ""}, {" \t ", ""}, {"a b", "a b"},
        {"\r\nvalue\r\n", "\r\nvalue\r\n"},  // line ends are no white space here
        {"\xA1\xA1value", "\xA1\xA1value"},  // nor the full-width space
    };
    for (const auto& t : trims) {
        EXPECT_EQ(TrimSpacesAndTabs(t.text), t.trimmed) << t.text;
    }
}

}  // namespace
}  // namespace tovik
