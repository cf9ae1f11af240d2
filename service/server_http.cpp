// Each connection is one coroutine on the I/O thread: Beast's parser reads the request from what
// has arrived, a worker of the pool runs the handler, and the coroutine writes the reply. Each
// connection has a deadline; a sweep a few times a second cancels the socket operation of those
// past it. One timer for all keeps the per-connection cost of deadlines to a store. Beast and
// Asio stay in this file: they are heavy to compile.
#include "service/server_http.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cctype>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>

namespace tovik::service {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
using Request = HttpServer::Request;
using Reply = HttpServer::Reply;

constexpr std::size_t kReadChunk = 16 * 1024;
// A chunk size line (with its extensions) may be this long; a longer one is refused.
constexpr std::size_t kMaxChunkLine = 1024;

struct Refusal {
    int status = 0;  // 0: none
    std::string why;
};

std::string_view View(const beast::flat_buffer& b) {
    return {static_cast<const char*>(b.data().data()), b.size()};
}

// The reply as Beast writes it; the connection header says what happens to the connection.
http::response<http::string_body> Message(Reply reply, bool keepAlive, bool http10) {
    http::response<http::string_body> m;
    m.version(11);
    m.result(static_cast<unsigned>(reply.status));
    if (!reply.contentType.empty()) {
        m.set(http::field::content_type, reply.contentType);
    }
    m.content_length(reply.body.size());
    for (auto& [name, value] : reply.headers) {
        m.insert(name, value);
    }
    if (!keepAlive) {
        m.set(http::field::connection, "close");
    } else if (http10) {
        m.set(http::field::connection, "keep-alive");
    }
    m.body() = std::move(reply.body);
    return m;
}

std::string Serialized(Reply reply) {
    std::ostringstream out;
    out << Message(std::move(reply), false, false);
    return std::move(out).str();
}

// Which refusal a parse error gets. Beast has read the bytes; what is left here is choosing among
// the answers clients of this service have always had.
Refusal Classify(const error_code& ec, std::string_view pending, std::size_t maxHead) {
    if (ec == http::error::header_limit) {
        // Whether the request line alone is past the limit.
        return pending.substr(0, maxHead + 1).find('\n') == std::string_view::npos
                   ? Refusal{414, "request line too long"}
                   : Refusal{431, "request head too large"};
    }
    if (ec == http::error::body_limit) {
        return {413, "request body too large"};
    }
    if (ec == http::error::bad_version) {
        // A well-formed version that is not 1.0 or 1.1.
        const auto line = pending.substr(0, pending.find("\r\n"));
        const auto version = line.substr(line.rfind(' ') + 1);
        if (version.size() == 8 && version.starts_with("HTTP/") &&
            std::isdigit(static_cast<unsigned char>(version[5])) && version[6] == '.' &&
            std::isdigit(static_cast<unsigned char>(version[7]))) {
            return {505, "only HTTP/1.0 and HTTP/1.1 are served"};
        }
        return {400, "malformed request line"};
    }
    if (ec == http::error::bad_content_length) {
        // Digits only, yet refused: a length past what 64 bits hold is simply too large.
        const auto end = std::min(pending.find("\r\n\r\n"), pending.size());
        for (std::size_t from = 0; from < end;) {
            const auto eol = std::min(pending.find("\r\n", from), pending.size());
            const auto line = pending.substr(from, eol - from);
            from = eol + 2;
            const auto colon = line.find(':');
            if (colon == std::string_view::npos ||
                !beast::iequals(line.substr(0, colon), "content-length")) {
                continue;
            }
            auto value = line.substr(colon + 1);
            value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
            value = value.substr(0, value.find_last_not_of(" \t") + 1);
            if (value.size() > 19 &&
                value.find_first_not_of("0123456789") == std::string_view::npos) {
                return {413, "request body too large"};
            }
        }
        return {400, "malformed or conflicting Content-Length"};
    }
    if (ec == http::error::bad_chunk) {
        // Likewise a chunk size of hex digits past 64 bits.
        auto line = pending.substr(pending.starts_with("\r\n") ? 2 : 0);
        line = line.substr(0, line.find_first_of(";\r"));
        if (line.size() > 16 &&
            line.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
            return {413, "request body too large"};
        }
        return {400, "malformed chunk"};
    }
    if (ec == http::error::bad_transfer_encoding) {
        return {400, "conflicting Transfer-Encoding"};
    }
    return {400, ec.message()};
}

// Checks the parsed head against what the parser does not judge.
Refusal CheckHead(const http::request_parser<http::string_body>& parser, const ServerOptions& o) {
    const auto& request = parser.get();
    if (static_cast<std::size_t>(std::distance(request.begin(), request.end())) > o.maxHeaders) {
        return {431, "too many header lines"};
    }
    // Chunked, the one and only coding, or nothing.
    const auto codings = request.count(http::field::transfer_encoding);
    if (codings > 0) {
        const http::token_list list(request[http::field::transfer_encoding]);
        const auto n = std::distance(list.begin(), list.end());
        if (codings > 1 || n != 1 || !beast::iequals(*list.begin(), "chunked")) {
            return {501, "only the chunked transfer coding is read"};
        }
    }
    return {};
}

// Splits an origin-form or absolute-form target ("http://host/search?x") into path and query.
void SplitTarget(std::string_view target, Request& request) {
    if (!target.starts_with('/')) {
        if (const auto scheme = target.find("://"); scheme != std::string_view::npos) {
            const auto afterHost = target.find_first_of("/?#", scheme + 3);
            target =
                afterHost == std::string_view::npos ? std::string_view() : target.substr(afterHost);
        }
    }
    target = target.substr(0, target.find('#'));
    const auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (request.path.empty()) {
        request.path = "/";
    }
    if (question != std::string_view::npos) {
        request.query = std::string(target.substr(question + 1));
    }
}

}  // namespace

