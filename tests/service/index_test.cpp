// Search semantics over a small catalog, ranking, paging over a generated one, import limits
// and reports, and databases of the earlier layout.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "service/index.h"
#include "service/utf8.h"

namespace tovik::service {
namespace {

// Titles chosen so that each row of the table below tells one rule apart from its neighbours.
constexpr const char* kCatalog =
    "# fixture\n"
    "红楼梦 曹雪芹 全本 EPUB\t1000\t2020-01-01\t1\t0000000000000000000000000000000000000001\n"
    "红色警戒 原声集\t1000\t2021-01-01\t1\t0000000000000000000000000000000000000002\n"
    "梦的解析 弗洛伊德\t1000\t2019-01-01\t1\t0000000000000000000000000000000000000003\n"
    "Ubuntu 22.04.3 LTS Desktop "
    "amd64.iso\t1000\t2023-08-10\t1\t0000000000000000000000000000000000000004\n"
    "Agent 327: Operation Barbershop "
    "1080p\t1000\t2018-01-01\t1\t0000000000000000000000000000000000000005\n"
    "Alice's Adventures in "
    "Wonderland\t1000\t2017-01-01\t1\t0000000000000000000000000000000000000006\n"
    "Startup Stories\t1000\t2016-01-01\t1\t0000000000000000000000000000000000000007\n"
    "ＦＵＬＬ Ｗｉｄｔｈ Title\t1000\t2015-01-01\t1\t0000000000000000000000000000000000000008\n"
    "Rock AND Roll NOT Dead (live)\t1000\t2014-01-01\t1\t0000000000000000000000000000000000000009\n"
    "100% Free Software - Linux\t1000\t2013-01-01\t1\t000000000000000000000000000000000000000a\n"
    "Les Misérables - VICTOR HUGO\t1000\t2012-01-01\t1\t000000000000000000000000000000000000000b\n"
    "Café Society\t1000\t2011-01-01\t1\t000000000000000000000000000000000000000c\n"
    "Debian 12 netinst\t1000\t2010-01-01\t1\t000000000000000000000000000000000000000d\n"
    "Wait... What?!\t1000\t2009-01-01\t1\t000000000000000000000000000000000000000e\n"
    "alpha bravo charlie delta echo foxtrot golf hotel india "
    "juliet\t1000\t2012-06-01\t1\t000000000000000000000000000000000000000f\n";

// Each test gets its own Index loaded from kCatalog in SetUp, so no test sees another's imports or
// updates. Titles returns a sorted list, so tests built on it compare which titles match and
// ignore their rank.
class IndexTest : public ::testing::Test {
  protected:
    // The catalog has sixteen lines, and the first is a '#' comment. Expecting 15 added and 0
    // rejected shows that comment lines are skipped without being counted. It also shows that
    // every fixture row parsed, so an empty result further down cannot come from a row that was
    // silently dropped.
    void SetUp() override {
        const auto report = index_.Import(std::string_view(kCatalog));
        ASSERT_EQ(report.added, 15);
        ASSERT_EQ(report.rejected, 0);
    }
    // Reads only page 1. That is enough here, because BlankKeywordListsNewestFirst shows all 15
    // fixture rows fit on one page with `more` false.
    std::vector<std::string> Titles(std::string_view keyword) {
        std::vector<std::string> titles;
        for (const auto& e : index_.Search(keyword, 1).hits) {
            titles.push_back(e.title);
        }
        std::sort(titles.begin(), titles.end());
        return titles;
    }
    Index index_;
};

// These strings copy the first field of the catalog rows byte for byte. Expected titles are
// compared to them with exact string equality.
const std::string kHongLou = "红楼梦 曹雪芹 全本 EPUB";
const std::string kHongSe = "红色警戒 原声集";
const std::string kMeng = "梦的解析 弗洛伊德";
const std::string kUbuntu = "Ubuntu 22.04.3 LTS Desktop amd64.iso";
const std::string kAgent = "Agent 327: Operation Barbershop 1080p";
const std::string kAlice = "Alice's Adventures in Wonderland";
const std::string kFull = "ＦＵＬＬ Ｗｉｄｔｈ Title";
const std::string kRock = "Rock AND Roll NOT Dead (live)";
const std::string kFree = "100% Free Software - Linux";
const std::string kLes = "Les Misérables - VICTOR HUGO";
const std::string kCafe = "Café Society";
const std::string kDebian = "Debian 12 netinst";
const std::string kWait = "Wait... What?!";
const std::string kTen = "alpha bravo charlie delta echo foxtrot golf hotel india juliet";

// One row of the match table: a keyword and the set of titles it must find, in any order.
struct Case {
    const char* keyword;
    std::vector<std::string> titles;
};

TEST_F(IndexTest, MatchesByTheRulesOfEachScript) {
    // Neighbouring rows pin a rule from both sides. "ubunt" finds Ubuntu but "art" does not find
    // "Startup", so Latin words match only from their beginning. "红楼" finds a title but "红梦" does
    // not, so text without spaces must appear as one unbroken run.
    const Case cases[] = {
        // Text without spaces: any substring, whatever its length.
        {"红", {kHongLou, kHongSe}},
        {"梦", {kHongLou, kMeng}},
        {"红楼", {kHongLou}},
        {"楼梦", {kHongLou}},
        {"曹雪芹", {kHongLou}},
        {"红色警戒原声", {kHongSe}},
        {"红梦", {}},
        {"的解析 弗洛", {kMeng}},
        {"全本 ep", {kHongLou}},
        {"红楼梦e", {}},
        // Latin: words and their beginnings, any case, full-width folded, without diacritics.
        {"ubuntu", {kUbuntu}},
        {"UBUNTU desktop", {kUbuntu}},
        {"ｕｂｕｎｔｕ", {kUbuntu}},
        {"ubunt", {kUbuntu}},
        {"desk ubu", {kUbuntu}},
        {"deb", {kDebian}},
        {"1080", {kAgent}},
        {"１０８０", {kAgent}},
        {"art", {}},  // not inside "Startup"
        {"tup", {}},
        {"stor", {"Startup Stories"}},
        {"full width", {kFull}},
        {"ＦＵＬＬ", {kFull}},
        {"cafe", {kCafe}},
        {"CAFÉ society", {kCafe}},
        {"Cafe\xCC\x81", {kCafe}},  // e + combining acute
        {"misérables", {kLes}},
        {"Les Miserables", {kLes}},
        {"MISÉRABLES victor", {kLes}},
        {"miser", {kLes}},
        // Punctuation in a name is part of how it is written, never syntax.
        {"22.04", {kUbuntu}},
        {"ubuntu-22.04.3", {kUbuntu}},
        {"agent 327:", {kAgent}},
        {"327: Operation", {kAgent}},
        {"\"agent\"", {kAgent}},
        {"\"agent", {kAgent}},
        {"alice's", {kAlice}},
        {"alice\xE2\x80\x99s", {kAlice}},  // U+2019
        {"agent -barbershop", {kAgent}},
        {"AND", {kRock}},
        {"NOT", {kRock}},
        {"rock OR nothing", {}},
        {"NEAR(rock dead)", {}},
        {"dead*", {kRock}},
        {"title:rock", {}},
        {"(live)", {kRock}},
        {"100%", {kFree}},
        {"software - linux", {kFree}},
        // Only punctuation: runs of it as they are written in titles.
        {"-", {kFree, kLes}},
        {"- -", {kFree, kLes}},
        {"%", {kFree}},
        {":", {kAgent}},
        {"(", {kRock}},
        {"()", {}},  // apart in "(live)"
        {".", {kUbuntu, kWait}},
        {"..", {kWait}},
        {"...", {kWait}},
        {"....", {}},
        {"?!", {kWait}},
        {"!?", {}},
        {"\"", {}},
        {"*", {}},
        {"nothing-like-this", {}},
        // Only the first eight words of a keyword may be beginnings; later ones must be whole.
        {"alph brav char delt ech foxt gol hote", {kTen}},
        {"alph brav char delt ech foxt gol hote ind", {}},
        {"alph brav char delt ech foxt gol hote india", {kTen}},
    };
    // The expected list is copied before sorting, because `cases` is const and Titles returns
    // sorted titles. Streaming the keyword names the failing row in the test output.
    for (const auto& c : cases) {
        auto expected = c.titles;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Titles(c.keyword), expected) << "keyword: " << c.keyword;
    }
}

// Covers the empty string, ASCII spaces, a tab, and a three-byte UTF-8 sequence, all of which must
// act as no keyword. Ubuntu (2023-08-10) is the newest fixture date and "Wait... What?!"
// (2009-01-01) the oldest, so they frame the listing.
TEST_F(IndexTest, BlankKeywordListsNewestFirst) {
    for (const char* blank : {"", " ", "  \t", "\xE3\x80\x80"}) {
        const auto page = index_.Search(blank, 1);
        ASSERT_EQ(page.hits.size(), 15u) << '"' << blank << '"';
        EXPECT_EQ(page.hits.front().title, kUbuntu);
        EXPECT_EQ(page.hits.back().title, kWait);
        EXPECT_FALSE(page.more);
    }
}

// Both titles containing "梦" match the same way, yet kMeng must come first, ahead of the newer
// kHongLou (2019 vs 2020). So something other than date decides here. For "红", kHongSe (2021)
// comes before kHongLou (2020), the newer one first.
TEST_F(IndexTest, BestMatchFirstThenNewest) {
    // "梦" alone in a short title outranks it in a longer one; equal ranks go newest first.
    const auto hits = index_.Search("梦", 1).hits;
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].title, kMeng);
    const auto reds = index_.Search("红", 1).hits;
    ASSERT_EQ(reds.size(), 2u);
    EXPECT_EQ(reds[0].title, kHongSe);
}

