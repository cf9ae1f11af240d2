// Catalog lines, size text, magnet links, the reply escaping, and the search form and start
// page query parsers.
#include <gtest/gtest.h>

#include <sstream>

#include "service/catalog.h"
#include "service/reply.h"
#include "service/server.h"
#include "service/utf8.h"

namespace tovik::service {
namespace {

// Forty lowercase hex digits, the form a parsed hash takes: the first test feeds the same digits
// partly in upper case and expects exactly this back.
constexpr const char* kHash = "0123456789abcdef0123456789abcdef01234567";

// Repeats piece n times; n of zero or less gives an empty string. Used for byte-exact lengths,
// e.g. "红" is 3 UTF-8 bytes, so Times("红", 341) is 1,023 bytes.
std::string Times(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) {
        out += piece;
    }
    return out;
}

TEST(CatalogLine, ReadsValidLinesAndNormalises) {
    std::string error;
    // Ends are trimmed, the \x01 becomes a space (hence two spaces in the title), the hash is
    // lower-cased and the trailing \r is accepted.
    const auto e = ParseCatalogLine(
        "  Debian\x01 12 \t123\t2024-02-29\t1\t0123456789ABCDEF0123456789abcdef01234567\r", &error);
    ASSERT_TRUE(e) << error;
    EXPECT_EQ(e->title, "Debian  12");
    EXPECT_EQ(e->size, 123);
    EXPECT_EQ(e->date, "2024-02-29");
    EXPECT_EQ(e->files, 1);
    EXPECT_EQ(e->hash, kHash);
    // Formatting and parsing again must give back the same title.
    EXPECT_EQ(ParseCatalogLine(FormatCatalogLine(*e))->title, e->title);
}

// Every line must be refused and must also leave a non-empty error.
TEST(CatalogLine, RejectsBadFields) {
    const std::string h = kHash;
    // Hash lengths: 40 and 64 digits are taken elsewhere; 39, 63 (40 + 23) and 65 (40 + 25) must
    // fail.
    const std::vector<std::string> lines = {
        "title\t1\t2024-01-01\t1",                           // four fields
        "title\t1\t2024-01-01\t1\t" + h + "\textra",         // six
        "\t1\t2024-01-01\t1\t" + h,                          // empty title
        " \x02 \t1\t2024-01-01\t1\t" + h,                    // blank after cleaning
        "bad \xC3\x28\t1\t2024-01-01\t1\t" + h,              // invalid UTF-8
        "title\t-1\t2024-01-01\t1\t" + h,                    // negative size
        "title\t1.5\t2024-01-01\t1\t" + h,                   // not a count
        "title\t99999999999999999999\t2024-01-01\t1\t" + h,  // overflow
        "title\t1\t2023-02-29\t1\t" + h,                     // not a leap year
        "title\t1\t2024-13-01\t1\t" + h,                     // month
        "title\t1\t24-01-01\t1\t" + h,                       // short year
        "title\t1\t2024-01-01\t0\t" + h,                     // no files
        "title\t1\t2024-01-01\t1\t" + h.substr(1),           // 39 digits
        "title\t1\t2024-01-01\t1\t" + h.substr(1) + "g",     // not hex
        "title\t1\t2024-01-01\t1\t" + h + h.substr(0, 23),   // 63 digits
        "title\t1\t2024-01-01\t1\t" + h + h.substr(0, 25),   // 65
    };
    for (const auto& line : lines) {
        std::string error;
        EXPECT_FALSE(ParseCatalogLine(line, &error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

// A 64-digit hash is taken whole and lower-cased like a 40-digit one.
TEST(CatalogLine, TakesV2InfoHashes) {
    const std::string v2 = "1220ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef012345";
    const auto e = ParseCatalogLine("title\t1\t2024-01-01\t1\t" + v2);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->hash, "1220abcdef0123456789abcdef0123456789abcdef0123456789abcdef012345");
}

TEST(Titles, CutAtACharacterBoundary) {
    bool cut = true;
    // Exactly the limit is kept whole and cut stays false.
    EXPECT_EQ(MakeTitle(std::string(kMaxTitleBytes, 'a'), &cut).size(), kMaxTitleBytes);
    EXPECT_FALSE(cut);
    // Spaces and control characters at the ends are removed before the length is measured.
    EXPECT_EQ(MakeTitle(" \x01" + std::string(kMaxTitleBytes, 'a') + "\x02 ", &cut).size(),
              kMaxTitleBytes);
    EXPECT_FALSE(cut);  // what goes at the ends does not count
    EXPECT_EQ(MakeTitle(std::string(kMaxTitleBytes + 1, 'a'), &cut).size(), kMaxTitleBytes);
    EXPECT_TRUE(cut);
    // 1,024 bytes, the last character ending on the limit: whole. One byte more: that character
    // goes.
    const std::string full = "k" + Times("红", 341);
    // 1 + 341 × 3 = 1,024 bytes, so nothing goes.
    EXPECT_EQ(MakeTitle(full, &cut), full);
    EXPECT_FALSE(cut);
    // With 1,025 bytes the last 红 would end one byte past the limit, so it is dropped whole: 2 +
    // 340 × 3 = 1,022 bytes.
    EXPECT_EQ(MakeTitle("k" + full, &cut), "kk" + Times("红", 340));
    EXPECT_TRUE(cut);

    std::string cjk;
    // Built from 10-byte groups until it passes twice the limit, so a cut is certain.
    while (cjk.size() <= 2 * kMaxTitleBytes) {
        cjk += "红楼梦 ";  // 3-byte characters: the limit falls inside one
    }
    const auto title = MakeTitle(cjk, &cut);
    EXPECT_TRUE(cut);
    EXPECT_LE(title.size(), kMaxTitleBytes);
    // At most a partial character and the space before it are lost, so the title stays within 4
    // bytes of the limit.
    EXPECT_GT(title.size(), kMaxTitleBytes - 4);
    EXPECT_TRUE(IsValidUtf8(title));
    // A cut never leaves a trailing space.
    EXPECT_NE(title.back(), ' ');
    // An invalid byte is replaced by the three-byte U+FFFD, not dropped.
    EXPECT_EQ(MakeTitle("bad \xFF byte"), "bad \xEF\xBF\xBD byte");  // U+FFFD
}

TEST(CatalogReader, BoundedWhateverTheInput) {
    const std::string hugeTitle(5 << 20, 'x');
    std::string hugeCjk;  // the 4096th byte falls inside a character
    while (hugeCjk.size() < (1 << 20)) {
        hugeCjk += "红";
    }
    const std::string fields = "\t1\t2024-01-01\t1\t" + std::string(kHash);
    // Five lines: a short one ending in CRLF, a 5 MiB ASCII title, a 1 MiB CJK title, a line whose
    // second field is 1 MiB of digits, and a last line with no line feed.
    std::istringstream in("short" + fields + "\r\n" + hugeTitle + fields + "\n" + hugeCjk + fields +
                          "\n" + "t\t" + std::string(1 << 20, '1') + "\n" + "last line" + fields);
    std::string line;
    bool titleCut = false, tooLong = false;
    ASSERT_TRUE(ReadCatalogLine(in, line, &titleCut, &tooLong));
    // The reader keeps the \r; it is the parser that accepts it.
    EXPECT_EQ(line, "short" + fields + "\r");
    EXPECT_FALSE(titleCut || tooLong);

    ASSERT_TRUE(ReadCatalogLine(in, line, &titleCut, &tooLong));
    EXPECT_TRUE(titleCut);
    EXPECT_FALSE(tooLong);
    // The 5 MiB title comes back as less than eight titles' worth of bytes, and titleCut reports
    // it.
    EXPECT_LT(line.size(), 8 * kMaxTitleBytes);
    EXPECT_TRUE(line.ends_with(fields));  // the fields after a long title are all there
    bool cut = false;
    // The third argument reports that the parser cut the title to the limit.
    const auto e = ParseCatalogLine(line, nullptr, &cut);
    ASSERT_TRUE(e);
    EXPECT_TRUE(cut);
    EXPECT_EQ(e->title, std::string(kMaxTitleBytes, 'x'));

    ASSERT_TRUE(ReadCatalogLine(in, line, &titleCut, &tooLong));  // kept part is still UTF-8
    EXPECT_TRUE(titleCut);
    EXPECT_TRUE(IsValidUtf8(line));
    EXPECT_TRUE(ParseCatalogLine(line));

    // An oversized field other than the title is not cut but flagged, and the line kept is bounded
    // by kMaxFieldBytes plus two.
    ASSERT_TRUE(ReadCatalogLine(in, line, &titleCut, &tooLong));
    EXPECT_TRUE(tooLong);
    EXPECT_LE(line.size(), kMaxFieldBytes + 2);

    ASSERT_TRUE(ReadCatalogLine(in, line, &titleCut, &tooLong));  // no line feed at the end
    EXPECT_EQ(line, "last line" + fields);
    // Once the stream is used up the reader returns false.
    EXPECT_FALSE(ReadCatalogLine(in, line, &titleCut, &tooLong));
}

TEST(CatalogGenerator, IsReproducibleAndReadable) {
    std::ostringstream a, b;
    // Same arguments, same bytes: the generator must be deterministic.
    GenerateCatalog(a, 500, 7);
    GenerateCatalog(b, 500, 7);
    EXPECT_EQ(a.str(), b.str());
    std::istringstream in(a.str());
    std::string line;
    int entries = 0;
    while (std::getline(in, line)) {
        // Lines starting with '#' are not entries and are skipped; every other line must parse.
        if (line.starts_with('#')) {
            continue;
        }
        std::string error;
        EXPECT_TRUE(ParseCatalogLine(line, &error)) << line << ": " << error;
        ++entries;
    }
    EXPECT_EQ(entries, 500);
}

// FoldText lower-cases, removes accents from Latin letters whether precomposed or combining, and
// turns full-width forms into ASCII; ß, æ and œ are letters of their own and stay, Greek and
// Cyrillic are only lower-cased, CJK is unchanged.
TEST(Folding, LatinLettersLoseDiacriticsAndWidth) {
    const std::pair<const char*, const char*> cases[] = {
        {"Café", "cafe"},
        {"ÀÉÎÕÜÝ àéîõüÿ", "aeiouy aeiouy"},
        {"Les Misérables", "les miserables"},
        {"Łódź Ørsted Đorđe", "lodz orsted dorde"},
        {"Nguyễn Thị Minh Khai", "nguyen thi minh khai"},
        {"Cafe\xCC\x81 nai\xCC\x88ve", "cafe naive"},  // decomposed accents
        {"ＡＢＣ１２３ ｃａｆｅ", "abc123 cafe"},
        {"Straße Æsir œuvre", "straße æsir œuvre"},  // letters of their own, not accented ones
        {"ΑΒΓ Дом 红楼梦", "αβγ дом 红楼梦"},
    };
    for (const auto& [text, folded] : cases) {
        EXPECT_EQ(FoldText(text), folded) << text;
    }
}

TEST(Tokens, WordsCjkCharactersAndMarks) {
    // Four tokens: "cafe", then 红 and 楼 as separate non-word tokens, then the full-width x folded
    // into "x1080p".
    const auto tokens = TokenizeWords("Café 红楼 ｘ1080p");
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0].text, "cafe");
    EXPECT_TRUE(tokens[0].word);
    EXPECT_EQ(tokens[1].text, "红");
    EXPECT_FALSE(tokens[1].word);
    EXPECT_EQ(tokens[3].text, "x1080p");
    EXPECT_TRUE(tokens[3].word);

    // A mark token is this gap followed by the mark's code point in lowercase hex, e.g. "(" gives
    // 28 and "《" gives 300a; a bare gap stands between marks that a word or blank separates, while
    // adjacent marks like "..." follow one another directly.
    const std::string gap = "\xC2\xA7";
    auto mark = [&](const char* hex) { return gap + hex; };
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"Agent 327: Operation", {mark("3a")}},
        {"(live) ...", {mark("28"), gap, mark("29"), gap, mark("2e"), mark("2e"), mark("2e")}},
        {"《红楼梦》", {mark("300a"), gap, mark("300b")}},
        {"ＡＢ！", {mark("21")}},  // full-width folded like letters
        {"a\tb c\xE3\x80\x80"
         "d",
         {}},  // blanks are no marks
        {"§ 1", {mark("a7")}},
    };
    for (const auto& [text, marks] : cases) {
        EXPECT_EQ(MarkTokens(text), marks) << text;
    }
}