class HttpServer::Loop {
  public:
    Loop(Handler handler, ErrorReply errorReply, ServerOptions options)
        : handler_(std::move(handler)), errorReply_(std::move(errorReply)), o_(options) {
        o_.workers = std::max(1, o_.workers);
        o_.keepAliveRequests = std::max(1, o_.keepAliveRequests);
        const auto shortest =
            std::min({o_.requestTimeout, o_.idleTimeout, o_.writeTimeout, o_.lingerTimeout});
        tick_ =
            std::clamp(shortest / 4, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
    }

    ~Loop() { Stop(); }

    std::optional<int> Bind(const std::string& host, int port);
    void Serve();
    void Stop();
    std::size_t Open() const { return open_; }

  private:
    struct Connection {
        explicit Connection(tcp::socket s) : socket(std::move(s)) {}
        tcp::socket socket;
        Clock::time_point deadline = Clock::time_point::max();
        bool expired = false;  // the deadline passed and cancelled what was waiting
        beast::flat_buffer in;
    };
    using Shared = std::shared_ptr<Connection>;

    enum class Read { kComplete, kRefused, kGone };

    asio::awaitable<void> Accept();
    asio::awaitable<void> Session(Shared c);
    asio::awaitable<Read> ReadRequest(const Shared& c, http::request_parser<http::string_body>& p,
                                      bool& started, int served, Refusal& refusal);
    // shut: our side is shut down already.
    asio::awaitable<void> Linger(const Shared& c, bool shut = false);
    asio::awaitable<void> Refuse(const Shared& c, int status, std::string_view why);
    // Runs `work` on a worker and resumes the caller on the I/O thread with its result.
    template <typename Work>
    asio::awaitable<bool> OnWorker(Work& work);
    Reply Run(const Request& request);
    Reply Refused(int status, std::string_view why);
    // A deadline for whatever the connection waits on next; none while a worker has its request.
    static void Arm(const Shared& c, Clock::time_point at) { c->deadline = at; }
    static void Disarm(const Shared& c) { c->deadline = Clock::time_point::max(); }
    asio::awaitable<void> Sweep();
    // Writes without waiting (the socket does not block: see Session) what the socket takes of
    // the reply; false when the connection is broken.
    static bool TryWrite(tcp::socket& socket,
                         http::serializer<false, http::string_body>& serializer, bool head);
    // One try to send, without waiting: a word to a client that is about to be closed.
    static void TrySend(tcp::socket& socket, std::string_view bytes);

    Handler handler_;
    ErrorReply errorReply_;
    ServerOptions o_;
    std::chrono::milliseconds tick_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> open_{0};
    std::atomic<std::size_t> queued_{0};
    std::unordered_set<Connection*> connections_;  // I/O thread only

    asio::io_context io_{1};
    tcp::acceptor acceptor_{io_};
    std::thread thread_;
    std::optional<asio::thread_pool> workers_;  // goes first: its leftovers post into io_
};

std::optional<int> HttpServer::Loop::Bind(const std::string& host, int port) {
    if (acceptor_.is_open() || stopping_) {
        return std::nullopt;
    }
    error_code ec;
    tcp::resolver resolver(io_);
    const auto found =
        resolver.resolve(host.empty() ? "0.0.0.0" : host, std::to_string(port),
                         tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec) {
        return std::nullopt;
    }
    for (const auto& entry : found) {
        tcp::acceptor a(io_);
        // SO_REUSEADDR alone: SO_REUSEPORT would let a second copy of the service bind the same
        // port and silently take half of the requests. Accepted sockets inherit TCP_NODELAY.
        a.open(entry.endpoint().protocol(), ec);
        if (ec) {
            continue;
        }
        a.set_option(tcp::acceptor::reuse_address(true), ec);
        a.set_option(tcp::no_delay(true), ec);
        a.bind(entry.endpoint(), ec);
        if (!ec) {
            a.listen(asio::socket_base::max_listen_connections, ec);
        }
        if (!ec) {
            acceptor_ = std::move(a);
            return acceptor_.local_endpoint().port();
        }
    }
    return std::nullopt;
}

void HttpServer::Loop::Serve() {
    if (!acceptor_.is_open() || thread_.joinable() || stopping_) {
        return;
    }
    workers_.emplace(static_cast<std::size_t>(o_.workers));
    asio::co_spawn(io_, Accept(), asio::detached);
    asio::co_spawn(io_, Sweep(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
}

void HttpServer::Loop::Stop() {
    stopping_ = true;
    error_code ignored;
    if (!thread_.joinable()) {
        acceptor_.close(ignored);
        return;
    }
    io_.stop();  // the I/O thread returns without running another handler
    thread_.join();
    // Nothing runs on the I/O side now: its objects may be touched from here, the sockets once
    // the workers, which write replies, are done. Requests the workers are running finish;
    // those still queued are dropped.
    acceptor_.close(ignored);
    workers_->stop();
    workers_->join();
    for (Connection* c : connections_) {
        c->socket.close(ignored);
    }
}

asio::awaitable<void> HttpServer::Loop::Sweep() {
    asio::steady_timer tick(io_);
    while (!stopping_) {
        tick.expires_after(tick_);
        error_code ec;
        co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        const auto now = Clock::now();
        for (Connection* c : connections_) {
            if (c->deadline <= now) {
                // An operation that completed but has not resumed its coroutine yet is not
                // cancelled; the coroutine sees `expired` when it does resume.
                c->deadline = Clock::time_point::max();
                c->expired = true;
                c->socket.cancel(ec);
            }
        }
    }
}

bool HttpServer::Loop::TryWrite(tcp::socket& socket,
                                http::serializer<false, http::string_body>& serializer, bool head) {
    serializer.split(head);
    error_code ec;
    while (!ec && !(head ? serializer.is_header_done() : serializer.is_done())) {
        std::size_t sent = 0;
        serializer.next(ec, [&](error_code& writeError, const auto& buffers) {
            sent = socket.write_some(buffers, writeError);
        });
        serializer.consume(sent);
    }
    return !ec || ec == asio::error::would_block;
}

void HttpServer::Loop::TrySend(tcp::socket& socket, std::string_view bytes) {
    error_code ec;
    socket.non_blocking(true, ec);
    if (!ec) {
        socket.write_some(asio::buffer(bytes.data(), bytes.size()), ec);
    }
}

HttpServer::Reply HttpServer::Loop::Refused(int status, std::string_view why) {
    auto reply = errorReply_(status, why);
    if (status == 503) {
        reply.headers.emplace_back("Retry-After", "1");
    }
    return reply;
}

HttpServer::Reply HttpServer::Loop::Run(const Request& request) {
    try {
        return handler_(request);
    } catch (const std::exception& e) {
        std::cerr << "tovikbt-index: " << e.what() << '\n';
    } catch (...) {
    }
    return errorReply_(500, "internal error");
}

template <typename Work>
asio::awaitable<bool> HttpServer::Loop::OnWorker(Work& work) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
        [this, &work](auto resume) {
            asio::post(*workers_, [this, &work, resume = std::move(resume)]() mutable {
                const bool result = work();
                const auto io = asio::get_associated_executor(resume, io_.get_executor());
                asio::post(io, [resume = std::move(resume), result]() mutable {
                    std::move(resume)(result);
                });
            });
        },
        asio::use_awaitable);
}

asio::awaitable<void> HttpServer::Loop::Accept() {
    asio::steady_timer pause(io_);
    while (!stopping_) {
        error_code ec;
        tcp::socket socket =
            co_await acceptor_.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) {
            co_return;
        }
        if (ec) {
            // Out of descriptors or memory: stop taking connections for a moment rather than
            // spin on the listener; the ones waiting stay in its backlog.
            if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
                ec == asio::error::no_memory) {
                pause.expires_after(std::chrono::milliseconds(100));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            continue;
        }
        if (open_ >= o_.maxConnections) {
            TrySend(socket, Serialized(Refused(503, "too many connections")));
            continue;
        }
        auto c = std::make_shared<Connection>(std::move(socket));
        connections_.insert(c.get());
        ++open_;
        asio::co_spawn(io_, Session(std::move(c)), asio::detached);
    }
}