TEST_F(IndexTest, ReimportUpdatesByInfoHash) {
    const auto report = index_.Import(std::string_view(
        "Ubuntu 24.04 LTS\t5\t2024-04-25\t2\t0000000000000000000000000000000000000004\n"
        "broken line\n"));
    EXPECT_EQ(report.added, 0);
    EXPECT_EQ(report.updated, 1);
    EXPECT_EQ(report.rejected, 1);
    ASSERT_EQ(report.errors.size(), 1u);
    EXPECT_EQ(report.errors[0].rfind("line 2:", 0), 0u);
    EXPECT_EQ(Titles("ubuntu"), std::vector<std::string>{"Ubuntu 24.04 LTS"});
    EXPECT_TRUE(Titles("desktop").empty());
    EXPECT_EQ(index_.Search("", 1).hits.front().title, "Ubuntu 24.04 LTS");
    EXPECT_EQ(index_.Stats().entries, 15);

    // The same info-hash twice in one catalog: the later line wins, words and all.
    const auto twice = index_.Import(std::string_view(
        "Twice Told Tales\t5\t2024-04-25\t2\t00000000000000000000000000000000000000f0\n"
        "Once Upon a Time\t5\t2001-04-25\t2\t00000000000000000000000000000000000000f0\n"));
    // Both lines share hash ...f0, so the first adds the row and the second updates it. newestDate
    // stays 2024-04-25 because the Ubuntu row still holds that date. The same date on "Twice Told
    // Tales" was overwritten by 2001, so the figure follows the stored rows, not the lines read.
    EXPECT_EQ(twice.added, 1);
    EXPECT_EQ(twice.updated, 1);
    EXPECT_TRUE(Titles("twice").empty());
    EXPECT_EQ(Titles("once"), std::vector<std::string>{"Once Upon a Time"});
    EXPECT_EQ(index_.Stats().newestDate, "2024-04-25");
}

