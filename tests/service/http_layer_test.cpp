// The HTTP layer under hostile and careless clients, over raw loopback sockets: malformed and
// oversized heads, chunked bodies past the limit, slow and idle connections, a full queue, and
// the keep-alive rules. Deadlines are shortened through the options; every wait is bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "service/server_http.h"

namespace tovik::service {
namespace {

using Clock = std::chrono::steady_clock;
using Request = HttpServer::Request;
using namespace std::chrono_literals;

// Long enough never to be reached by a server that works, short enough to end a hung test.
constexpr auto kWait = 10s;

HttpServer::Reply Echo(const Request& r) {
    if (r.path == "/throw") {
        throw std::runtime_error("handler failed");
    }
    return {200, "text/plain", r.method + " " + r.path + " " + r.body, {}};
}

HttpServer::Reply ErrorText(int status, std::string_view why) {
    return {status, "text/plain", "error: " + std::string(why), {}};
}

struct Answer {
    int status = 0;
    std::string head;  // lower-cased
    std::string body;
    bool Says(const std::string& line) const {
        return head.find("\r\n" + line + "\r\n") != std::string::npos;
    }
};

// A raw client connection; every wait gives up after kWait.
class Client {
  public:
    explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            throw std::runtime_error("cannot connect");
        }
    }
    ~Client() { ::close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int fd() const { return fd_; }

    // False when the server has closed the connection.
    bool Send(std::string_view bytes) {
        while (!bytes.empty()) {
            if (!Wait(POLLOUT)) {
                return false;
            }
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EAGAIN) {
                continue;
            }
            if (n <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // The next reply, or nullopt when the connection ends first or nothing comes in time.
    std::optional<Answer> Read(bool head = false) {
        std::size_t end;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) {
                return std::nullopt;
            }
        }
        Answer r;
        r.head = in_.substr(0, end + 2);
        for (char& c : r.head) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        r.status = std::atoi(r.head.c_str() + 9);
        std::size_t length = 0;
        if (const auto at = r.head.find("\r\ncontent-length: "); at != std::string::npos) {
            length = std::strtoull(r.head.c_str() + at + 18, nullptr, 10);
        }
        if (head) {
            length = 0;
        }
        while (in_.size() < end + 4 + length) {
            if (!Fill()) {
                return std::nullopt;
            }
        }
        r.body = in_.substr(end + 4, length);
        in_.erase(0, end + 4 + length);
        return r;
    }

    // True once the server has closed the connection (bytes before that are dropped).
    bool Closed() {
        in_.clear();
        while (Fill()) {
            in_.clear();
        }
        return eof_;
    }

  private:
    bool Wait(short events) {
        pollfd p{fd_, events, 0};
        return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) > 0;
    }
    bool Fill() {
        char buffer[65536];
        if (!Wait(POLLIN)) {
            return false;
        }
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) {
            eof_ = true;
            return false;
        }
        in_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_;
    std::string in_;
    bool eof_ = false;
};

class Served {
  public:
    explicit Served(ServerOptions options, HttpServer::Handler handler = Echo)
        : server_(std::move(handler), ErrorText, options) {
        const auto port = server_.Start("127.0.0.1", 0);
        if (!port) {
            throw std::runtime_error("cannot listen");
        }
        port_ = *port;
    }
    int port() const { return port_; }

  private:
    HttpServer server_;
    int port_ = 0;
};

std::string Get(const std::string& path, const std::string& extra = "") {
    return "GET " + path + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
}

std::string Post(const std::string& body, const std::string& extra = "") {
    return "POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n" + extra + "\r\n" + body;
}

// A GET whose head (request line, header lines and the blank line) is exactly `size` bytes.
std::string GetOfSize(std::size_t size) {
    const std::size_t bare = Get("/", "X-Big: \r\n").size();
    return Get("/", "X-Big: " + std::string(size - bare, 'b') + "\r\n");
}

std::string Headers(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) {
        lines += "X-" + std::to_string(i) + ": 1\r\n";
    }
    return lines;
}

