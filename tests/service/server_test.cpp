// The service over loopback HTTP: replies to the tool's requests, malformed and oversized
// requests, the start-up page, and many clients at once.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "service/catalog.h"
#include "service/index.h"
#include "service/server.h"

namespace tovik::service {
namespace {

// Every test in this suite reads one shared Index, built once from a generated catalog of 600
// entries. Each test gets its own Server on a fresh port. Several checks depend on that count: the
// start page must show "<b>600</b>", and searches for 红, linux or 1080p must find hits. A test
// that imported into index_ would change what every later test sees.
class ServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        index_ = std::make_unique<Index>();
        std::ostringstream catalog;
        GenerateCatalog(catalog, 600, 5);
        // The string from catalog.str() lives until the end of this full expression, so the view
        // is valid for the whole Import call.
        index_->Import(std::string_view(catalog.str()));
    }
    // Resetting here, after the last test, keeps the index alive for as long as any test's server
    // may use it.
    static void TearDownTestSuite() { index_.reset(); }
    void SetUp() override {
        // Port 0 lets the system choose a free port, and Start reports the port it chose. An empty
        // result means binding failed and the test stops here.
        server_ = std::make_unique<Server>(*index_);
        const auto port = server_->Start("127.0.0.1", 0);
        ASSERT_TRUE(port);
        port_ = *port;
    }
    void TearDown() override { server_->Stop(); }

    // Each call opens a new client, so every Post uses its own connection. The content type is the
    // form encoding that the tool's request uses.
    httplib::Result Post(const std::string& body) {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(30, 0);
        return client.Post("/search", body, "application/x-www-form-urlencoded");
    }