// With 15 rows, page 2 is already past the end. The huge page numbers, up to INT64_MAX, must also
// give an empty page rather than wrap around to some earlier offset. Page 0 and negative pages
// give nothing either, instead of being treated as page 1.
TEST_F(IndexTest, PagesPastTheEndAreEmpty) {
    for (const std::int64_t page : {std::int64_t{2}, std::int64_t{1000}, std::int64_t{1} << 40,
                                    (std::int64_t{1} << 40) + 1, std::int64_t{INT64_MAX}}) {
        EXPECT_TRUE(index_.Search("", page).hits.empty()) << page;
    }
    EXPECT_TRUE(index_.Search("", 0).hits.empty());
    EXPECT_TRUE(index_.Search("", -5).hits.empty());
}

// For "deb", the whole-word hits come first: "deb repo" (2 tokens, 2021), "deb tools" (2 tokens,
// 2019), "Old deb tools" (3), then the 7-token title. After them come the prefix-only hits "Debbie
// Lane" (2 tokens) and "Debian 12 netinst" (3). Debian is the newest row, but it comes last.
TEST(IndexRanking, WholeWordsFirstThenShorterThenNewer) {
    Index index;
    ASSERT_EQ(
        index
            .Import(std::string_view("Debian 12 netinst\t1\t2024-01-01\t1\t"
                                     "0000000000000000000000000000000000000001\n"
                                     "deb packages for the Debian 12 release\t1\t2020-01-01\t1\t"
                                     "0000000000000000000000000000000000000002\n"
                                     "deb tools\t1\t2019-01-01\t1\t"
                                     "0000000000000000000000000000000000000003\n"
                                     "deb repo\t1\t2021-01-01\t1\t"
                                     "0000000000000000000000000000000000000004\n"
                                     "Debbie Lane\t1\t2023-01-01\t1\t"
                                     "0000000000000000000000000000000000000005\n"
                                     "Old deb tools\t1\t1999-12-31\t1\t"
                                     "0000000000000000000000000000000000000006\n"))
            .added,
        6);
    std::vector<std::string> titles;
    for (const auto& e : index.Search("deb", 1).hits) {
        titles.push_back(e.title);
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"deb repo", "deb tools", "Old deb tools",
                                                "deb packages for the Debian 12 release",
                                                "Debbie Lane", "Debian 12 netinst"}));
}