TEST(Size, ReadsLikeAFileManager) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1.0 KB"},
        {1536, "1.5 KB"},
        {1023 * 1024, "1.0 MB"},  // 1023 KB would print four digits
        {734LL * 1024 * 1024, "734 MB"},
        {1288490189LL, "1.2 GB"},
        {5LL << 40, "5.0 TB"},
        {INT64_MAX, "8.0 EB"},
    };
    // INT64_MAX, the largest input, still fits the layout as 8.0 EB.
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(FormatSize(bytes), text) << bytes;
    }
}

TEST(Magnet, EncodesTheNameAsUtf8) {
    Entry e{"红楼梦 A&B #1 +50% it's", 42, "2024-01-01", 1, kHash};
    // Every UTF-8 byte of the title is percent-encoded, space as %20 rather than +, and &, #, +, %
    // and ' too; xl carries the size.
    EXPECT_EQ(MagnetLink(e),
              std::string("magnet:?xt=urn:btih:") + kHash +
                  "&dn=%E7%BA%A2%E6%A5%BC%E6%A2%A6%20A%26B%20%231%20%2B50%25%20it%27s"
                  "&xl=42");
    // A 64-digit hash switches the link to btmh with 1220 in front of the hash; 40 digits use
    // btih.
    e.hash = std::string(kHash) + "89abcdef0123456789abcdef";  // 64 digits: v2 only
    e.title = "v2";
    EXPECT_EQ(MagnetLink(e), "magnet:?xt=urn:btmh:1220" + e.hash + "&dn=v2&xl=42");
}