    // Counts, per client, the requests `ask` found wrong: `clients` threads with a connection
    // each (every other one kept alive), `rounds` requests each.
    std::vector<int> MismatchesFromClients(
        int clients, int rounds, const std::function<bool(httplib::Client&, int, int)>& ask) {
        // Each slot is written only by the thread with that index, so the counters need no lock.
        std::vector<int> mismatches(static_cast<std::size_t>(clients), 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < clients; ++t) {
            // The thread captures t by value and everything else by reference. Those references
            // stay valid because every thread is joined before this function returns.
            threads.emplace_back([&, t] {
                httplib::Client client("127.0.0.1", port_);
                // Even-numbered clients reuse one connection across their rounds, and odd-numbered
                // ones reconnect for each request. Both connection paths are therefore exercised
                // at the same time.
                client.set_keep_alive(t % 2 == 0);
                client.set_read_timeout(60, 0);
                for (int i = 0; i < rounds; ++i) {
                    if (!ask(client, t, i)) {
                        ++mismatches[static_cast<std::size_t>(t)];
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        return mismatches;
    }

    inline static std::unique_ptr<Index> index_;
    std::unique_ptr<Server> server_;
    int port_ = 0;
};

// The tool's decoder drops a whole page on a line break and reads only ASCII escapes.
void ExpectOneAsciiLine(const std::string& body) {
    // A byte passes only if it is 0x20 to 0x7E. Tabs, line breaks and every byte of a multi-byte
    // UTF-8 sequence fail, whether char is signed or not. The ASSERT returns only from this
    // helper, so the calling test goes on to its next check.
    for (const char c : body) {
        ASSERT_TRUE(c >= 0x20 && c < 0x7F) << "byte " << static_cast<int>(c) << " in " << body;
    }
}

// Each hit is counted by the opening of its object, so this relies on "date" being the first key
// of every hit. Searching again from at + 1 moves past the match just found.
std::size_t HitCount(const std::string& body) {
    std::size_t count = 0;
    for (auto at = body.find("{\"date\": \""); at != std::string::npos;
         at = body.find("{\"date\": \"", at + 1)) {
        ++count;
    }
    return count;
}

TEST_F(ServerTest, AnswersTheToolsRequest) {
    const auto res = Post("target=&currentPage=1");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    ExpectOneAsciiLine(res->body);
    // A page holds 20 hits. The 600-entry index has more than one page, so "more" must be true.
    EXPECT_EQ(HitCount(res->body), 20u);
    EXPECT_NE(res->body.find("\"more\": true"), std::string::npos);

    const auto cjk = Post("target=%E7%BA%A2&currentPage=1");  // 红
    ASSERT_TRUE(cjk);
    ExpectOneAsciiLine(cjk->body);
    EXPECT_GT(HitCount(cjk->body), 0u);
    EXPECT_NE(cjk->body.find("\\u7ea2"), std::string::npos);

    const auto past = Post("target=&currentPage=1000");
    ASSERT_TRUE(past);
    EXPECT_EQ(past->status, 200);
    // A page past the end is not an error: the reply is 200, echoes the page asked for and lists
    // no hits.
    EXPECT_EQ(past->body, "{\"page\": 1000, \"more\": false, \"hits\": []}");
}

TEST_F(ServerTest, MalformedRequestsGetNoHitsAndTheServiceCarriesOn) {
    // Worked limits: a keyword of 1024 ASCII bytes gets 200, and 1025 gets 400. A truncated UTF-8
    // sequence (%E4%B8), bytes that are not UTF-8 (%FF%FE) and a bad escape (%zz) get 400, while
    // %00 is accepted. A page number that is zero, negative or not a number gets 400, but an
    // overlong run of digits gets 200. Bodies of one mebibyte get 413 whether well formed or not.
    const std::pair<std::string, int> cases[] = {
        {"", 400},
        {"currentPage=1", 400},
        {"target=abc", 400},
        {"target=abc&currentPage=x", 400},
        {"target=abc&currentPage=-1", 400},
        {"target=abc&currentPage=0", 400},
        {"target=abc&currentPage=99999999999999999999999999", 200},
        {"target=%E4%B8&currentPage=1", 400},
        {"target=%FF%FE&currentPage=1", 400},
        {"target=%zz&currentPage=1", 400},
        {"target=%00&currentPage=1", 200},
        {"target=" + std::string(1024, 'a') + "&currentPage=1", 200},  // the longest keyword
        {"target=" + std::string(1025, 'a') + "&currentPage=1", 400},
        {"target=" + std::string(3000, 'a') + "&currentPage=1", 400},
        {"target=%22%29%28*%3A-NOT%20NEAR%28&currentPage=1", 200},
        {std::string(1 << 20, 'x'), 413},
        {"target=" + std::string(1 << 20, 'a') + "&currentPage=1", 413},
    };
    for (const auto& [body, status] : cases) {
        const auto res = Post(body);
        ASSERT_TRUE(res) << body.substr(0, 60);
        EXPECT_EQ(res->status, status) << body.substr(0, 60);
        // Refusals must also be one ASCII line, since the tool reads error replies through the
        // same decoder.
        ExpectOneAsciiLine(res->body);
        EXPECT_EQ(HitCount(res->body), 0u) << body.substr(0, 60);
    }
    // Still serving normally afterwards.
    const auto res = Post("target=linux&currentPage=1");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_GT(HitCount(res->body), 0u);
}

TEST_F(ServerTest, StartPageDescribesTheIndex) {
    httplib::Client client("127.0.0.1", port_);
    const auto res = client.Get("/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // 600 is the count imported in SetUpTestSuite.
    EXPECT_NE(res->body.find("<b>600</b>"), std::string::npos);
    EXPECT_NE(res->body.find(index_->Stats().newestDate), std::string::npos);
    EXPECT_EQ(res->body.find("http://"), std::string::npos);  // nothing loaded from elsewhere
    EXPECT_EQ(res->body.find("https://"), std::string::npos);

    const auto get = client.Get("/search");
    ASSERT_TRUE(get);
    // Search is POST only, so a GET there is 405, while an unknown path is 404.
    EXPECT_EQ(get->status, 405);
    EXPECT_EQ(client.Get("/nothing")->status, 404);
}

// The magnet links of a reply in order: from the tool's reply (where '%' arrives as \u0025) or
// from the hrefs of a results page (where '&' is &amp;).
std::vector<std::string> Magnets(const std::string& body, bool html) {
    // After a match, at + start.size() - 7 steps back over the seven characters of "magnet:", so
    // the extracted link keeps its scheme. The link ends at the next quote.
    const std::string start = html ? "href=\"magnet:" : "\"magnet\": \"magnet:";
    std::vector<std::string> links;
    for (auto at = body.find(start); at != std::string::npos; at = body.find(start, at + 1)) {
        const auto from = at + start.size() - 7;
        std::string link = body.substr(from, body.find('"', from) - from);
        const std::string escape = html ? "&amp;" : "\\u0025";
        // The replacement is shorter than the escape, and p then moves past it, so a '%' or '&'
        // just written is never matched again.
        for (std::size_t p = 0; (p = link.find(escape, p)) != std::string::npos; ++p) {
            link.replace(p, escape.size(), html ? "&" : "%");
        }
        links.push_back(link);
    }
    return links;
}

// These three headers are expected on every browser-facing reply: the start page, its script and
// its stylesheet.
void ExpectBrowserHeaders(const httplib::Result& res) {
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"),
              "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'");
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(res->get_header_value("Referrer-Policy"), "no-referrer");
}

// GET /?q= shows what POST /search answers, and refuses what it refuses.
TEST_F(ServerTest, StartPageSearchesLikeTheTool) {
    httplib::Client client("127.0.0.1", port_);
    const std::pair<std::string, std::string> searches[] = {
        {"%E7%BA%A2", "1"},
        {"%E7%BA%A2", "2"},
        {"1080p", "1"},
        {"linux%20iso", "1"},
        {"", "3"},
        {"mp3", "1"},
        {"-", "1"},
        {"no-such-thing", "1"},
        {"%E4%B8", "1"},
        {"a", "0"},
        {"a", "x"},
        {"%zz", "1"},
        {"%00", "1"},
        {"a", "99999999999999999999"},
        {std::string(1025, 'a'), "1"},
    };
    for (const auto& [keyword, page] : searches) {
        // The keyword goes into both URLs exactly as written, already percent-encoded, so both
        // routes decode the same bytes.
        const auto tool = Post("target=" + keyword + "&currentPage=" + page);
        const auto web = client.Get("/?q=" + keyword + "&page=" + page);
        ASSERT_TRUE(tool && web) << keyword;
        EXPECT_EQ(web->status, tool->status) << keyword << " page " << page;
        EXPECT_EQ(web->get_header_value("Content-Type"), "text/html; charset=utf-8");
        ExpectBrowserHeaders(web);
        // Both routes must list the same links in the same order. A refused request must yield no
        // links on either side.
        EXPECT_EQ(Magnets(web->body, true), Magnets(tool->body, false)) << keyword << " " << page;
        if (tool->status == 200) {
            EXPECT_EQ(Magnets(web->body, true).size(), HitCount(tool->body));
        } else {
            EXPECT_NE(web->body.find("class=\"refused\""), std::string::npos) << keyword;
        }
    }
    // With no page given, the page defaults to 1, so an empty query lists the 20 newest entries.
    EXPECT_EQ(Magnets(client.Get("/?q=")->body, true).size(), 20u);  // the newest, page 1
    EXPECT_EQ(Magnets(client.Get("/?q=%E7%BA%A2")->body, true),
              Magnets(Post("target=%E7%BA%A2&currentPage=1")->body, false));

    // HEAD gets the same status as GET, with an empty body.
    const auto head = client.Head("/?q=1080p");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_TRUE(head->body.empty());
    // Bounded by the HTTP layer like any request.
    EXPECT_EQ(client.Get("/?q=" + std::string(9000, 'a'))->status, 414);
}

TEST_F(ServerTest, ServesThePagesOwnFiles) {
    httplib::Client client("127.0.0.1", port_);
    const std::pair<const char*, const char*> files[] = {
        {"/web.js", "text/javascript; charset=utf-8"},
        {"/web.css", "text/css; charset=utf-8"},
    };
    for (const auto& [path, type] : files) {
        const auto res = client.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), type);
        EXPECT_FALSE(res->body.empty());
        ExpectBrowserHeaders(res);
        // These files answer only GET, so a POST gets 405.
        EXPECT_EQ(client.Post(path, "", "text/plain")->status, 405);
    }
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    ExpectBrowserHeaders(page);
    // Only exact names are served, so a near miss gets 404.
    EXPECT_EQ(client.Get("/web.jsx")->status, 404);
}

TEST_F(ServerTest, ConcurrentClientsGetTheSameAnswersAsOne) {
    const std::vector<std::string> bodies = {
        "target=&currentPage=1",      "target=&currentPage=3",
        "target=1080p&currentPage=1", "target=%E7%BA%A2&currentPage=2",
        "target=mp3&currentPage=1",   "target=%E4%B8%89%E5%9B%BD&currentPage=1",
        "target=-&currentPage=1",     "target=linux%20iso&currentPage=1",
    };
    // The expected replies are fetched one at a time before any concurrency, so a mismatch can
    // only come from requests overlapping.
    std::vector<std::string> expected;
    for (const auto& body : bodies) {
        const auto res = Post(body);
        ASSERT_TRUE(res);
        expected.push_back(res->body);
    }
    const auto mismatches =
        MismatchesFromClients(6, 15, [&](httplib::Client& client, int t, int i) {
            // Setting which to (t + i) mod 8 makes every client cycle through all eight bodies
            // from a different start. For example, client 3 sends body 3 first and then bodies 4,
            // 5 and so on.
            const std::size_t which = static_cast<std::size_t>(t + i) % bodies.size();
            const auto res =
                client.Post("/search", bodies[which], "application/x-www-form-urlencoded");
            // A failed transport (empty result) also counts as a mismatch.
            return res && res->status == 200 && res->body == expected[which];
        });
    EXPECT_EQ(mismatches, std::vector<int>(6, 0));
}

// Start-page loads and searches at once from many clients, kept-alive and not: every route is
// safe under any mix of concurrent requests.
TEST_F(ServerTest, StartPageAndSearchesFromManyClientsAtOnce) {
    const std::vector<std::string> bodies = {
        "target=&currentPage=2",
        "target=%E7%BA%A2&currentPage=1",
        "target=linux&currentPage=1",
    };
    std::vector<std::string> expected;
    for (const auto& body : bodies) {
        const auto res = Post(body);
        ASSERT_TRUE(res);
        expected.push_back(res->body);
    }
    httplib::Client one("127.0.0.1", port_);
    const auto page = one.Get("/");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200);

    // 12 clients on the start page, 4 searching.
    const auto mismatches =
        MismatchesFromClients(16, 20, [&](httplib::Client& client, int t, int i) {
            const std::size_t which = static_cast<std::size_t>(t + i) % bodies.size();
            const auto res =
                t < 12 ? client.Get("/")
                       : client.Post("/search", bodies[which], "application/x-www-form-urlencoded");
            // The start page is compared byte for byte with the single fetch, so its content must
            // not vary between requests. Searching client 12 sends body 12 mod 3 = 0 first.
            return res && res->status == 200 &&
                   res->body == (t < 12 ? page->body : expected[which]);
        });
    EXPECT_EQ(mismatches, std::vector<int>(16, 0));
}

TEST(ServerLifecycle, StopsPromptlyAndRefusesATakenPort) {
    Index index;
    Server first(index);
    const auto port = first.Start("127.0.0.1", 0);
    ASSERT_TRUE(port);
    Server second(index);
    // The port is still held by first, so a second Start on it must fail rather than share it.
    EXPECT_FALSE(second.Start("127.0.0.1", *port));
    first.Stop();
    // A second Stop must be harmless.
    first.Stop();  // idempotent
}

}  // namespace
}  // namespace tovik::service