TEST(HttpLayer, BadHeadsAndBodiesAreRefusedAndTheConnectionClosed) {
    ServerOptions o;  // 8 KiB head, 64 header lines, 16 KiB body
    Served s(o);
    const std::string chunkedPost = "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    const auto chunk = [](std::size_t n) {
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        return size + std::string(n, 'c') + "\r\n";
    };
    const std::pair<std::string, int> cases[] = {
        // Each limit from both sides: the value at it is served, one more is refused.
        {Get("/", Headers(63)), 200},  // with Host: 64 lines
        {Get("/", Headers(64)), 431},
        {GetOfSize(8192), 200},
        {GetOfSize(8193), 431},
        {"GET /" + std::string(8192 - 18, 'a') + " HTTP/1.1\r\n\r\n", 200},  // the line fills it
        {Post(std::string(16384, 'a')), 200},
        {Post(std::string(16385, 'a')), 413},
        {chunkedPost + chunk(16384) + "0\r\n\r\n", 200},
        {chunkedPost + chunk(8192) + chunk(8192) + "0\r\n\r\n", 200},
        {chunkedPost + chunk(8192) + chunk(8193) + "0\r\n\r\n", 413},
        {Get("/", "X-Big: " + std::string(9000, 'b') + "\r\n"), 431},
        {"GET /" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"GET /\r\n\r\n", 400},
        {"hello\r\n\r\n", 400},
        {"\x16\x03\x01 noise\r\nmore", 400},  // refused as soon as its first line is in
        {Get("/", "Bad Name: x\r\n"), 400},
        {Get("/", "X-A: a\r\n folded\r\n"), 400},
        {Get("/", "X-A: a\x01z\r\n"), 400},
        {Get("/", "NoColon\r\n"), 400},
        {"POST /p HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
        {"POST /p HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", 400},
        {"POST /p HTTP/1.1\r\nContent-Length: 99999999999999999999999999\r\n\r\n", 413},
        {"POST /p HTTP/1.1\r\nContent-Length: 16385\r\n\r\n", 413},  // refused before the body
        {"POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n", 400},
        {"POST /p HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {chunkedPost + "zz\r\n", 400},
        {chunkedPost + "3\r\nabcX", 400},                     // chunk not followed by CRLF
        {chunkedPost + "4001\r\n", 413},                      // one chunk past the limit
        {chunkedPost + "ffffffffffffffffffffffff\r\n", 413},  // and far past it
        {chunkedPost + std::string(2000, '0') + "1\r\n", 400},
    };
    for (const auto& [request, status] : cases) {
        const auto name = request.substr(0, 60) + " (" + std::to_string(request.size()) + " bytes)";
        Client c(s.port());
        ASSERT_TRUE(c.Send(request)) << name;
        const auto reply = c.Read();
        ASSERT_TRUE(reply) << name;
        EXPECT_EQ(reply->status, status) << name;
        if (status != 200) {
            EXPECT_TRUE(reply->Says("connection: close")) << name;
            EXPECT_EQ(reply->body.rfind("error: ", 0), 0u) << name;
            EXPECT_TRUE(c.Closed()) << name;
        }
    }
}

TEST(HttpLayer, KeepAlivePipeliningAndTheSmallerFeatures) {
    ServerOptions o;
    o.keepAliveRequests = 4;
    Served s(o);

    Client c(s.port());
    // Two requests in one write, one of them chunked with an extension and a trailer, a HEAD
    // whose body must not be sent, and a handler that throws.
    ASSERT_TRUE(c.Send(Post("a=1") +
                       "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n" +
                       "HEAD /h HTTP/1.1\r\n\r\n"));
    auto r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /p a=1");
    EXPECT_FALSE(r->Says("connection: close"));
    r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /c hello world");
    EXPECT_FALSE(r->Says("connection: close"));
    r = c.Read(true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->Says("content-length: 8"));  // "HEAD /h "
    EXPECT_FALSE(r->Says("connection: close"));
    // The fourth request on the connection is its last, and a failing handler gives a 500.
    ASSERT_TRUE(c.Send(Get("/throw?x=1")));
    r = c.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_TRUE(r->Says("connection: close"));
    EXPECT_TRUE(c.Closed());

    // HTTP/1.0 closes unless asked not to.
    Client old(s.port());
    ASSERT_TRUE(
        old.Send("GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\n"));
    r = old.Read();
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->Says("connection: keep-alive"));
    r = old.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "GET /b ");
    EXPECT_TRUE(r->Says("connection: close"));
    EXPECT_TRUE(old.Closed());

    // A client that waits to be told to send its body.
    Client polite(s.port());
    ASSERT_TRUE(
        polite.Send("POST /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n"));
    r = polite.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 100);
    ASSERT_TRUE(polite.Send("ok"));
    r = polite.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /e ok");
}