TEST(ToolEscape, LeavesOnlyHarmlessAscii) {
    EXPECT_EQ(EscapeForTool("Abc 1-2/3:{x}"), "Abc 1-2/3:{x}");
    EXPECT_EQ(EscapeForTool("\"\\%'"), "\\u0022\\u005c\\u0025\\u0027");
    EXPECT_EQ(EscapeForTool("\t\x7F"), "\\u0009\\u007f");
    EXPECT_EQ(EscapeForTool("中文"), "\\u4e2d\\u6587");
    EXPECT_EQ(EscapeForTool("\xF0\x9F\x8E\xAC"), "\\ud83c\\udfac");  // U+1F3AC
    EXPECT_EQ(EscapeForTool("\xFF"), "\\ufffd");
}

TEST(ToolEscape, TitleSequencesTheToolCannotCarry) {
    // The $ inside braces and a quote followed by } are each replaced by a three-byte character,
    // while a quote at the very end stays.
    EXPECT_EQ(ToolSafeTitle("a{$}b"), "a{\xEF\xBC\x84}b");
    EXPECT_EQ(ToolSafeTitle("say \"hi\"} now"), "say \"hi\xEF\xBC\x82} now");
    EXPECT_EQ(ToolSafeTitle("say \"hi\""), "say \"hi\"");  // a closing quote is harmless
}

