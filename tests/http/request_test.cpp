// HttpRequest against loopback servers of the test's own: the request bytes on the wire, the
// header completion, bodies, cookies, redirects, the proxy, and every way a request can fail.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>

#include "http/http.h"
#include "loopback.h"
#include "test_server.h"

namespace tovik {
namespace {

using testing::ClosedPort;
using testing::OkReply;
using testing::ScriptedReply;
using testing::TestServer;
using Then = ScriptedReply::Then;

std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

std::string BodyOf(const std::string& request) {
    return request.substr(request.find("\r\n\r\n") + 4);
}

// Header lines of a recorded request, without the transport's own Host, Content-Length and
// proxy connection lines.
std::vector<std::string> CallerVisibleHeaders(const std::string& request) {
    std::vector<std::string> lines;
    const std::size_t end = request.find("\r\n\r\n");
    std::size_t at = request.find("\r\n") + 2;
    while (at < end + 2) {
        const std::size_t next = request.find("\r\n", at);
        const std::string line = request.substr(at, next - at);
        if (!line.starts_with("Host: ") && !line.starts_with("Content-Length: ") &&
            !line.starts_with("Proxy-Connection: ")) {
            lines.push_back(line);
        }
        at = next + 2;
    }
    return lines;
}

bool HasHeaderLine(const std::string& request, const std::string& line) {
    return request.find("\r\n" + line + "\r\n") < request.find("\r\n\r\n") + 2;
}

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    _putenv_s(name, value.c_str());
#else
    ::setenv(name, value.c_str(), 1);
#endif
}

void UnsetVariable(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

// The Windows build stands on the platform's own transport, run under Wine by the tests. Where it
// settles a case its own way (the caller's odd header lines merged by name, the path
// canonicalized, a 307 repeated without its body, a redirect loop never given up) the case is
// left out there.
#ifdef _WIN32
constexpr bool kPlatformTransport = true;
#else
constexpr bool kPlatformTransport = false;
#endif

Text AsText(const Bytes& bytes) {
    return Text(bytes.begin(), bytes.end());
}

class HttpRequestTest : public ::testing::Test {
  protected:
    void SetUp() override { server_.emplace(); }
    void TearDown() override { server_.reset(); }
    TestServer& server() { return *server_; }
    // Stalls end the request after about a second instead of a minute, and a request that the
    // platform's transport cannot break off ends after a few seconds in all.
    static constexpr HttpTimeouts kShortTimeouts{std::chrono::seconds(5), std::chrono::seconds(1),
                                                 std::chrono::seconds(5)};

  private:
    std::optional<TestServer> server_;
};

TEST_F(HttpRequestTest, SearchCallOnTheWire) {
    const Text url = server().Url("/search");
    const Text body = "target=%E7%A3%81%E5%8A%9B&currentPage=1";
    server().Always(OkReply("{\"title\":\"\\u78c1\"}"));

    const Bytes reply = HttpRequest(url, {.method = 1, .bodyText = body});

    EXPECT_EQ(AsText(reply), "{\"title\":\"\\u78c1\"}");
    const auto requests = server().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0],
              "POST /search HTTP/1.1\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(server().Port()) +
                  "\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) +
                  "\r\n"
                  "User-Agent: " +
                  std::string(DefaultUserAgent) +
                  "\r\n"
                  "Referer: " +
                  url +
                  "\r\n"
                  "Accept: */*\r\n"
                  "Accept-Language: zh-cn\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\n"
                  "\r\n" +
                  body);
}