asio::awaitable<HttpServer::Loop::Read> HttpServer::Loop::ReadRequest(
    const Shared& c, http::request_parser<http::string_body>& p, bool& started, int served,
    Refusal& refusal) {
    p.header_limit(
        static_cast<std::uint32_t>(std::min<std::size_t>(o_.maxHeaderBytes, UINT32_MAX)));
    p.body_limit(o_.maxBodyBytes);
    bool continueSent = false;
    std::size_t head = 0;  // bytes of the head the parser has taken
    for (;;) {
        // Blank lines before a request are allowed; a client may send one after a body.
        if (!p.got_some()) {
            const auto text = View(c->in);
            std::size_t blank = 0;
            while (text.substr(blank, 2) == "\r\n") {
                blank += 2;
            }
            c->in.consume(blank);
        }
        if (c->in.size() > 0) {
            if (!started) {
                started = true;
                if (served > 0) {
                    Arm(c, Clock::now() + o_.requestTimeout);
                }
            }
            const bool hadHead = p.is_header_done();
            error_code ec;
            const auto used = p.put(c->in.data(), ec);
            if (ec && ec != http::error::need_more) {
                refusal = Classify(ec, View(c->in), o_.maxHeaderBytes);
                co_return Read::kRefused;
            }
            if (!hadHead) {
                // The parser takes the request line and the lines complete in its first look
                // at once, and its own limit counts from where it stands: the whole head is
                // counted here.
                const bool headDone = p.is_header_done();
                const auto taken = View(c->in).substr(0, used);
                head += used;
                if (head + (headDone ? 0 : c->in.size() - used) > o_.maxHeaderBytes) {
                    refusal = head == 0 ? Refusal{414, "request line too long"}
                                        : Refusal{431, "request head too large"};
                    co_return Read::kRefused;
                }
                // A folded line (a line end, then a space or tab) is taken whole, with the byte
                // after it; the head's last line end is not one.
                const auto lines = taken.substr(0, headDone ? used - 2 : used);
                if (lines.find("\r\n ") != std::string_view::npos ||
                    lines.find("\r\n\t") != std::string_view::npos) {
                    refusal = {400, "malformed header line"};
                    co_return Read::kRefused;
                }
                if (headDone) {
                    refusal = CheckHead(p, o_);
                    if (refusal.status != 0) {
                        co_return Read::kRefused;
                    }
                    p.eager(true);
                }
            }
            c->in.consume(used);
            if (p.is_done()) {
                co_return Read::kComplete;
            }
            if (used > 0 && c->in.size() > 0) {
                continue;
            }
            if (p.is_header_done()) {
                // A chunk size line, or the trailer after the last chunk, is waiting for its end.
                const auto waiting = View(c->in);
                if (waiting.size() > o_.maxHeaderBytes) {
                    refusal = {431, "trailer too large"};
                    co_return Read::kRefused;
                }
                if (waiting.size() > kMaxChunkLine + 2 &&
                    waiting.find("\r\n", 2) == std::string_view::npos) {
                    refusal = {400, "chunk size line too long"};
                    co_return Read::kRefused;
                }
                // The client waits to be told to send its body.
                const auto& request = p.get();
                if (!continueSent && request.version() == 11 &&
                    beast::iequals(request[http::field::expect], "100-continue")) {
                    continueSent = true;
                    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
                    error_code wec;
                    co_await asio::async_write(c->socket,
                                               asio::buffer(kContinue.data(), kContinue.size()),
                                               asio::redirect_error(asio::use_awaitable, wec));
                    if (wec) {
                        co_return Read::kGone;
                    }
                }
            }
        }
        error_code ec;
        const auto n = co_await c->socket.async_read_some(
            c->in.prepare(kReadChunk), asio::redirect_error(asio::use_awaitable, ec));
        c->in.commit(n);
        if (c->expired) {
            if (started) {
                // Worth a word to a slow client; one try, then the connection goes regardless.
                TrySend(c->socket, Serialized(Refused(408, "request not received in time")));
            }
            co_return Read::kGone;
        }
        if (ec || stopping_) {
            co_return Read::kGone;  // the client is gone, or gave up halfway through a request
        }
    }
}