// Resident memory now and at the peak, in KiB.
std::pair<long, long> Memory() {
    std::ifstream status("/proc/self/status");
    std::string line;
    long rss = 0;
    long peak = 0;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) {
            rss = std::atol(line.c_str() + 6);
        } else if (line.starts_with("VmHWM:")) {
            peak = std::atol(line.c_str() + 6);
        }
    }
    return {rss, peak};
}

// Lowers the recorded peak to the present; false where the system does not allow it.
bool ResetPeak() {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";
    reset.flush();
    return static_cast<bool>(reset);
}

TEST(HttpLayer, ChunkedBodyPastTheLimitIsRefusedWhileItArrives) {
    ServerOptions o;
    o.lingerTimeout = 20s;  // the server keeps reading (and dropping) what follows the refusal
    Served s(o);

    const std::string chunk = "2000\r\n" + std::string(0x2000, 'a') + "\r\n";
    Client c(s.port());
    ASSERT_TRUE(c.Send("POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // 24 KiB of body and no last chunk: the refusal must come without the body ever ending.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.Send(chunk));
    }
    const auto reply = c.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    EXPECT_TRUE(reply->Says("connection: close"));

    // Whatever the client goes on sending is dropped, not kept.
    const std::string big = "100000\r\n" + std::string(1 << 20, 'a') + "\r\n";
    const bool measured = ResetPeak();
    const auto before = Memory().first;
    for (int i = 0; i < 64; ++i) {
        ASSERT_TRUE(c.Send(big));
    }
    if (measured) {
        EXPECT_LT(Memory().second - before, 32 * 1024) << "KiB more at the peak after 64 MiB";
    }
    ::shutdown(c.fd(), SHUT_WR);
    EXPECT_TRUE(c.Closed());
}

TEST(HttpLayer, SlowIdleAndFinishedClientsAreClosedOnTheirDeadlines) {
    ServerOptions o;
    o.requestTimeout = 300ms;
    o.idleTimeout = 300ms;
    Served s(o);

    // One header byte every 20 ms would take minutes to end the head; the deadline counts the
    // whole request, not the gaps between bytes.
    Client trickle(s.port());
    const auto start = Clock::now();
    ASSERT_TRUE(trickle.Send("GET / HTTP/1.1\r\nX-Slow: "));
    bool cut = false;
    while (!cut && Clock::now() - start < kWait) {
        pollfd p{trickle.fd(), POLLIN, 0};
        cut = ::poll(&p, 1, 20) > 0 || !trickle.Send("a");
    }
    const auto reply = trickle.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 408);
    EXPECT_TRUE(trickle.Closed());

    // Connected and silent: closed without a word, as is a kept-alive one that goes quiet.
    Client silent(s.port());
    Client idle(s.port());
    ASSERT_TRUE(idle.Send(Get("/")));
    ASSERT_TRUE(idle.Read());
    EXPECT_TRUE(silent.Closed());
    EXPECT_TRUE(idle.Closed());
}