TEST_F(HttpRequestTest, MethodDecidesVerbAndBody) {
    struct Case {
        const char* name;
        int method;
        Text bodyText;
        Bytes bodyBytes;
        std::string requestLine;
        std::optional<std::string> body;  // nullopt: no body and no Content-Length
    };
    const Case cases[] = {
        {"GET ignores a text body", 0, "t=1", {}, "GET /m HTTP/1.1", std::nullopt},
        {"GET ignores a byte body", 0, "", {'b'}, "GET /m HTTP/1.1", std::nullopt},
        {"empty POST", 1, "", {}, "POST /m HTTP/1.1", ""},
        {"POST text body", 1, "t=1&u=2", {}, "POST /m HTTP/1.1", "t=1&u=2"},
        {"bytes preferred, zero byte kept",
         1,
         "text",
         {'a', 0, 'b'},
         "POST /m HTTP/1.1",
         std::string("a\0b", 3)},
        {"method 2 is GET with body", 2, "t=1", {}, "GET /m HTTP/1.1", "t=1"},
        {"negative method is GET with body", -1, "", {'x'}, "GET /m HTTP/1.1", "x"},
        {"large POST",
         1,
         Text(2 * 1024 * 1024, 'x'),
         {},
         "POST /m HTTP/1.1",
         std::string(2 * 1024 * 1024, 'x')},
    };
    for (const Case& c : cases) {
        const std::size_t before = server().Requests().size();
        HttpRequest(server().Url("/m"),
                    {.method = c.method, .bodyText = c.bodyText, .bodyBytes = c.bodyBytes});
        const auto requests = server().Requests();
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        const std::string& request = requests.back();
        EXPECT_EQ(RequestLine(request), c.requestLine) << c.name;
        // No "Expect: 100-continue" or other line of the transport's own choosing.
        EXPECT_EQ(CallerVisibleHeaders(request).size(), 5u) << c.name;
        if (c.body) {
            EXPECT_TRUE(HasHeaderLine(request, "Content-Length: " + std::to_string(c.body->size())))
                << c.name;
            EXPECT_EQ(BodyOf(request), *c.body) << c.name;
        } else {
            EXPECT_EQ(request.find("Content-Length"), std::string::npos) << c.name;
            EXPECT_EQ(BodyOf(request), "") << c.name;
        }
    }
}

TEST_F(HttpRequestTest, HeaderCompletion) {
    const Text url = server().Url("/h");
    const std::string ua = "User-Agent: " + std::string(DefaultUserAgent);
    const std::string referer = "Referer: " + url;
    const std::string accept = "Accept: */*";
    const std::string language = "Accept-Language: zh-cn";
    const std::string form = "Content-Type: application/x-www-form-urlencoded";
    struct Case {
        const char* name;
        Text extraHeaders;
        std::optional<Text> cookies;
        std::vector<std::string> expected;
    };
    // The platform's transport merges the caller's lines with its own by name.
    const std::vector<std::string> mergedByName = {
        "lower-case referer does not count", "agent in any case, trimmed", "agent on the last line",
        "blank agent sends none", "cookies after the caller's own Cookie line"};
    const Case cases[] = {
        {"defaults only", "", std::nullopt, {ua, referer, accept, language, form}},
        {"lower-case referer does not count",
         "referer: mine",
         std::nullopt,
         {ua, "referer: mine", referer, accept, language, form}},
        {"caller's Referer kept",
         "Referer: http://elsewhere/",
         std::nullopt,
         {ua, "Referer: http://elsewhere/", accept, language, form}},
        {"Accept: inside another name counts",
         "X-Accept: 1",
         std::nullopt,
         {ua, "X-Accept: 1", referer, language, form}},
        {"caller's own types",
         "Content-Type: text/plain\r\nAccept: text/html",
         std::nullopt,
         {ua, "Content-Type: text/plain", "Accept: text/html", referer, language}},
        {"trailing line break sends no empty line",
         "X-A: 1\r\n",
         std::nullopt,
         {ua, "X-A: 1", referer, accept, language, form}},
        {"caller's agent, sent once",
         "User-Agent: Foo/1.0",
         std::nullopt,
         {"User-Agent: Foo/1.0", referer, accept, language, form}},
        {"agent in any case, trimmed",
         "user-agent:  Bar  \r\nX-A: 1",
         std::nullopt,
         {"User-Agent: Bar", "X-A: 1", referer, accept, language, form}},
        {"agent on the last line",
         "X-A: 1\r\nUser-Agent: Last",
         std::nullopt,
         {"User-Agent: Last", "X-A: 1", referer, accept, language, form}},
        {"blank agent sends none",
         "User-Agent: \r\nX-A: 1",
         std::nullopt,
         {"X-A: 1", referer, accept, language, form}},
        {"cookies last", "", "a=1; b=2", {ua, referer, accept, language, form, "Cookie: a=1; b=2"}},
        {"cookies after the caller's own Cookie line",
         "Cookie: x=9",
         "a=1",
         {ua, "Cookie: x=9", referer, accept, language, form, "Cookie: a=1"}},
        {"empty cookies send no Cookie line", "", "", {ua, referer, accept, language, form}},
        {"encoding only when asked",
         "Accept-Encoding: gzip",
         std::nullopt,
         {ua, "Accept-Encoding: gzip", referer, accept, language, form}},
    };
    for (const Case& c : cases) {
        if (kPlatformTransport &&
            std::find(mergedByName.begin(), mergedByName.end(), c.name) != mergedByName.end()) {
            continue;
        }
        Text cookies = c.cookies.value_or("");
        const std::size_t before = server().Requests().size();
        HttpRequest(url,
                    {.cookies = c.cookies ? &cookies : nullptr, .extraHeaders = c.extraHeaders});
        const auto requests = server().Requests();
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        EXPECT_EQ(CallerVisibleHeaders(requests.back()), c.expected) << c.name;
    }
}

