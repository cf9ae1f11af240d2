// The transport under HttpRequest on Windows, over WinInet used synchronously: an internet
// handle, a connection and a request per call, opened in this order and closed in the reverse
// one. The platform follows redirects and keeps the cookie store. The calls run on a thread of
// their own, so a stop or the deadline ends the caller's wait at once.
#include "transport.h"

// clang-format off
#include <windows.h>
#include <wininet.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace tovik::transport {
namespace {

// Reads go in pieces of this size, as the body is gathered.
constexpr DWORD kPiece = 1024;
// The raw header block is asked for into an area of this size, terminator included.
constexpr DWORD kHeaderArea = 5000;

// Owns one WinInet handle.
class Handle {
  public:
    explicit Handle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~Handle() {
        if (handle_ != nullptr) {
            InternetCloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HINTERNET Get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

  private:
    HINTERNET handle_;
};

DWORD Milliseconds(std::chrono::milliseconds ms) {
    return static_cast<DWORD>(
        std::clamp<std::chrono::milliseconds::rep>(ms.count(), 1, 0x7FFFFFFF));
}

bool ControlCharacterIn(const Text& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

DWORD RequestFlags(const Request& request) {
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NEED_FILE;
    if (request.noCookies) {
        flags |= INTERNET_FLAG_NO_COOKIES;
    }
    if (request.noRedirect) {
        flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
    }
    flags |= request.secure ? INTERNET_FLAG_SECURE : INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;
    return flags;
}

// One exchange, shared by the caller and the thread that carries it out. A synchronous WinInet
// call cannot be broken off from outside (closing its handle does not end a read in progress), so
// the calls run on a thread of their own and the caller waits for the outcome, its stop or its
// deadline. A caller that stops waiting leaves the exchange behind: the thread then reads no
// further and ends within the stall time, closing its own handles.
struct Exchange {
    explicit Exchange(Request r) : request(std::move(r)) {}

    const Request request;
    std::mutex mutex;
    std::condition_variable_any changed;
    bool finished = false;   // the calls are over and `reply` is final
    bool abandoned = false;  // the caller has gone
    Reply reply;             // under `mutex` until finished
};

// The raw header block, into the area of its fixed size.
void QueryHeaders(HINTERNET handle, Exchange& exchange) {
    Text block(kHeaderArea, '\0');
    DWORD length = kHeaderArea;
    // After a send that found no server the platform may report a block without a status line:
    // no reply header arrived.
    if (HttpQueryInfoA(handle, HTTP_QUERY_RAW_HEADERS_CRLF, block.data(), &length, nullptr) &&
        length < kHeaderArea && block.starts_with("HTTP/")) {
        block.resize(length);
        std::lock_guard lock(exchange.mutex);
        exchange.reply.headerBlock = std::move(block);
    }
}

// Why a send or a read failed, from the platform's error code.
void SetFailure(Exchange& exchange, DWORD error) {
    using End = HttpOutcome::End;
    std::lock_guard lock(exchange.mutex);
    Reply& reply = exchange.reply;
    const bool answered = reply.headerBlock.has_value();
    reply.detail.clear();
    if (error == ERROR_INTERNET_TIMEOUT) {
        reply.end = End::TimedOut;
    } else if (answered) {
        reply.end = End::BrokenOff;
    } else {
        reply.end = End::NotReached;
        switch (error) {
            case ERROR_INTERNET_NAME_NOT_RESOLVED:
                reply.detail = "no such host";
                break;
            case ERROR_INTERNET_CANNOT_CONNECT:
                reply.detail = "could not connect";
                break;
            case ERROR_INTERNET_CONNECTION_ABORTED:
            case ERROR_INTERNET_CONNECTION_RESET:
            case ERROR_HTTP_INVALID_SERVER_RESPONSE:
                reply.detail = "closed without a reply";
                break;
            default:
                reply.detail = "WinInet error " + std::to_string(error);
        }
    }
}

// The calls of one request, in the order the transport's contract has them.
void Transfer(Exchange& exchange) {
    const Request& request = exchange.request;
    const Text proxyList = request.proxy ? "http=" + *request.proxy : Text();
    Handle internet(InternetOpenA(
        request.agent.empty() ? nullptr : request.agent.c_str(),
        request.proxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
        request.proxy ? proxyList.c_str() : nullptr, request.proxy ? "" : nullptr, 0));
    if (!internet) {
        return;
    }
    // The platform's own time-outs would let a dead server hold the thread for good.
    DWORD connectMs = Milliseconds(request.timeouts.connect);
    DWORD stallMs = Milliseconds(
        std::max<std::chrono::milliseconds>(request.timeouts.stall, std::chrono::seconds(1)));
    InternetSetOptionA(internet.Get(), INTERNET_OPTION_CONNECT_TIMEOUT, &connectMs,
                       sizeof connectMs);
    InternetSetOptionA(internet.Get(), INTERNET_OPTION_SEND_TIMEOUT, &stallMs, sizeof stallMs);
    InternetSetOptionA(internet.Get(), INTERNET_OPTION_RECEIVE_TIMEOUT, &stallMs, sizeof stallMs);

    const Handle connection(InternetConnectA(internet.Get(), request.host.c_str(),
                                             static_cast<INTERNET_PORT>(request.port), nullptr,
                                             nullptr, INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) {
        return;
    }
    const Handle handle(HttpOpenRequestA(connection.Get(), request.verb.c_str(),
                                         request.path.c_str(), "HTTP/1.1", nullptr, nullptr,
                                         RequestFlags(request), 0));
    if (!handle) {
        return;
    }
    {
        std::lock_guard lock(exchange.mutex);
        exchange.reply.opened = true;
    }

    // A failed send does not end the request: no body and no header block are found after it.
    // Its error only names the outcome.
    static const char kNoBody[] = "";
    const DWORD bodyLength = request.sendBody ? static_cast<DWORD>(request.body.size()) : 0;
    void* body = bodyLength > 0 ? static_cast<void*>(const_cast<std::uint8_t*>(request.body.data()))
                                : static_cast<void*>(const_cast<char*>(kNoBody));
    const bool sent =
        HttpSendRequestA(handle.Get(), request.headers.c_str(),
                         static_cast<DWORD>(request.headers.size()), body, bodyLength) != FALSE;
    const DWORD sendError = sent ? 0 : GetLastError();

    // The header block as it stands after the send, for a caller that stops waiting before the
    // body is over; asked again once the body is read, as the exchange's final word.
    QueryHeaders(handle.Get(), exchange);
    if (!sent) {
        SetFailure(exchange, sendError);
    }

    // Each read asks for what has arrived, at most a piece: a read for more than that waits for
    // the piece to fill, and a reply that breaks off or trickles past its deadline would then
    // lose the bytes it did deliver.
    char piece[kPiece];
    for (;;) {
        DWORD available = 0;
        DWORD got = 0;
        const bool failed = !InternetQueryDataAvailable(handle.Get(), &available, 0, 0) ||
                            (available > 0 && !InternetReadFile(handle.Get(), piece,
                                                                std::min(available, kPiece), &got));
        const DWORD readError = failed ? GetLastError() : 0;
        if (failed || available == 0 || got == 0) {
            // After a failed send the send's error is the one that tells.
            if (failed && sent) {
                SetFailure(exchange, readError);
            } else if (sent) {
                std::lock_guard lock(exchange.mutex);
                exchange.reply.end = HttpOutcome::End::Complete;
            }
            break;
        }
        std::lock_guard lock(exchange.mutex);
        if (exchange.abandoned) {
            return;
        }
        // Past the bound the rest is not read, as a read that fails part-way stops the loop.
        Bytes& kept = exchange.reply.body;
        const std::size_t room = kMaxReplyBytes - kept.size();
        kept.insert(kept.end(), piece, piece + std::min<std::size_t>(got, room));
        if (got > room) {
            exchange.reply.end = HttpOutcome::End::Cut;
            break;
        }
    }

    QueryHeaders(handle.Get(), exchange);
    DWORD length = 0;
    DWORD lengthSize = sizeof length;
    const bool lengthKnown =
        HttpQueryInfoA(handle.Get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length,
                       &lengthSize, nullptr) != FALSE;
    {
        // The platform takes a connection closed before any reply, or before the body's length
        // was reached, for the end of the reply.
        std::lock_guard lock(exchange.mutex);
        Reply& reply = exchange.reply;
        if (reply.end == HttpOutcome::End::Complete && !reply.headerBlock) {
            reply.end = HttpOutcome::End::NotReached;
            reply.detail = "closed without a reply";
        } else if (reply.end == HttpOutcome::End::Complete && lengthKnown &&
                   reply.body.size() < length) {
            reply.end = HttpOutcome::End::BrokenOff;
        }
    }
    // The request, the connection and the internet handle close in this order as they go.
}

}  // namespace

Reply Perform(const Request& request) {
    // A path that could end the request line early is refused before anything is sent.
    if (ControlCharacterIn(request.path)) {
        return {};
    }
    // A port outside 1..65535 would wrap around in the platform's 16-bit port; it is as
    // unreachable as a server that does not answer. Port 0 asks for the scheme's own port.
    if (request.stop.stop_requested() || request.port < 0 || request.port > 65535) {
        return Reply{.opened = true,
                     .headerBlock = std::nullopt,
                     .body = {},
                     .end = request.stop.stop_requested() ? HttpOutcome::End::Stopped
                                                          : HttpOutcome::End::NotReached,
                     .detail = "not a server address"};
    }
    const auto deadline = std::chrono::steady_clock::now() + request.timeouts.total;

    auto exchange = std::make_shared<Exchange>(request);
    try {
        std::thread([exchange] {
            try {
                Transfer(*exchange);
            } catch (const std::bad_alloc&) {
                // Whatever arrived before memory ran out is kept.
            }
            {
                std::lock_guard lock(exchange->mutex);
                exchange->finished = true;
            }
            exchange->changed.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return {};
    }

    std::unique_lock lock(exchange->mutex);
    std::stop_token stop = request.stop;
    exchange->changed.wait_until(lock, stop, deadline, [&] { return exchange->finished; });
    if (exchange->finished) {
        return std::move(exchange->reply);
    }
    exchange->abandoned = true;
    // Stopped: nothing. Past the deadline: what arrived, as a read that breaks off leaves it.
    Reply reply{.opened = true,
                .headerBlock = std::nullopt,
                .body = {},
                .end = HttpOutcome::End::Stopped,
                .detail = {}};
    if (!request.stop.stop_requested()) {
        reply.end = HttpOutcome::End::TimedOut;
        reply.body = exchange->reply.body;
        reply.headerBlock = exchange->reply.headerBlock;
    }
    return reply;
}

}  // namespace tovik::transport

namespace tovik {

// WinInet needs no process-wide set-up, and its cookie store is the platform's own.
struct HttpSetup::State {};

HttpSetup::HttpSetup() : state_(std::make_unique<State>()) {}

HttpSetup::~HttpSetup() = default;

}  // namespace tovik