TEST(Reply, OneAsciiLineInTheHitLayout) {
    SearchPage page;
    page.hits.push_back({"中 %", 2048, "2024-05-06", 3, kHash});
    page.more = true;
    const std::string reply = SearchReply(page, 2);
    EXPECT_EQ(reply,
              std::string("{\"page\": 2, \"more\": true, \"hits\": [{\"date\": \"2024-05-06\", "
                          "\"files\": \"3\", \"magnet\": \"magnet:?xt=urn:btih:") +
                  kHash +
                  "&dn=\\u0025E4\\u0025B8\\u0025AD\\u002520\\u002525&xl=2048\", \"size\": "
                  "\"2.0 KB\", \"title\": \"\\u4e2d \\u0025\"}]}");
    // An empty page still gives the page number, more false and an empty hits array.
    EXPECT_EQ(SearchReply({}, 9), "{\"page\": 9, \"more\": false, \"hits\": []}");
}

// Shared by both parser tests; keyword and page only matter when ok is true.
struct FormCase {
    std::string body;
    bool ok;
    std::string keyword;
    std::int64_t page;
};

// Both fields are required, the first of a repeated key wins, unknown keys are ignored, + is a
// space and leading zeros are allowed; the page must be plain digits and at least 1, and pages
// above 2^40 are clamped to 1,099,511,627,776.
TEST(SearchForm, ParsesTheToolsBodyAndRefusesMalformedOnes) {
    const FormCase cases[] = {
        {"target=ab%20c&currentPage=2", true, "ab c", 2},
        {"target=%E4%B8%AD&currentPage=1", true, "中", 1},
        {"target=&currentPage=1", true, "", 1},
        {"currentPage=3&target=a+b&target=ignored&x=1", true, "a b", 3},
        {"target=a&currentPage=007", true, "a", 7},
        {"target=a&currentPage=99999999999999999999999", true, "a", std::int64_t{1} << 40},
        {"", false, "", 0},
        {"currentPage=1", false, "", 0},
        {"target=a", false, "", 0},
        {"target=a&currentPage=", false, "", 0},
        {"target=a&currentPage=0", false, "", 0},
        {"target=a&currentPage=-1", false, "", 0},
        {"target=a&currentPage=1x", false, "", 0},
        {"target=a&currentPage=%2B1", false, "", 0},
        {"target=%E4%B8&currentPage=1", false, "", 0},     // cut UTF-8
        {"target=%C0%AF&currentPage=1", false, "", 0},     // overlong
        {"target=%ED%A0%80&currentPage=1", false, "", 0},  // surrogate
        {"target=%G1&currentPage=1", false, "", 0},
        {"target=%4&currentPage=1", false, "", 0},
        {"target=abc%&currentPage=1", false, "", 0},
        // The keyword's limit counts decoded bytes: 1,024 are searched, 1,025 refused.
        {"target=" + std::string(1024, 'k') + "&currentPage=1", true, std::string(1024, 'k'), 1},
        {"target=" + std::string(1025, 'k') + "&currentPage=1", false, "", 0},
        {"target=" + Times("%E7%BA%A2", 341) + "k&currentPage=1", true, Times("红", 341) + "k", 1},
        {"target=" + Times("%E7%BA%A2", 341) + "kk&currentPage=1", false, "", 0},
        // Pages up to 2^40 are kept as they are, later ones clamped there, however written.
        {"target=a&currentPage=1000000000000", true, "a", 1'000'000'000'000},
        {"target=a&currentPage=1099511627775", true, "a", (std::int64_t{1} << 40) - 1},
        {"target=a&currentPage=1099511627776", true, "a", std::int64_t{1} << 40},
        {"target=a&currentPage=1099511627777", true, "a", std::int64_t{1} << 40},
        {"target=a&currentPage=10000000000000", true, "a", std::int64_t{1} << 40},
        {"target=a&currentPage=00000000000001", true, "a", 1},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto form = ParseSearchForm(c.body, &error);
        // Bodies are shortened to 80 characters in failure messages because some cases are over a
        // kilobyte.
        ASSERT_EQ(form.has_value(), c.ok) << c.body.substr(0, 80) << " " << error;
        if (c.ok) {
            EXPECT_EQ(form->keyword, c.keyword) << c.body;
            EXPECT_EQ(form->page, c.page) << c.body;
        } else {
            EXPECT_FALSE(error.empty()) << c.body;
        }
    }
    // 2,000 bytes is past the limit even with no error string passed.
    EXPECT_FALSE(ParseSearchForm("target=" + std::string(2000, 'a') + "&currentPage=1"));
}