TEST_F(HttpRequestTest, PathGoesOutAsWritten) {
    const std::string port = std::to_string(server().Port());
    struct Case {
        const char* name;
        Text url;
        std::string requestLine;
        bool canonicalized = false;  // the platform's transport rewrites this path
    };
    const Case cases[] = {
        {"query, fragment, blanks and GBK unchanged",
         "http://127.0.0.1:" + port + "/S earch?Q=%zz&k=\xB4\xC5#frag",
         "GET /S earch?Q=%zz&k=\xB4\xC5#frag HTTP/1.1", true},
        {"capital scheme and path case", "HTTP://127.0.0.1:" + port + "/UP/Case",
         "GET /UP/Case HTTP/1.1"},
        {"dot segments kept", "http://127.0.0.1:" + port + "/a/../b", "GET /a/../b HTTP/1.1", true},
        {"no scheme", "127.0.0.1:" + port + "/bare", "GET /bare HTTP/1.1"},
        {"ends after the port", "http://127.0.0.1:" + port, "GET / HTTP/1.1"},
        // The host is cut at the first colon: the user name is taken for the server.
        {"userinfo", "http://127.0.0.1:secret@127.0.0.2:" + port + "/ui", "GET /ui HTTP/1.1"},
    };
    for (const Case& c : cases) {
        if (kPlatformTransport && c.canonicalized) {
            continue;
        }
        const std::size_t before = server().Requests().size();
        HttpRequest(c.url);
        const auto requests = server().Requests();
        ASSERT_EQ(requests.size(), before + 1) << c.name;
        EXPECT_EQ(RequestLine(requests.back()), c.requestLine) << c.name;
        EXPECT_TRUE(HasHeaderLine(requests.back(), "Host: 127.0.0.1:" + port)) << c.name;
        EXPECT_TRUE(HasHeaderLine(requests.back(), "Referer: " + c.url)) << c.name;
    }
}