TEST(HttpLayer, IdleAndSlowConnectionsBeyondTheWorkersHoldNone) {
    ServerOptions o;
    o.workers = 2;
    o.requestTimeout = 120s;  // nothing here is closed by a deadline while the test runs
    o.idleTimeout = 120s;
    Served s(o);

    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 30; ++i) {
        held.push_back(std::make_unique<Client>(s.port()));  // silent
        auto partial = std::make_unique<Client>(s.port());
        ASSERT_TRUE(partial->Send("POST /p HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"));
        held.push_back(std::move(partial));
        auto idle = std::make_unique<Client>(s.port());
        ASSERT_TRUE(idle->Send(Get("/")));
        ASSERT_TRUE(idle->Read());
        held.push_back(std::move(idle));
    }
    for (int i = 0; i < 10; ++i) {
        Client c(s.port());
        ASSERT_TRUE(c.Send(Get("/" + std::to_string(i))));
        const auto r = c.Read();
        ASSERT_TRUE(r) << "request " << i << " not answered while 90 connections are held";
        EXPECT_EQ(r->body, "GET /" + std::to_string(i) + " ");
    }
    // The partial bodies can still be completed.
    ASSERT_TRUE(held[1]->Send("defghij"));
    const auto r = held[1]->Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "POST /p abcdefghij");
}

TEST(HttpLayer, FullQueueAndTooManyConnectionsAreRefusedWith503) {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool release = false;
    auto handler = [&](const Request& r) {
        if (r.path == "/block") {
            std::unique_lock lock(m);
            entered = true;
            cv.notify_all();
            // Bounded, so that a failing test still stops its server.
            cv.wait_for(lock, kWait, [&] { return release; });
        }
        return Echo(r);
    };
    ServerOptions o;
    o.workers = 1;
    o.maxQueued = 1;
    o.maxConnections = 3;
    o.lingerTimeout = 60s;  // the refused connection stays open (and counted) meanwhile
    Served s(o, handler);

    Client blocker(s.port());
    ASSERT_TRUE(blocker.Send(Get("/block")));
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, kWait, [&] { return entered; }));
    }
    // The one worker is busy: of two more requests one waits in the queue and the other finds
    // it full; which is which depends on the order they are read in.
    Client b(s.port());
    Client c(s.port());
    ASSERT_TRUE(b.Send(Get("/b")));
    ASSERT_TRUE(c.Send(Get("/c")));
    pollfd p[2] = {{b.fd(), POLLIN, 0}, {c.fd(), POLLIN, 0}};
    ASSERT_GT(::poll(p, 2, 10000), 0);
    Client& refused = p[0].revents ? b : c;
    Client& queued = p[0].revents ? c : b;
    auto r = refused.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_TRUE(r->Says("retry-after: 1"));

    // Three connections are open, the refused one still lingering: a fourth is refused.
    Client extra(s.port());
    r = extra.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);

    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    r = blocker.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    r = queued.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

TEST(HttpLayer, ConnectionsUpToTheLimitAreServedAndOneMoreIsRefused) {
    ServerOptions o;
    o.maxConnections = 3;
    Served s(o);

    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Client>(s.port()));
        ASSERT_TRUE(held.back()->Send(Get("/" + std::to_string(i))));
        const auto r = held.back()->Read();
        ASSERT_TRUE(r) << "connection " << i;
        EXPECT_EQ(r->status, 200) << "connection " << i;
    }
    // All three are kept alive: a fourth is answered before it sends anything, and closed.
    Client extra(s.port());
    auto r = extra.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_TRUE(extra.Closed());
    for (auto& c : held) {
        ASSERT_TRUE(c->Send(Get("/again")));
        r = c->Read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
    }
}

TEST(HttpLayer, StopsPromptlyWithConnectionsOpenAndKeepsThePortExclusive) {
    std::optional<Served> s(std::in_place, ServerOptions{});
    HttpServer second(Echo, ErrorText);
    EXPECT_FALSE(second.Start("127.0.0.1", s->port()));
    std::vector<std::unique_ptr<Client>> held;
    for (int i = 0; i < 20; ++i) {
        held.push_back(std::make_unique<Client>(s->port()));
        ASSERT_TRUE(held.back()->Send("GET / HTTP/1.1\r\n"));
    }
    s.reset();  // stops; the held connections are closed
    for (auto& c : held) {
        EXPECT_TRUE(c->Closed());
    }
}

}  // namespace
}  // namespace tovik::service