// A refusal ends the connection: the reply, then the linger.
asio::awaitable<void> HttpServer::Loop::Refuse(const Shared& c, int status, std::string_view why) {
    Arm(c, Clock::now() + o_.writeTimeout);
    auto message = Message(Refused(status, why), false, false);
    error_code ec;
    co_await http::async_write(c->socket, message, asio::redirect_error(asio::use_awaitable, ec));
    if (!ec && !c->expired) {
        co_await Linger(c);
    }
}

// Closes after a last reply. Closing a socket with unread input resets the connection, and a
// reset destroys what the client has not read of the reply yet; so our side is shut and what
// the client still sends is read and dropped until it closes too, or the linger deadline.
asio::awaitable<void> HttpServer::Loop::Linger(const Shared& c, bool shut) {
    error_code ec;
    if (!shut) {
        c->socket.shutdown(tcp::socket::shutdown_send, ec);
    }
    if (ec) {
        co_return;
    }
    Arm(c, Clock::now() + o_.lingerTimeout);
    while (!ec && !c->expired && !stopping_) {
        c->in.clear();
        const auto n = co_await c->socket.async_read_some(
            c->in.prepare(kReadChunk), asio::redirect_error(asio::use_awaitable, ec));
        c->in.commit(n);
    }
    c->in = beast::flat_buffer();
}