TEST_F(HttpRequestTest, ReplyCookiesLocationAndRawHeaders) {
    const std::string block =
        "HTTP/1.1 200 OK\r\n"
        "Content-Length: 2\r\n"
        "Set-Cookie: a=1; Path=/\r\n"
        "Content-Location: /real\r\n"
        "Set-Cookie: b = 2\r\n"
        "Set-Cookie2: c=3; Version=1\r\n"
        "\r\n";
    server().Always({block + "hi", Then::KeepOpen});
    Text cookies = "old = 1; a=0";
    Text newCookies, location, rawHeaders;

    const Bytes body = HttpRequest(server().Url("/c"), {.cookies = &cookies,
                                                        .newCookies = &newCookies,
                                                        .location = &location,
                                                        .rawHeaders = &rawHeaders});

    EXPECT_EQ(AsText(body), "hi");
    EXPECT_EQ(rawHeaders, block);
    EXPECT_EQ(location, "/real");  // Content-Location holds "Location:" too
    // The merge strips blanks from both texts; the reply's entries come first.
    EXPECT_EQ(newCookies, "a=1;b=2");
    EXPECT_EQ(cookies, "a=1; b=2; old=1");
    EXPECT_TRUE(HasHeaderLine(server().Requests().at(0), "Cookie: old = 1; a=0"));
}

TEST_F(HttpRequestTest, WithoutLocationTheBlockStandsIn) {
    // Cookies on a path no other test uses keep the shared store out of the other tests.
    const std::string block =
        "HTTP/1.1 200 OK\r\n"
        "Set-Cookie: x=1; Path=/nowhere\r\n"
        "Set-Cookie: y=2; Path=/nowhere\r\n"
        "Content-Length: 0\r\n"
        "\r\n";
    server().Always({block, Then::KeepOpen});

    Text newCookies, location;
    HttpRequest(server().Url("/n"), {.newCookies = &newCookies, .location = &location});
    EXPECT_EQ(location, block);
    EXPECT_EQ(newCookies, "x=1; y=2");

    Text callersLocation = "mine";
    HttpRequest(server().Url("/n"), {.location = &callersLocation});
    EXPECT_EQ(callersLocation, "mine");
}

TEST_F(HttpRequestTest, HeaderBlockMustFitTheArea) {
    // Blocks of 4999 bytes fit with their terminator, 5000 do not.
    for (const std::size_t size : {4999u, 5000u}) {
        std::string block =
            "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nLocation: /l\r\n"
            "Set-Cookie: z=1; Path=/nowhere\r\n";
        // Padding lines short enough for any transport's line buffer.
        for (std::size_t left = size - block.size() - 2; left > 0;) {
            const std::size_t pad = left > 1100 ? 1000 : left - 9;
            block += "X-Pad: " + std::string(pad, 'p') + "\r\n";
            left -= pad + 9;
        }
        block += "\r\n";
        ASSERT_EQ(block.size(), size);
        server().Always({block + "body", Then::KeepOpen});
        Text newCookies = "stale", location, rawHeaders;

        const Bytes body = HttpRequest(server().Url("/big"), {.newCookies = &newCookies,
                                                              .location = &location,
                                                              .noRedirect = true,
                                                              .rawHeaders = &rawHeaders});

        EXPECT_EQ(AsText(body), "body") << size;
        if (size < 5000) {
            EXPECT_EQ(rawHeaders, block);
            EXPECT_EQ(location, "/l");
            EXPECT_EQ(newCookies, "z=1");
        } else {
            EXPECT_EQ(rawHeaders, BlankText(5000));
            EXPECT_EQ(location, BlankText(5000));
            EXPECT_EQ(newCookies, "");
        }
    }
}

TEST_F(HttpRequestTest, ChunkedAndLargeBodies) {
    server().Always(
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n",
         Then::KeepOpen});
    EXPECT_EQ(AsText(HttpRequest(server().Url("/chunked"))), "hello, world");

    std::string large(6 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>(i * 7 % 251);
    }
    server().Always(OkReply(large));
    EXPECT_EQ(AsText(HttpRequest(server().Url("/large"))), large);
}

ScriptedReply Redirect(int status, const std::string& to, const std::string& body = "moved") {
    return {"HTTP/1.1 " + std::to_string(status) + " Moved\r\nLocation: " + to +
                "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
            Then::KeepOpen};
}

