// The search worker's hit pattern over realistic and hostile replies, and the work bound under
// both the JIT and the interpreter.
#include <gtest/gtest.h>

#include <string_view>

#include "engine_in_use.h"
#include "hostile_lines.h"
#include "pcre2_pattern.h"
#include "regex/regex_object.h"
#include "replies.h"
#include "wide_subject.h"

namespace tovik {
namespace {

using namespace tovik::testing;

// What the search worker reads for one match, group by group in its order, as the member each
// group stands for.
Hit ReadHit(const RegexObject& re, int match) {
    Hit h;
    for (const HitCell cell : kHitCells) {
        // The array turns a group number into the Hit member it fills: 1 date, 2 files, 3 magnet,
        // 4 size, 5 title. Slot 0 is the whole match and has no member, so kHitCells may name only
        // groups 1 to 5.
        std::string* const member[] = {nullptr, &h.date, &h.files, &h.magnet, &h.size, &h.title};
        *member[cell.group] = re.SubmatchText(match, cell.group);
    }
    return h;
}

void ExpectHits(const RegexObject& re, const std::vector<Hit>& expected) {
    ASSERT_EQ(re.MatchCount(), static_cast<int>(expected.size()));
    // The hit pattern has five groups, one per Hit member, and the first match has all of them.
    ASSERT_EQ(re.SubmatchCount(), 5);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // RegexObject numbers matches from 1, so expected hit i is match i + 1.
        const Hit got = ReadHit(re, static_cast<int>(i) + 1);
        SCOPED_TRACE(i);
        EXPECT_EQ(got.date, expected[i].date);
        EXPECT_EQ(got.files, expected[i].files);
        EXPECT_EQ(got.magnet, expected[i].magnet);
        EXPECT_EQ(got.size, expected[i].size);
        EXPECT_EQ(got.title, expected[i].title);
    }
}

TEST(HitPatternTest, PatternIsTheWorkersEightyNineBytes) {
    // Pins the pattern's byte length, so any edit to the worker's pattern shows up here first.
    EXPECT_EQ(kHitPattern.size(), 89u);
}

TEST(HitPatternTest, OneHitPerLine) {
    const std::vector<Hit> hits = {SampleHit(0), SampleHit(1), SampleHit(2)};
    RegexObject re;
    ASSERT_TRUE(re.Create(Text(kHitPattern), LinePerHitReply(hits)));
    ExpectHits(re, hits);
}

TEST(HitPatternTest, ManyHitsOnOneLine) {
    const std::vector<Hit> hits = SampleHits(10 * 1024);
    // The other checks only mean something if the sample holds a fair number of hits on the one
    // line.
    ASSERT_GE(hits.size(), 20u);
    RegexObject re;
    ASSERT_TRUE(re.Create(Text(kHitPattern), OneLineReply(hits)));
    ExpectHits(re, hits);
}

TEST(HitPatternTest, NonDigitFilesRunsIntoTheNextHitOnItsLine) {
    Hit broken = SampleHit(3);
    broken.files = "3a";
    const Hit next = SampleHit(4);
    const std::string brokenObject = HitObject(broken);

    RegexObject re;
    ASSERT_TRUE(re.Create(Text(kHitPattern), OneLineReply({broken, next})));
    Hit merged = next;
    // The date group starts after the broken object's opening `{"date": "`. It runs over the rest
    // of that object, the ", " that OneLineReply puts between objects and the next object's
    // opening, and ends at the next date's value. The other four groups come from the next hit
    // alone.
    merged.date = brokenObject.substr(std::string_view(R"({"date": ")").size()) +
                  ", {\"date\": \"" + next.date;
    ExpectHits(re, {merged});

    // A line feed ends the run-on: the broken hit is simply skipped.
    ASSERT_TRUE(re.Create(Text(kHitPattern), LinePerHitReply({broken, next})));
    ExpectHits(re, {next});
}

TEST(HitPatternTest, MemberNamesMatchInAnyCase) {
    const Hit h = SampleHit(5);
    const std::string upper = "{\"DATE\": \"" + h.date + "\", \"Files\": \"" + h.files +
                              "\", \"MAGNET\": \"" + h.magnet + "\", \"Size\": \"" + h.size +
                              "\", \"TITLE\": \"" + h.title + "\"}";
    RegexObject re;
    // A single bracketed object with no line feed, as a one-object reply would be.
    ASSERT_TRUE(re.Create(Text(kHitPattern), "[" + upper + "]"));
    ExpectHits(re, {h});
}

TEST(HitPatternTest, HitSplitOverLinesIsNotFound) {
    Hit split = SampleHit(6);
    split.title = "first line\nsecond line";
    const Hit whole = SampleHit(7);
    RegexObject re;
    // No group crosses a line feed, so the split object gives no match and the whole hit on the
    // following line is still found.
    ASSERT_TRUE(re.Create(Text(kHitPattern), LinePerHitReply({split, whole})));
    ExpectHits(re, {whole});
}

TEST(HitPatternTest, OffsetsCountUnitsAfterDoubleByteText) {
    // The files value "0" is also a digit of the date, so the position search below can land on
    // the wrong copy.
    const Hit h{"2024-05-06", "0", "magnet:?xt=urn:btih:abc", "1 GB", kGaoQing + " x"};
    const std::string prefix = kZhongWen + kDianYing + kHeJi + "\n";  // 12 bytes, 7 units
    const std::string subject = prefix + HitObject(h);
    RegexObject re;
    ASSERT_TRUE(re.Create(Text(kHitPattern), subject));
    ExpectHits(re, {h});

    // The position is a byte offset. It is found by searching the subject's bytes for the returned
    // text, starting at the match's FirstIndex, a UTF-16 unit count (7 here) used as a byte
    // offset. The object itself has no copy between bytes 7 and 12, so it is still found at its
    // true offset, 12.
    int position = 0;
    EXPECT_EQ(re.MatchText(1, &position), HitObject(h));
    EXPECT_EQ(position, static_cast<int>(prefix.size()));
    EXPECT_EQ(re.SubmatchText(1, 1, &position), h.date);
    EXPECT_EQ(position, static_cast<int>(subject.find(h.date)));
    // The search starts 7 bytes in, so it meets the "0" of the date before the files value.
    EXPECT_EQ(re.SubmatchText(1, 2, &position), "0");
    EXPECT_EQ(position, static_cast<int>(subject.find("0")));
    // The first quoted "0" is the files value itself, which lies after the position returned.
    EXPECT_LT(position, static_cast<int>(subject.find("\"0\"")));
}

// A page as the service sends it, escapes and all, decoded and parsed as the worker does.
TEST(HitPatternTest, DecodedServiceReplyGivesEveryHit) {
    std::vector<Hit> hits;
    for (int n = 0; n < 2000; ++n) {
        hits.push_back(SampleHit(n));
    }
    RegexObject re;
    ASSERT_TRUE(re.Create(Text(kHitPattern), UnescapeUnicode(ReplyAsServed(hits))));
    // The groups return the decoded reply's text, so each expected hit is rewritten into the form
    // in which the served reply carries it.
    for (Hit& h : hits) {
        h = AsTheServiceLinksIt(h);
    }
    ExpectHits(re, hits);
}

TEST(HitPatternTest, ReadingEveryGroupOfALargeReply) {
    const std::vector<Hit> hits = SampleHits(512 * 1024);
    RegexObject re;
    // Every group of every match is read back through the object, over one long line.
    ASSERT_TRUE(re.Create(Text(kHitPattern), OneLineReply(hits)));
    ExpectHits(re, hits);
}

// The bounds are exercised directly on the engine so that both matchers are covered.
class BoundTest : public ::testing::TestWithParam<regex_detail::Pattern::Mode> {
  protected:
    std::unique_ptr<regex_detail::Pattern> Compile(const std::string& pattern,
                                                   const regex_detail::Bounds& bounds = {}) {
        auto compiled = regex_detail::Pattern::Compile(
            regex_detail::ToUnits(pattern), regex_detail::Settings{}, GetParam(), bounds);
        EXPECT_TRUE(compiled);
        if (compiled) {
            // Auto must pick the JIT and Interpreter must not, so each instantiation really covers
            // the matcher it is named for.
            EXPECT_EQ(compiled->UsesJit(), GetParam() == regex_detail::Pattern::Mode::Auto);
        }
        return compiled;
    }
};

// Units [begin, end) of `units`, back as code page 936 text (the tests' texts all round-trip).
std::string TextOf(const std::vector<std::uint16_t>& units, std::uint32_t begin,
                   std::uint32_t end) {
    // Start and End count UTF-16 units, so the slice is taken in units and only then encoded back
    // to bytes; begin and end must lie within units.
    std::u16string slice(units.begin() + begin, units.begin() + end);
    std::string out;
    Cp936Codec::Get().Encode(slice, out);
    return out;
}

TEST_P(BoundTest, RealisticRepliesNeverReachTheBound) {
    auto pattern = Compile(Text(kHitPattern));
    ASSERT_TRUE(pattern);
    const std::vector<Hit> hits = SampleHits(2600 * 1024);
    // Both layouts are tried: every hit on one line, and one hit per line.
    for (const std::string& reply : {OneLineReply(hits), LinePerHitReply(hits)}) {
        const auto list = pattern->Run(regex_detail::ToUnits(reply));
        ASSERT_TRUE(list);
        EXPECT_EQ(list->stretchesGivenUp, 0u);
        EXPECT_FALSE(list->stoppedAtBound);
        EXPECT_EQ(list->Count(), hits.size());
    }
}

// A hostile line costs its own hits at most: every hit before it and after it is found, with
// every group.
TEST_P(BoundTest, HostileLineKeepsEveryHitAroundIt) {
    auto pattern = Compile(Text(kHitPattern));
    ASSERT_TRUE(pattern);
    std::vector<Hit> before, after;
    for (int n = 0; n < 20; ++n) {
        before.push_back(SampleHit(100 + n));
        after.push_back(SampleHit(200 + n));
    }
    std::vector<Hit> expected = before;
    expected.insert(expected.end(), after.begin(), after.end());
    for (const HostileLine& hostile : HostileLines()) {
        SCOPED_TRACE(hostile.name);
        const std::string head = LinePerHitReply(before);
        const std::string subject = head + hostile.line + "\n" + LinePerHitReply(after);
        const std::vector<std::uint16_t> units = regex_detail::ToUnits(subject);
        // Start offsets are in units, so the hostile line's first unit is the unit length of
        // everything before it, not its byte length.
        const std::size_t hostileStart = regex_detail::ToUnits(head).size();
        const std::size_t hostileEnd = hostileStart + regex_detail::ToUnits(hostile.line).size();
        const auto list = pattern->Run(units);
        ASSERT_TRUE(list);
        EXPECT_FALSE(list->stoppedAtBound);
        // Only the hostile line itself may be given up.
        EXPECT_LE(list->stretchesGivenUp, 1u);
        std::vector<std::size_t> outside;
        for (std::size_t m = 0; m < list->Count(); ++m) {
            // A match counts as outside only if it starts before the hostile line or after the
            // line feed that ends it; one starting on that line feed counts as inside.
            if (list->Start(m, 0) < hostileStart || list->Start(m, 0) > hostileEnd) {
                outside.push_back(m);
            }
        }
        // The matches outside must be exactly the 40 sample hits, in reply order.
        ASSERT_EQ(outside.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::size_t m = outside[i];
            const Hit& h = expected[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(TextOf(units, list->Start(m, 0), list->End(m, 0)), HitObject(h));
            // Same group order as ReadHit's member array.
            const std::string* fields[] = {&h.date, &h.files, &h.magnet, &h.size, &h.title};
            for (int g = 1; g <= 5; ++g) {
                EXPECT_EQ(TextOf(units, list->Start(m, g), list->End(m, g)), *fields[g - 1]);
            }
        }
    }
}

TEST_P(BoundTest, ExplodingLineIsGivenUpAndMatchingGoesOn) {
    auto pattern = Compile("^(a|a)+$");
    ASSERT_TRUE(pattern);
    // Each "a" can be taken by either alternative, so on the line of 40 a's followed by "!" a
    // failing match has about 2^40 ways to try before $ fails. The lines "aa", "aaa" and "aaaa"
    // around it match at once.
    const std::string subject = "aa\naaa\n" + std::string(40, 'a') + "!\naaaa";
    const auto list = pattern->Run(regex_detail::ToUnits(subject));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->stretchesGivenUp, 1u);
    EXPECT_FALSE(list->stoppedAtBound);
    ASSERT_EQ(list->Count(), 3u);
    // "aaa" starts after "aa\n", at unit 3.
    EXPECT_EQ(list->Start(1, 0), 3u);
    // The last line, "aaaa", is the subject's final 4 units.
    EXPECT_EQ(list->Start(2, 0), subject.size() - 4);
}

// Lines given up spend the run's budget; once it is gone the run ends with what it has.
TEST_P(BoundTest, RunBudgetEndsTheRun) {
    regex_detail::Bounds bounds;
    bounds.stretch = 100'000;
    bounds.runBase = 300'000;
    // Ten exploding lines, each given up at the 100,000 stretch bound, would spend 1,000,000
    // against a run budget of 300,000. The run therefore ends before it reaches the final "aa" and
    // keeps only the match at 0.
    bounds.runPerUnit = 0;
    auto pattern = Compile("^(a|a)+$", bounds);
    ASSERT_TRUE(pattern);
    std::string subject = "aa\n";
    for (int n = 0; n < 10; ++n) {
        subject += std::string(40, 'a') + "!\n";
    }
    subject += "aa";
    const auto list = pattern->Run(regex_detail::ToUnits(subject));
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->stoppedAtBound);
    EXPECT_GE(list->stretchesGivenUp, 1u);
    ASSERT_EQ(list->Count(), 1u);
    EXPECT_EQ(list->Start(0, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Matchers, BoundTest,
                         ::testing::Values(regex_detail::Pattern::Mode::Auto,
                                           regex_detail::Pattern::Mode::Interpreter),
                         [](const auto& row) {
                             // Auto is labelled Jit because Compile checks that Auto really runs
                             // the JIT.
                             return row.param == regex_detail::Pattern::Mode::Auto
                                        ? std::string("Jit")
                                        : std::string("Interpreter");
                         });

TEST(HitPatternTest, BoundGivesUpOneLineThroughTheObject) {
    if (ScriptEngineRuns()) {
        GTEST_SKIP() << "the script engine's object has no such bound";
    }
    const Hit h = SampleHit(20);
    RegexObject re;
    ASSERT_TRUE(re.Create("^(a|a)+$", "aa\n" + std::string(40, 'a') + "!\naa"));
    // The exploding line is given up and yields no match, leaving the "aa" lines before and after
    // it.
    EXPECT_EQ(re.MatchCount(), 2);
    EXPECT_EQ(re.MatchText(1), "aa");
    EXPECT_EQ(re.MatchText(2), "aa");
    // The object stays usable.
    ASSERT_TRUE(re.Create(Text(kHitPattern), OneLineReply({h})));
    ExpectHits(re, {h});
}

}  // namespace
}  // namespace tovik