// The browser's query is read like the tool's form, but the page may be left out, and without
// q there is no search at all (not an error).
TEST(StartPageQuery, ReadsLikeTheToolsFormWithOptionalPage) {
    const FormCase cases[] = {
        {"q=ab%20c&page=2", true, "ab c", 2},
        {"q=%E4%B8%AD", true, "中", 1},
        {"q=", true, "", 1},
        {"q", true, "", 1},
        {"page=3&q=a+b&q=ignored&x=1", true, "a b", 3},
        {"q=a&page=99999999999999999999999", true, "a", std::int64_t{1} << 40},
        {"q=a&page=", false, "", 0},
        {"q=a&page=0", false, "", 0},
        {"q=a&page=-1", false, "", 0},
        {"q=a&page=2x", false, "", 0},
        {"q=%E4%B8", false, "", 0},
        {"q=%C0%AF", false, "", 0},
        {"q=%ED%A0%80", false, "", 0},
        {"q=abc%", false, "", 0},
        {"q=a&page=%zz", false, "", 0},
    };
    for (const auto& c : cases) {
        // Preset so that a refusal must write its own message over it.
        std::string error = "stale";
        const auto form = ParseStartPageQuery(c.body, &error);
        ASSERT_EQ(form.has_value(), c.ok) << c.body << " " << error;
        if (c.ok) {
            EXPECT_EQ(form->keyword, c.keyword) << c.body;
            EXPECT_EQ(form->page, c.page) << c.body;
        } else {
            EXPECT_FALSE(error.empty()) << c.body;
        }
    }
    std::string error;
    // The limit is Index::kMaxKeywordBytes, and one byte more gives exactly this message.
    EXPECT_FALSE(ParseStartPageQuery("q=" + std::string(Index::kMaxKeywordBytes + 1, 'a'), &error));
    EXPECT_EQ(error, "q is too long");
    EXPECT_TRUE(ParseStartPageQuery("q=" + std::string(Index::kMaxKeywordBytes, 'a'), &error));
    // Without a key that is exactly q there is no search: nullopt with the error emptied, even
    // when page is malformed.
    for (const char* none : {"", "page=2", "qq=a", "Q=a", "x=1&page=%zz"}) {
        EXPECT_FALSE(ParseStartPageQuery(none, &error)) << none;
        EXPECT_EQ(error, "") << none;
    }
}

}  // namespace
}  // namespace tovik::service