TEST_F(HttpRequestTest, RedirectFollowedToTheFinalReply) {
    const std::string finalBlock = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n";
    server().SetScript([&](const std::string& request) {
        return request.starts_with("POST /from ") ? Redirect(302, "/to")
                                                  : ScriptedReply{finalBlock + "final"};
    });
    const Text url = server().Url("/from");
    Text location, rawHeaders;

    const Bytes body = HttpRequest(
        url, {.method = 1, .bodyText = "k=v", .location = &location, .rawHeaders = &rawHeaders});

    EXPECT_EQ(AsText(body), "final");
    EXPECT_EQ(rawHeaders, finalBlock);
    EXPECT_EQ(location, finalBlock);
    const auto requests = server().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(BodyOf(requests[0]), "k=v");
    // A 302 after a POST goes on as a GET without body; the caller's headers go along.
    EXPECT_EQ(RequestLine(requests[1]), "GET /to HTTP/1.1");
    EXPECT_EQ(BodyOf(requests[1]), "");
    EXPECT_TRUE(HasHeaderLine(requests[1], "Referer: " + url));
}

TEST_F(HttpRequestTest, RedirectNotFollowed) {
    server().Always(Redirect(302, "/to"));
    Text location, rawHeaders;
    const Bytes body =
        HttpRequest(server().Url("/from"),
                    {.location = &location, .noRedirect = true, .rawHeaders = &rawHeaders});
    EXPECT_EQ(AsText(body), "moved");
    EXPECT_EQ(location, "/to");
    EXPECT_TRUE(rawHeaders.starts_with("HTTP/1.1 302 Moved\r\n"));
    EXPECT_EQ(server().Requests().size(), 1u);
}

TEST_F(HttpRequestTest, TemporaryRedirectRepeatsThePost) {
    if (kPlatformTransport) {
        GTEST_SKIP() << "the platform's transport settles this its own way";
    }
    server().SetScript([](const std::string& request) {
        return request.starts_with("POST /from ") ? Redirect(307, "/to") : OkReply("done");
    });
    EXPECT_EQ(AsText(HttpRequest(server().Url("/from"), {.method = 1, .bodyText = "k=v"})), "done");
    const auto requests = server().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(RequestLine(requests[1]), "POST /to HTTP/1.1");
    EXPECT_EQ(BodyOf(requests[1]), "k=v");
}

TEST_F(HttpRequestTest, RedirectLoopEndsWithTheLastReply) {
    if (kPlatformTransport) {
        GTEST_SKIP() << "the platform's transport settles this its own way";
    }
    server().Always(Redirect(302, "/loop", "again"));
    Text location;
    const Bytes body = HttpRequest(server().Url("/loop"), {.location = &location});
    EXPECT_EQ(AsText(body), "again");
    EXPECT_EQ(location, "/loop");
    EXPECT_GT(server().Requests().size(), 2u);
}

TEST_F(HttpRequestTest, CallersCookieStaysWithItsHost) {
    if (kPlatformTransport) {
        GTEST_SKIP() << "the platform's transport settles this its own way";
    }
    TestServer other;
    other.Always(OkReply("there"));
    server().Always(Redirect(302, "http://localhost:" + std::to_string(other.Port()) + "/there"));
    Text cookies = "sid=1";
    EXPECT_EQ(AsText(HttpRequest(server().Url("/away"), {.cookies = &cookies})), "there");
    ASSERT_EQ(server().Requests().size(), 1u);
    ASSERT_EQ(other.Requests().size(), 1u);
    EXPECT_TRUE(HasHeaderLine(server().Requests()[0], "Cookie: sid=1"));
    EXPECT_EQ(other.Requests()[0].find("Cookie"), std::string::npos);
}

