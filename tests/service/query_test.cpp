// The query built from a keyword: which phrases, which terms may be word beginnings, and when a
// keyword looks for punctuation instead; the same keywords make the same cache key.
#include <gtest/gtest.h>

#include "service/query.h"

namespace tovik::service {
namespace {

// A phrase written as its terms, "*" after those tried as word beginnings.
std::vector<std::string> Written(const Query& query) {
    std::vector<std::string> out;
    for (const auto& phrase : query.phrases) {
        std::string text;
        for (const auto& term : phrase) {
            text += (text.empty() ? "" : " ") + term.text + (term.beginning ? "*" : "");
        }
        out.push_back(text);
    }
    return out;
}

TEST(QueryOf, PhrasesTermsAndBeginnings) {
    const struct {
        const char* keyword;
        std::vector<std::string> phrases;
        bool marks;
    } cases[] = {
        {"红楼梦", {"红 楼 梦"}, false},  // every CJK character a term, never a beginning
        {"debian 12", {"debian*", "12*"}, false},
        {"Ubuntu-22.04", {"ubuntu* 22* 04*"}, false},   // punctuation inside a part separates
        {"ＦＵＬＬ　Café", {"full*", "cafe*"}, false},  // widths, accents, the ideographic space
        {"mp3 评书", {"mp3*", "评 书"}, false},
        {"a OR b", {"a*", "or*", "b*"}, false},  // index syntax is text
        {"\"x\" NEAR y*", {"x*", "near*", "y*"}, false},
        {"a b c d e f g h i j", {"a*", "b*", "c*", "d*", "e*", "f*", "g*", "h*", "i", "j"}, false},
        {"...",
         {"\xC2\xA7"
          "2e \xC2\xA7"
          "2e \xC2\xA7"
          "2e",
          "\xC2\xA7"
          "2e\xC2\xA7"
          "2e"},
         true},
        {"- &",
         {"\xC2\xA7"
          "2d",
          "\xC2\xA7"
          "26"},
         true},
        {"\"",
         {"\xC2\xA7"
          "22"},
         true},
    };
    for (const auto& c : cases) {
        const auto query = QueryOf(c.keyword);
        ASSERT_TRUE(query) << c.keyword;
        EXPECT_EQ(Written(*query), c.phrases) << c.keyword;
        EXPECT_EQ(query->marks, c.marks) << c.keyword;
    }
}

TEST(QueryOf, NothingToLookFor) {
    for (const char* keyword : {"", " ", "\xE3\x80\x80", "\t\r\n"}) {
        EXPECT_FALSE(QueryOf(keyword)) << keyword;
    }
}

TEST(QueryOf, KeysTellQueriesApart) {
    const auto key = [](const char* keyword) { return QueryOf(keyword)->key; };
    EXPECT_EQ(key("Debian  12"), key("debian 12"));
    EXPECT_EQ(key("ＤＥＢＩＡＮ"), key("debian"));
    EXPECT_NE(key("debian 12"), key("debian12"));
    EXPECT_NE(key("ab"), key("a b"));
    EXPECT_NE(key("红楼"), key("红 楼"));
    EXPECT_NE(key("-"), key("--"));
}

}  // namespace
}  // namespace tovik::service
