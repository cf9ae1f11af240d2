// What a pattern matches is the same under both matchers, the JIT and the interpreter: case-
// insensitive Greek, Cyrillic and full-width letters whether or not the pattern is compiled for
// code units, and the patterns Debian 12's PCRE2 JIT gets wrong on its own.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "pcre2_pattern.h"
#include "replies.h"
#include "wide_subject.h"

namespace tovik {
namespace {

using regex_detail::Pattern;

// Code page 936 letters.
const Text kSigmaUpper = "\xA6\xB2", kSigmaLower = "\xA6\xD2";  // Σ σ
const Text kDeUpper = "\xA7\xA5", kDeLower = "\xA7\xD5";        // Д д
const Text kZheUpper = "\xA7\xA8";                              // Ж
const Text kWideAUpper = "\xA3\xC1", kWideALower = "\xA3\xE1";  // Ａ ａ

struct MeaningCase {
    const char* name;
    Text pattern, subject;
    bool ignoreCase;
    std::vector<Text> matches;
};

void PrintTo(const MeaningCase& c, std::ostream* os) {
    *os << c.name;
}

class MeaningTest : public ::testing::TestWithParam<std::tuple<MeaningCase, Pattern::Mode>> {};

TEST_P(MeaningTest, SameMatchesInBothMatchers) {
    const auto& [c, mode] = GetParam();
    regex_detail::Settings settings;
    settings.ignoreCase = c.ignoreCase;
    const auto pattern = Pattern::Compile(regex_detail::ToUnits(c.pattern), settings, mode);
    ASSERT_TRUE(pattern);
    ASSERT_EQ(pattern->UsesJit(), mode == Pattern::Mode::Auto);
    const std::vector<std::uint16_t> subject = regex_detail::ToUnits(c.subject);
    const auto list = pattern->Run(subject);
    ASSERT_TRUE(list);
    std::vector<std::vector<std::uint16_t>> got, want;
    for (std::size_t m = 0; m < list->Count(); ++m) {
        got.emplace_back(subject.begin() + list->Start(m, 0), subject.begin() + list->End(m, 0));
    }
    for (const Text& match : c.matches) {
        want.push_back(regex_detail::ToUnits(match));
    }
    EXPECT_EQ(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Matchers, MeaningTest,
    ::testing::Combine(
        ::testing::Values(
            // The JIT of PCRE2 10.42 alone finds nothing in "A", or only the later match.
            MeaningCase{"JitFaultCaseless", "(a|)b*A", "A", true, {"A"}},
            MeaningCase{"JitFaultNonCapturing", "(?:a|)b*A", "xA bA", true, {"A", "bA"}},
            MeaningCase{"JitFaultCaseSensitive", "(1|)b*1", "1 b1", false, {"1", "b1"}},
            MeaningCase{"AlternativesOfOtherLengths", "(ab|a)c*b", "ab acb", true, {"ab", "acb"}},
            // Letters outside ASCII fold with their other case.
            MeaningCase{
                "Greek", kSigmaLower, kSigmaUpper + kSigmaLower, true, {kSigmaUpper, kSigmaLower}},
            MeaningCase{
                "Cyrillic", kDeUpper + "+", kDeLower + kDeUpper + "x", true, {kDeLower + kDeUpper}},
            MeaningCase{"CyrillicRange",
                        "[\xA7\xD1-\xA7\xF1]+",
                        kDeUpper + kZheUpper,
                        true,
                        {kDeUpper + kZheUpper}},  // [а-я] over ДЖ
            MeaningCase{"FullWidth",
                        kWideALower,
                        kWideAUpper + "a" + kWideALower,
                        true,
                        {kWideAUpper, kWideALower}},
            MeaningCase{"FullWidthCaseSensitive",
                        kWideALower,
                        kWideAUpper + kWideALower,
                        false,
                        {kWideALower}},
            MeaningCase{"EscapedGreek", "\\u03c3", kSigmaUpper, true, {kSigmaUpper}},
            // An ASCII pattern over such letters: a back reference folds them too.
            MeaningCase{"BackReferenceFolds",
                        "(.)\\1",
                        kSigmaUpper + kSigmaLower,
                        true,
                        {kSigmaUpper + kSigmaLower}},
            MeaningCase{"AsciiLettersStayAscii", "k+s", "K\xA3\xCBs ks", true, {"ks"}},
            MeaningCase{"DotTakesAnyLetter",
                        "a.b",
                        "a" + kSigmaUpper + "b",
                        true,
                        {"a" + kSigmaUpper + "b"}}),
        ::testing::Values(Pattern::Mode::Auto, Pattern::Mode::Interpreter)),
    [](const auto& row) {
        return std::string(std::get<0>(row.param).name) +
               (std::get<1>(row.param) == Pattern::Mode::Auto ? "Jit" : "Interpreter");
    });

// The hit pattern is matched by code unit, which the JIT runs about 2.5 times as fast; a pattern
// whose meaning needs UTF keeps it.
TEST(MeaningTest, HitPatternMatchesCodeUnits) {
    const regex_detail::Settings settings;
    EXPECT_TRUE(
        Pattern::Compile(regex_detail::ToUnits(Text(kHitPattern)), settings)->UsesCodeUnits());
    EXPECT_FALSE(Pattern::Compile(regex_detail::ToUnits(kSigmaLower), settings)->UsesCodeUnits());
    EXPECT_FALSE(Pattern::Compile(regex_detail::ToUnits("(a)\\1"), settings)->UsesCodeUnits());
    EXPECT_FALSE(Pattern::Compile(regex_detail::ToUnits("\\xe9"), settings)->UsesCodeUnits());
    EXPECT_TRUE(
        Pattern::Compile(regex_detail::ToUnits("\\x41\\u0042\\x"), settings)->UsesCodeUnits());
}

}  // namespace
}  // namespace tovik