TEST_F(HttpRequestTest, TransportCookieStore) {
    server().SetScript([](const std::string& request) {
        if (request.starts_with("GET /jar/set ")) {
            return OkReply("", "Set-Cookie: s=1; Path=/jar\r\n");
        }
        if (request.starts_with("GET /jar/own ")) {
            return OkReply("", "Set-Cookie: t=2; Path=/jar\r\n");
        }
        return OkReply("");
    });
    // Stored on one thread, sent from another: the store belongs to the process.
    std::thread([&] { HttpRequest(server().Url("/jar/set")); }).join();
    HttpRequest(server().Url("/jar/get"));

    // Own cookies switch the store off both ways: nothing sent from it, nothing stored in it.
    Text own;
    HttpRequest(server().Url("/jar/own"), {.cookies = &own});
    EXPECT_EQ(own, "t=2");
    HttpRequest(server().Url("/jar/get"));

    const auto requests = server().Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_TRUE(HasHeaderLine(requests[1], "Cookie: s=1"));
    EXPECT_EQ(requests[2].find("Cookie"), std::string::npos);
    EXPECT_TRUE(HasHeaderLine(requests[3], "Cookie: s=1"));
}

TEST_F(HttpRequestTest, ProxyCarriesPlainHttpOnly) {
    TestServer proxy;
    proxy.Always(OkReply("from proxy"));
    const Text proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
    const Text url = server().Url("/via");

    EXPECT_EQ(AsText(HttpRequest(url, {.proxy = proxyAddress})), "from proxy");
    ASSERT_EQ(proxy.Requests().size(), 1u);
    EXPECT_EQ(RequestLine(proxy.Requests()[0]), "GET " + url + " HTTP/1.1");
    const std::vector<std::string> expected = {
        "User-Agent: " + std::string(DefaultUserAgent), "Referer: " + url, "Accept: */*",
        "Accept-Language: zh-cn", "Content-Type: application/x-www-form-urlencoded"};
    EXPECT_EQ(CallerVisibleHeaders(proxy.Requests()[0]), expected);

    if (kPlatformTransport) {
        return;  // an https request with a proxy list aborts inside Wine's transport
    }
    // https goes direct: the server itself sees the TLS hello, the proxy nothing more.
    const Text secure = "https://127.0.0.1:" + std::to_string(server().Port()) + "/s";
    EXPECT_TRUE(HttpRequest(secure, {.proxy = proxyAddress}).empty());
    ASSERT_TRUE(server().WaitForFragments(1));
    EXPECT_EQ(server().Fragments()[0][0], '\x16');
    EXPECT_EQ(proxy.Requests().size(), 1u);
    EXPECT_TRUE(server().Requests().empty());
}

TEST_F(HttpRequestTest, DirectUnlessAProxyIsGiven) {
    TestServer proxy;
    proxy.Always(OkReply("from proxy"));
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy.Port());
    SetVariable("http_proxy", proxyUrl);
    SetVariable("ALL_PROXY", proxyUrl);
    const Bytes fromEnvironment = HttpRequest(server().Url("/env"));
    UnsetVariable("http_proxy");
    UnsetVariable("ALL_PROXY");
    EXPECT_EQ(AsText(fromEnvironment), "ok");

    // An empty proxy names no server to go through.
    EXPECT_EQ(AsText(HttpRequest(server().Url("/empty"), {.proxy = ""})), "ok");
    EXPECT_EQ(server().Requests().size(), 2u);
    EXPECT_TRUE(proxy.Requests().empty());
}

TEST_F(HttpRequestTest, FailuresGiveEmptyResultAndBlankOutputs) {
    const std::string port = std::to_string(server().Port());
    server().SetScript([](const std::string& request) {
        if (request.starts_with("POST /silent ")) {
            return ScriptedReply{"", Then::Stall};
        }
        return ScriptedReply{"HTTP/1.1 200 OK\r\nContent-Le", Then::Close};
    });
    const Text urls[] = {
        "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/refused",
        "http://nosuchhost.invalid/x",
        "http://[::1]:" + port + "/ipv6",
        "%%% garbage <>",
        "http://127.0.0.1:99999/port",
        "http://127.0.0.1:" + port + "/silent",
        "http://127.0.0.1:" + port + "/headers-cut",
    };
    for (const Text& url : urls) {
        Text cookies = "a = 1", newCookies = "stale", location, rawHeaders = "stale";
        const Bytes body = HttpRequest(url, {.method = 1,
                                             .cookies = &cookies,
                                             .newCookies = &newCookies,
                                             .location = &location,
                                             .rawHeaders = &rawHeaders,
                                             .timeouts = kShortTimeouts});
        EXPECT_TRUE(body.empty()) << url;
        EXPECT_EQ(rawHeaders, BlankText(5000)) << url;
        EXPECT_EQ(location, BlankText(5000)) << url;
        EXPECT_EQ(newCookies, "") << url;
        EXPECT_EQ(cookies, "a=1") << url;
    }
}

