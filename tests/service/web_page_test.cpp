// The browser's pages as text: escaping, the results page's links, and what a page may hold
// under its content policy. The browser test shows the same pages rendered.
#include <gtest/gtest.h>

#include <string>

#include "service/catalog.h"
#include "service/web_page.h"

namespace tovik::service {
namespace {

constexpr const char* kHash = "0123456789abcdef0123456789abcdef01234567";

std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(HtmlEscape, LeavesNoMarkupAndOnlyValidText) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain 1080p", "plain 1080p"},
        {"<img src=x onerror=\"a('b')\">", "&lt;img src=x onerror=&quot;a(&#39;b&#39;)&quot;&gt;"},
        {"A&amp;B", "A&amp;amp;B"},
        {"红楼梦 第1回", "红楼梦 第1回"},
        {"\xF0\x9F\x8E\xAC", "\xF0\x9F\x8E\xAC"},
        {"tab\there\nline", "tab\there\nline"},
        {std::string("nul\0x\x01\x1B\x7F", 8), "nul\uFFFDx\uFFFD\uFFFD\uFFFD"},
        {"cut \xE4\xB8", "cut \uFFFD\uFFFD"},
        {"\xC0\xAF overlong, \xED\xA0\x80 surrogate",
         "\uFFFD\uFFFD overlong, \uFFFD\uFFFD\uFFFD surrogate"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(EscapeHtml(in), out) << in;
    }
}

// Everything a hostile title or keyword could carry stays text; links are the page's own or
// magnet links; nothing needs inline script or style.
TEST(ResultsPage, HostileTitlesAndKeywordsStayText) {
    SearchPage hits;
    hits.hits.push_back(
        {"</td><script>document.title='pwned'</script>", 1024, "2024-01-02", 2, kHash});
    hits.hits.push_back(
        {"<img src=x onerror=\"document.title='pwned'\">", 2048, "2024-01-03", 1, kHash});
    hits.more = true;
    const std::string keyword = "\"><script>x</script> 红 &";
    const WebResults results{keyword, 2, &hits};
    const std::string html = StartPage({}, "127.0.0.1:1", &results);

    EXPECT_EQ(Count(html, "<script"), 1u);  // the page's own, loaded from its file
    EXPECT_NE(html.find("<script src=\"/web.js\" defer></script>"), std::string::npos);
    // The tags are the page's own: no image, style, or event handler attribute of any kind.
    for (auto at = html.find('<'); at != std::string::npos; at = html.find('<', at + 1)) {
        const auto tag = html.substr(at, html.find('>', at) - at);
        EXPECT_FALSE(tag.starts_with("<img") || tag.starts_with("<style") ||
                     tag.find(" on") != std::string::npos ||
                     tag.find("style=") != std::string::npos)
            << tag;
    }
    EXPECT_NE(html.find("&lt;/td&gt;&lt;script&gt;document.title=&#39;pwned&#39;&lt;/script&gt;"),
              std::string::npos);
    EXPECT_NE(html.find("value=\"&quot;&gt;&lt;script&gt;x&lt;/script&gt; 红 &amp;\""),
              std::string::npos);
    EXPECT_NE(html.find("<title>&quot;&gt;&lt;script&gt;x&lt;/script&gt; 红 &amp; — TovikBT"),
              std::string::npos);
    // Every href is the page's own or a magnet link with its '&' written as a reference.
    std::size_t links = 0;
    for (auto at = html.find("href=\""); at != std::string::npos;
         at = html.find("href=\"", at + 1)) {
        const auto value = html.substr(at + 6, html.find('"', at + 6) - at - 6);
        EXPECT_TRUE(value.starts_with("/") || value.starts_with("magnet:?xt=urn:btih:")) << value;
        EXPECT_EQ(value.find_first_of("<>\"' "), std::string::npos) << value;
        ++links;
    }
    EXPECT_EQ(links, 6u);  // style sheet, home, two magnets, previous, next
    EXPECT_NE(html.find("href=\"magnet:?xt=urn:btih:" + std::string(kHash) + "&amp;dn=%3C%2Ftd%3E"),
              std::string::npos);
}

TEST(ResultsPage, NumbersHitsAndLinksThePagesAround) {
    SearchPage hits;
    hits.hits.push_back({"Debian 12", 1 << 20, "2024-06-01", 3, kHash});
    hits.more = true;
    const WebResults second{"debian 红", 2, &hits};
    const std::string html = StartPage({}, "x", &second);
    EXPECT_NE(html.find("<ol class=\"hits\" start=\"21\">"), std::string::npos);
    EXPECT_NE(html.find("<a rel=\"prev\" href=\"/?q=debian%20%E7%BA%A2\">"), std::string::npos);
    EXPECT_NE(html.find("<a rel=\"next\" href=\"/?q=debian%20%E7%BA%A2&amp;page=3\">"),
              std::string::npos);
    EXPECT_NE(html.find("1.0 MB"), std::string::npos);
    EXPECT_NE(html.find("2024-06-01"), std::string::npos);

    hits.more = false;
    const WebResults first{"debian", 1, &hits};
    const std::string only = StartPage({}, "x", &first);
    EXPECT_EQ(only.find("rel=\"prev\""), std::string::npos);
    EXPECT_EQ(only.find("rel=\"next\""), std::string::npos);

    // Past the end: said so, and "previous" goes back to the first page, not one step.
    const SearchPage none;
    const WebResults past{"debian", 500, &none};
    const std::string empty = StartPage({}, "x", &past);
    EXPECT_EQ(empty.find("<ol class=\"hits\""), std::string::npos);
    EXPECT_NE(empty.find("class=\"empty\""), std::string::npos);
    EXPECT_NE(empty.find("<a rel=\"prev\" href=\"/?q=debian\">"), std::string::npos);
    const WebResults nothing{"debian", 1, &none};
    EXPECT_NE(StartPage({}, "x", &nothing).find("没有找到结果"), std::string::npos);
}

TEST(StartPage, WithoutASearchDescribesTheIndexAndOffersTheBox) {
    const std::string html = StartPage({1234, "2025-01-31"}, "127.0.0.1:18089");
    EXPECT_NE(html.find("<html lang=\"zh-CN\">"), std::string::npos);
    EXPECT_NE(html.find("<b>1234</b>"), std::string::npos);
    EXPECT_NE(html.find("2025-01-31"), std::string::npos);
    EXPECT_NE(html.find("<input type=\"search\" name=\"q\" value=\"\""), std::string::npos);
    EXPECT_NE(html.find("name=\"viewport\""), std::string::npos);
    EXPECT_EQ(Count(html, "<style"), 0u);
    EXPECT_EQ(Count(html, "<script"), 1u);
}

}  // namespace
}  // namespace tovik::service