// The rules the index is meant to follow, written plainly: every blank-separated part of the
// keyword occurs as a run of consecutive title tokens, its words (the first eight) also as
// beginnings when `beginnings`; a keyword without words looks for its parts in the folded title.
bool Matches(const std::string& title, const std::string& keyword, bool beginnings) {
    // The title is split with the same TokenizeWords used on the keyword parts, so the window
    // compare below works on tokens of the same form.
    const auto words = TokenizeWords(title);
    std::vector<std::vector<Token>> parts;
    std::istringstream in(keyword);
    // `>>` splits the keyword on whitespace. A part that yields no tokens, such as "-" or "%", is
    // dropped from the token rules.
    for (std::string part; in >> part;) {
        if (auto tokens = TokenizeWords(part); !tokens.empty()) {
            parts.push_back(std::move(tokens));
        }
    }
    // Fallback when every part was punctuation: each part must occur in the folded title as a
    // substring. For example, "- -" checks "-" twice against kFree and succeeds.
    if (parts.empty()) {
        std::istringstream again(keyword);
        for (std::string part; again >> part;) {
            if (FoldText(title).find(FoldText(part)) == std::string::npos) {
                return false;
            }
        }
        return true;
    }
    // One counter for the whole keyword, so the budget of eight beginnings is shared across parts.
    // Because of short-circuit `&&`, it only counts tokens whose word flag is set, and only when
    // `beginnings` is true. In "alph … hote ind", "ind" is the ninth word, so it must equal
    // "india" exactly, and the row fails.
    int prefixes = 0;
    for (const auto& part : parts) {
        std::vector<bool> prefix;
        for (const auto& token : part) {
            prefix.push_back(beginnings && token.word && prefixes++ < 8);
        }
        bool found = false;
        // Slides the part over the title tokens and needs its tokens at consecutive positions. The
        // bound is written as `at + size <= words.size()` so the unsigned subtraction cannot
        // underflow. Parts are checked on their own, in any order and position, which is why "desk
        // ubu" finds Ubuntu.
        for (std::size_t at = 0; !found && at + part.size() <= words.size(); ++at) {
            found = true;
            for (std::size_t j = 0; found && j < part.size(); ++j) {
                const auto& w = words[at + j].text;
                found = prefix[j] ? w.starts_with(part[j].text) : w == part[j].text;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Runs each keyword against 3000 generated rows. The expected count comes from the reference
// Matches, not from the index. Walking every page must return each hash once, only matching rows,
// in rank order, with every page except the last filled to kPageSize.
TEST(IndexPaging, EveryRowExactlyOnceAcrossAllPagesInRankOrder) {
    std::ostringstream catalog;
    GenerateCatalog(catalog, 3000, 99);
    Index index;
    ASSERT_EQ(index.Import(std::string_view(catalog.str())).added, 3000);

    // Rebuilds the title list from the first tab field of every non-comment line, the same rows
    // Import added.
    std::vector<std::string> titles;
    {
        std::istringstream in(catalog.str());
        std::string line;
        while (std::getline(in, line)) {
            if (!line.starts_with('#')) {
                titles.push_back(line.substr(0, line.find('\t')));
            }
        }
    }
    for (const char* keyword : {"", "1080p", "版", "mp3", "pdf", "linux iso", "字幕 1080p", "deb",
                                "1080", "a", "1", "s 1", "-", "(", ") ["}) {
        const auto expected = std::count_if(titles.begin(), titles.end(), [&](const auto& t) {
            return *keyword == '\0' || Matches(t, keyword, true);
        });
        std::set<std::string> seen;
        std::int64_t rows = 0;
        // Whole-word matches, then beginnings; shorter titles first; then newer.
        std::tuple<bool, std::size_t, std::string> last{false, 0, "9999"};
        for (std::int64_t page = 1;; ++page) {
            const auto result = index.Search(keyword, page);
            for (const auto& e : result.hits) {
                EXPECT_TRUE(seen.insert(e.hash).second) << keyword << " repeats " << e.title;
                EXPECT_TRUE(*keyword == '\0' || Matches(e.title, keyword, true))
                    << keyword << ": " << e.title;
                if (*keyword == '\0') {
                    EXPECT_LE(e.date, std::get<2>(last));
                    std::get<2>(last) = e.date;
                    continue;
                }
                // The first element is true when the title matches only through beginnings. This
                // makes whole-word hits sort ahead of beginning-only hits, then fewer tokens, then
                // later dates.
                const std::tuple<bool, std::size_t, std::string> rank{
                    !Matches(e.title, keyword, false), Tokenize(e.title).size(), e.date};
                // Each element decides only when the ones before it are equal. A later date must
                // never follow an earlier one within the same flag and length.
                const bool inOrder = std::get<0>(rank) != std::get<0>(last)
                                         ? std::get<0>(rank) > std::get<0>(last)
                                     : std::get<1>(rank) != std::get<1>(last)
                                         ? std::get<1>(rank) > std::get<1>(last)
                                         : std::get<2>(rank) <= std::get<2>(last);
                EXPECT_TRUE(rows == 0 || inOrder) << keyword << " page " << page << ": " << e.title;
                last = rank;
                ++rows;
            }
            // The blank branch `continue`s before `++rows`, so its rows are counted here, one page
            // at a time.
            if (*keyword == '\0') {
                rows += static_cast<std::int64_t>(result.hits.size());
            }
            // The last page holds at most 20 hits, and asking for the page after it must return
            // nothing. This matches the empty-page rule in PagesPastTheEndAreEmpty.
            if (!result.more) {
                EXPECT_LT(result.hits.size(), 21u);
                EXPECT_TRUE(index.Search(keyword, page + 1).hits.empty());
                break;
            }
            // A non-final page must be full. `more` on a short page would mean rows were skipped
            // or the page size is inconsistent.
            ASSERT_EQ(result.hits.size(), static_cast<std::size_t>(Index::kPageSize)) << keyword;
        }
        EXPECT_EQ(rows, expected) << keyword;
        EXPECT_GT(rows, 20) << keyword << " should span several pages";
    }
}

// Rows 1–45 share 2020-05-05. Among rows 46–70, odd numbers get 2021-01-01 and even numbers
// 2019-01-01. The listing is therefore the odd rows 69…47, then 45…1 with the later row first,
// then the even rows 70…46.
TEST(IndexPaging, PagesOfOneDateAndAfterAnotherImport) {
    // 45 entries on one date: pages of the newest-first listing start inside that date.
    std::string catalog;
    // "%040d" zero-pads n to the 40 characters a hash field needs, so each n gives a distinct
    // hash.
    auto line = [](int n, const char* date) {
        char hash[41];
        std::snprintf(hash, sizeof hash, "%040d", n);
        return "entry " + std::to_string(n) + "\t1\t" + date + "\t1\t" + hash + "\n";
    };
    for (int n = 1; n <= 70; ++n) {
        catalog += line(n, n <= 45 ? "2020-05-05" : n % 2 ? "2021-01-01" : "2019-01-01");
    }
    Index index;
    ASSERT_EQ(index.Import(std::string_view(catalog)).added, 70);
    // Keeps requesting pages until `more` is false. Within the 45-row block, the same-date order
    // must stay stable from one request to the next, or rows at a page boundary would be lost or
    // repeated.
    auto listing = [&] {
        std::vector<std::string> all;
        for (std::int64_t page = 1;; ++page) {
            const auto result = index.Search("", page);
            for (const auto& e : result.hits) {
                all.push_back(e.title);
            }
            if (!result.more) {
                return all;
            }
        }
    };
    std::vector<std::string> expected;
    for (int n = 69; n > 45; n -= 2) {
        expected.push_back("entry " + std::to_string(n));
    }
    for (int n = 45; n >= 1; --n) {
        expected.push_back("entry " + std::to_string(n));
    }
    for (int n = 70; n > 45; n -= 2) {
        expected.push_back("entry " + std::to_string(n));
    }
    EXPECT_EQ(listing(), expected);

    // Entry 30 moves to the front, and a new one comes last.
    ASSERT_EQ(index.Import(std::string_view(line(30, "2024-01-01") + line(71, "2000-01-01"))).added,
              1);
    expected.erase(std::find(expected.begin(), expected.end(), "entry 30"));
    expected.insert(expected.begin(), "entry 30");
    expected.push_back("entry 71");
    EXPECT_EQ(listing(), expected);
}

// The even lines are good, and the odd lines carry month 13 and are rejected: 30 of each. Adding
// the cut long title and the exact-limit title gives 32 added. Each hash is 38 zeros plus a
// two-character suffix, which makes 40 characters.
TEST(IndexImport, CutsLongTitlesAndReportsEveryBadLine) {
    const std::string hash = "00000000000000000000000000000000000000";
    std::string catalog;
    int bad = 0;
    std::vector<int> badLines;
    for (int n = 1; n <= 60; ++n) {
        char suffix[3];
        std::snprintf(suffix, sizeof suffix, "%02d", n);
        if (n % 2 == 0) {
            catalog += "good " + std::to_string(n) + "\t1\t2020-01-01\t1\t" + hash + suffix + "\n";
        } else {
            catalog += "bad " + std::to_string(n) + "\t1\t2020-13-01\t1\t" + hash + suffix + "\n";
            ++bad;
            badLines.push_back(n);
        }
    }
    std::string longTitle;
    // Each repeat adds 16 bytes (five 3-byte characters and a space). The title ends up at least
    // three times the limit, so it has to be cut.
    while (longTitle.size() < 3 * kMaxTitleBytes) {
        longTitle += "唐诗三百首 ";
    }
    catalog += longTitle + "\t1\t2020-01-01\t1\t" + hash + "ff\n";
    // Exactly at the limit, its last character ending on it: kept whole, not counted as cut.
    std::string fullTitle = "k";
    // "k" plus 341 copies of a 3-byte character gives 1 + 1023 = 1024 bytes, with the last
    // character ending exactly on the limit.
    while (fullTitle.size() < kMaxTitleBytes) {
        fullTitle += "红";
    }
    ASSERT_EQ(fullTitle.size(), 1024u);
    catalog += fullTitle + "\t1\t2020-01-01\t1\t" + hash + "fe\n";

    Index index;
    const auto report = index.Import(std::string_view(catalog));
    EXPECT_EQ(report.added, 32);
    EXPECT_EQ(report.rejected, bad);
    EXPECT_EQ(report.cut, 1);
    // Errors are capped at kMaxErrors even though 30 lines were rejected. The ones kept are the
    // first bad lines in file order, each naming its line and the date.
    ASSERT_EQ(report.errors.size(), ImportReport::kMaxErrors);
    for (std::size_t i = 0; i < report.errors.size(); ++i) {
        const std::string where = "line " + std::to_string(badLines[i]) + ": ";
        EXPECT_TRUE(report.errors[i].starts_with(where)) << report.errors[i];
        EXPECT_NE(report.errors[i].find("date"), std::string::npos) << report.errors[i];
    }
    const auto hits = index.Search("三百首", 1).hits;
    ASSERT_EQ(hits.size(), 1u);
    // The cut title fits the limit, loses less than 20 bytes to the cut, and stays valid UTF-8, so
    // the cut lands on a character boundary.
    EXPECT_LE(hits[0].title.size(), kMaxTitleBytes);
    EXPECT_GT(hits[0].title.size(), kMaxTitleBytes - 20);
    EXPECT_TRUE(IsValidUtf8(hits[0].title));
    const auto full = index.Search("k", 1).hits;
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].title, fullTitle);
}

// A database file written by the first layout, with the same name in a fresh folder.
class OldDatabase : public ::testing::Test {
  protected:
    // A folder named after the process id keeps parallel test runs apart. Removing it first clears
    // anything left by an earlier run that aborted.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("tovik-index-test-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

// Builds a database by hand with the old table shapes, an FTS5 table using the ascii tokenizer,
// and two rows. It then opens the file twice, so the second open must accept a database that has
// already been upgraded.
TEST_F(OldDatabase, IsUpgradedInPlace) {
    const auto path = (dir_ / "old.db").string();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        const char* sql = R"sql(
CREATE TABLE entry(id INTEGER PRIMARY KEY, hash TEXT NOT NULL UNIQUE, title TEXT NOT NULL,
    folded TEXT NOT NULL, size INTEGER NOT NULL, date TEXT NOT NULL, files INTEGER NOT NULL);
CREATE INDEX entry_newest ON entry(date DESC, id DESC);
CREATE VIRTUAL TABLE entry_words USING fts5(words, tokenize = 'ascii');
INSERT INTO entry VALUES(1, '0000000000000000000000000000000000000001', 'Café Society',
    'café society', 10, '2011-01-01', 2);
INSERT INTO entry VALUES(2, '0000000000000000000000000000000000000002', '红楼梦 EPUB',
    '红楼梦 epub', 20, '2020-01-01', 1);
INSERT INTO entry_words(rowid, words) VALUES(1, 'café society'), (2, '红 楼 梦 epub');
)sql";
        // The handle is closed before the result is asserted, because a failing ASSERT returns
        // early and would otherwise leak it.
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK);
    }
    // Each pass checks the row count, newest-first order (2020 before 2011), and that the files
    // column survived. It also checks that "cafe" and "楼梦" find the old rows. On both passes, an
    // import with hash ...01 must update the existing row rather than add a new one.
    for (int open = 0; open < 2; ++open) {
        Index index(path);
        EXPECT_EQ(index.Stats().entries, 2);
        const auto newest = index.Search("", 1).hits;
        ASSERT_EQ(newest.size(), 2u);
        EXPECT_EQ(newest[0].title, "红楼梦 EPUB");
        EXPECT_EQ(newest[1].files, 2);
        ASSERT_EQ(index.Search("cafe", 1).hits.size(), 1u);
        ASSERT_EQ(index.Search("楼梦", 1).hits.size(), 1u);
        EXPECT_EQ(index
                      .Import(std::string_view("Café Society (remastered)\t10\t2011-01-01\t2\t"
                                               "0000000000000000000000000000000000000001\n"))
                      .updated,
                  1);
    }
}

}  // namespace
}  // namespace tovik::service