TEST_F(HttpRequestTest, ReplyBrokenOffKeepsWhatArrived) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    for (const Then then : {Then::Close, Then::Stall}) {
        server().Always({head + "0123456789", then});
        Text rawHeaders;
        const Bytes body = HttpRequest(server().Url("/part"),
                                       {.rawHeaders = &rawHeaders, .timeouts = kShortTimeouts});
        EXPECT_EQ(AsText(body), "0123456789");
        EXPECT_EQ(rawHeaders, head);
    }
}

// Both bounds end a reply as a read that breaks off does: with what arrived, headers included.
// A reply of exactly 16 MiB is whole; from one byte more on, the rest is cut.
TEST_F(HttpRequestTest, OverlongReplyIsCutAtTheBound) {
    constexpr std::size_t kBound = 16 * 1024 * 1024;
    const struct {
        std::size_t size;
        Then then;
    } cases[] = {
        {kBound, Then::KeepOpen},
        {kBound + 1, Then::Close},
        {kBound + 1024 * 1024, Then::Close},
        {kBound + 1024 * 1024, Then::Stall},
    };
    for (const auto& c : cases) {
        std::string body(c.size, 'b');
        body[0] = 'F';
        body[kBound - 1] = 'L';
        const std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.size) + "\r\n\r\n";
        server().Always({head + body, c.then});
        Text rawHeaders;
        const Bytes reply = HttpRequest(server().Url("/huge"),
                                        {.rawHeaders = &rawHeaders, .timeouts = kShortTimeouts});
        ASSERT_EQ(reply.size(), kBound) << c.size;
        EXPECT_EQ(reply.front(), 'F');
        EXPECT_EQ(reply.back(), 'L');
        EXPECT_EQ(rawHeaders, head);
    }
}