asio::awaitable<void> HttpServer::Loop::Session(Shared c) {
    struct Leave {
        Loop& loop;
        Connection& c;
        ~Leave() {
            error_code ignored;
            c.socket.close(ignored);
            loop.connections_.erase(&c);
            --loop.open_;
        }
    } leave{*this, *c};

    Arm(c, Clock::now() + o_.requestTimeout);  // a new connection's first request
    // Only ever read or written by one thread at a time, never waited on synchronously.
    error_code unblocked;
    c->socket.non_blocking(true, unblocked);
    bool started = false;
    for (int served = 0; !stopping_; ++served) {
        http::request_parser<http::string_body> parser;
        Refusal refusal;
        const auto read = co_await ReadRequest(c, parser, started, served, refusal);
        if (read == Read::kGone) {
            co_return;
        }
        if (read == Read::kRefused) {
            co_await Refuse(c, refusal.status, refusal.why);
            co_return;
        }
        auto received = parser.release();
        // HTTP/1.0 has no chunked coding: a client sending one cannot be trusted to frame what
        // follows, so the connection ends after the reply.
        const bool http10 = received.version() == 10;
        const bool keepAlive = received.keep_alive() && !(http10 && received.chunked()) &&
                               served + 1 < o_.keepAliveRequests;
        Request request;
        request.method = std::string(received.method_string());
        SplitTarget(received.target(), request);
        request.body = std::move(received.body());

        if (queued_ >= o_.maxQueued) {
            co_await Refuse(c, 503, "too busy, try again");
            co_return;
        }
        ++queued_;
        Disarm(c);
        // The worker also writes what the socket takes at once, which is most replies; the I/O
        // thread writes the rest.
        const bool head = request.method == "HEAD";
        std::optional<http::response<http::string_body>> message;
        std::optional<http::serializer<false, http::string_body>> serializer;
        bool shut = false;  // our side is shut down
        auto work = [&] {
            --queued_;
            message.emplace(Message(Run(request), keepAlive, http10));
            serializer.emplace(*message);
            if (!TryWrite(c->socket, *serializer, head)) {
                return false;
            }
            // The last reply is all out: the client may learn so at once.
            if (!keepAlive && (head ? serializer->is_header_done() : serializer->is_done())) {
                error_code ignored;
                c->socket.shutdown(tcp::socket::shutdown_send, ignored);
                shut = true;
            }
            return true;
        };
        const bool written = co_await OnWorker(work);
        if (!written) {
            co_return;
        }
        if (!(head ? serializer->is_header_done() : serializer->is_done())) {
            Arm(c, Clock::now() + o_.writeTimeout);
            error_code ec;
            if (head) {
                co_await http::async_write_header(c->socket, *serializer,
                                                  asio::redirect_error(asio::use_awaitable, ec));
            } else {
                co_await http::async_write(c->socket, *serializer,
                                           asio::redirect_error(asio::use_awaitable, ec));
            }
            if (ec || c->expired) {
                co_return;
            }
        }
        if (!keepAlive || stopping_) {
            co_await Linger(c, shut);
            co_return;
        }
        started = c->in.size() > 0;  // pipelined: the next request is here already
        Arm(c, Clock::now() + (started ? o_.requestTimeout : o_.idleTimeout));
    }
}

HttpServer::HttpServer(Handler handler, ErrorReply errorReply, ServerOptions options)
    : loop_(std::make_unique<Loop>(std::move(handler), std::move(errorReply), options)) {}

HttpServer::~HttpServer() = default;

std::optional<int> HttpServer::Bind(const std::string& host, int port) {
    return loop_->Bind(host, port);
}

void HttpServer::Serve() {
    loop_->Serve();
}

std::optional<int> HttpServer::Start(const std::string& host, int port) {
    const auto bound = loop_->Bind(host, port);
    if (bound) {
        loop_->Serve();
    }
    return bound;
}

void HttpServer::Stop() {
    loop_->Stop();
}

std::size_t HttpServer::OpenConnections() const {
    return loop_->Open();
}

}  // namespace tovik::service