// The outcome a caller may ask for: how the exchange ended, whatever the body came to.
TEST_F(HttpRequestTest, OutcomeTellsHowTheRequestEnded) {
    using End = HttpOutcome::End;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n";
    const std::string huge(kMaxReplyBytes + 1, 'h');
    constexpr HttpTimeouts kStallTimeouts{std::chrono::seconds(5), std::chrono::seconds(1),
                                          std::chrono::seconds(2)};
    struct Case {
        const char* name;
        ScriptedReply reply;
        End end;
        int status;
        HttpTimeouts timeouts = kShortTimeouts;
    };
    const Case cases[] = {
        {"whole reply", OkReply("ok"), End::Complete, 200},
        {"error status",
         {"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"},
         End::Complete,
         404},
        {"closed without a byte", {"", Then::Close}, End::NotReached, 0},
        // The platform's transport may leave a stall to the request's deadline.
        {"silent", {"", Then::Stall}, End::TimedOut, 0, kStallTimeouts},
        {"stalled body", {head + "0123456789", Then::Stall}, End::TimedOut, 200, kStallTimeouts},
        {"broken-off body", {head + "0123456789", Then::Close}, End::BrokenOff, 200},
        // 16 MiB through the platform's transport may take a while on a busy machine.
        {"over the bound",
         OkReply(huge),
         End::Cut,
         200,
         {std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(120)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own: the platform's transport may keep the connection of one case, and
        // these servers take one connection at a time.
        TestServer server;
        server.Always(c.reply);
        HttpOutcome outcome{.end = End::Stopped, .status = -1, .detail = "stale"};
        HttpRequest(server.Url("/x"), {.timeouts = c.timeouts, .outcome = &outcome});
        EXPECT_EQ(outcome.end, c.end);
        EXPECT_EQ(outcome.status, c.status);
        if (c.end != End::NotReached) {
            EXPECT_EQ(outcome.detail, "");
        }
    }

    HttpOutcome refused;
    HttpRequest("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", {.outcome = &refused});
    EXPECT_EQ(refused.end, End::NotReached);
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.detail, kPlatformTransport ? "could not connect" : "connection refused");

    std::stop_source stop;
    stop.request_stop();
    HttpOutcome stopped;
    HttpRequest(server().Url("/x"), {.stop = stop.get_token(), .outcome = &stopped});
    EXPECT_EQ(stopped.end, End::Stopped);
}

TEST_F(HttpRequestTest, TrickleEndsAtTheRequestsDeadline) {
    // A byte every 200 ms never stalls, so only the deadline ends it.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n";
    server().Always({head + "start", Then::Trickle});
    std::stop_source giveUp;
    std::promise<Bytes> result;
    std::thread worker([&] {
        result.set_value(HttpRequest(server().Url("/trickle"),
                                     {.stop = giveUp.get_token(),
                                      .timeouts = {std::chrono::seconds(5), std::chrono::seconds(1),
                                                   std::chrono::seconds(2)}}));
    });
    std::future<Bytes> reply = result.get_future();
    const bool ended = reply.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    giveUp.request_stop();  // a hang must not hold the test up as well
    worker.join();
    ASSERT_TRUE(ended);
    const Text text = AsText(reply.get());
    EXPECT_TRUE(text.starts_with("startx")) << text;
    EXPECT_LT(text.size(), 1000000u);
}

TEST_F(HttpRequestTest, LineBreakInPathSendsNothing) {
    Text rawHeaders = "untouched";
    const Bytes body =
        HttpRequest(server().Url("/a\r\nX-Injected: 1"), {.rawHeaders = &rawHeaders});
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(rawHeaders, "untouched");
    EXPECT_TRUE(server().Requests().empty());
}

TEST_F(HttpRequestTest, StopEndsAStalledRequest) {
    server().Always({"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12", Then::Stall});
    std::stop_source stop;
    Bytes stalled = {'x'};
    std::thread worker(
        [&] { stalled = HttpRequest(server().Url("/stall"), {.stop = stop.get_token()}); });
    ASSERT_TRUE(server().WaitForRequests(1));
    stop.request_stop();
    worker.join();
    EXPECT_TRUE(stalled.empty());

    // Later calls with that token give up before connecting; calls without it go on as usual.
    EXPECT_TRUE(HttpRequest(server().Url("/later"), {.stop = stop.get_token()}).empty());
    if (kPlatformTransport) {
        // The abandoned exchange lets its connection go only after the stall time, and this
        // server takes one connection at a time.
        return;
    }
    server().Always(OkReply("back"));
    EXPECT_EQ(AsText(HttpRequest(server().Url("/again"))), "back");
    const auto requests = server().Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(RequestLine(requests[1]), "GET /again HTTP/1.1");
}

TEST_F(HttpRequestTest, ConcurrentCallers) {
    // Each reply closes its connection: this server takes one connection at a time, and a
    // transport that keeps idle connections for reuse would otherwise hold it from the others.
    server().SetScript([](const std::string& request) {
        return ScriptedReply{OkReply("echo " + BodyOf(request)).bytes, Then::Close};
    });
    constexpr int kThreads = 4;
    constexpr int kPages = 5;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([&, t] {
            for (int page = 1; page <= kPages; ++page) {
                const Text body =
                    "target=t" + std::to_string(t) + "&currentPage=" + std::to_string(page);
                if (AsText(HttpRequest(server().Url("/search"), {.method = 1, .bodyText = body})) !=
                    "echo " + body) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(server().Requests().size(), static_cast<std::size_t>(kThreads * kPages));
}

}  // namespace
}  // namespace tovik
