// Connections live on the I/O thread: it accepts, reads and parses, enforces the deadlines and
// writes what is left of a reply. A complete request goes to a worker, which runs the handler and
// writes the reply itself (most fit the socket buffer at once), then hands the connection back.
// Until then the I/O thread leaves that connection alone: it is not armed in epoll (one-shot
// registrations) and the deadline sweep skips it, so the two never touch it at the same time.
#include "service/server_http.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "service/unique_fd.h"
#include "text/text.h"

namespace tovik::service {

namespace {

using Clock = std::chrono::steady_clock;
using Request = HttpServer::Request;
using Reply = HttpServer::Reply;

// Reason phrases for the statuses this service sends; any other status goes out as "Unknown".
const char* Reason(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Payload Too Large";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Unknown";
    }
}

// Always an HTTP/1.1 status line. Content-Length is the body's size even for HEAD, which sends no
// body, so a HEAD reply announces what a GET would bring. Connection: close is written whenever
// the connection will close. Connection: keep-alive is written only to HTTP/1.0 clients, for whom
// staying open is not the default.
std::string FormatReply(const Reply& r, bool keepAlive, bool http10, bool head) {
    std::string out;
    out.reserve(160 + r.body.size());
    out += "HTTP/1.1 ";
    out += std::to_string(r.status);
    out += ' ';
    out += Reason(r.status);
    out += "\r\n";
    if (!r.contentType.empty()) {
        out += "Content-Type: ";
        out += r.contentType;
        out += "\r\n";
    }
    out += "Content-Length: ";
    out += std::to_string(r.body.size());
    out += "\r\n";
    for (const auto& [name, value] : r.headers) {
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    if (!keepAlive) {
        out += "Connection: close\r\n";
    } else if (http10) {
        out += "Connection: keep-alive\r\n";
    }
    out += "\r\n";
    if (!head) {
        out += r.body;
    }
    return out;
}

// ASCII only and independent of the locale, as header names and tokens need.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return Lower(x) == Lower(y); });
}

// Only spaces and tabs, the whitespace allowed around header values and list elements.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// The token characters of HTTP: letters, digits and these marks. A token therefore holds no
// whitespace, colon, comma or quote.
bool IsTokenChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// Visible ASCII, spaces and tabs, and bytes past ASCII (obs-text); no other control bytes.
bool IsFieldValue(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u != 0x7F);
    });
}

// Calls f(element) for each element of a comma-separated list, trimmed, empty ones skipped.
template <typename F>
void ForEachListElement(std::string_view list, F f) {
    // Example: " chunked , ,gzip" calls f with "chunked", then "gzip"; a list of only commas calls
    // nothing.
    while (!list.empty()) {
        const auto comma = list.find(',');
        const auto element = Trim(list.substr(0, comma));
        if (!element.empty()) {
            f(element);
        }
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
}

// Reads one request out of the bytes received so far, keeping only the undecoded rest in `in`;
// every limit is checked as the bytes arrive, never after a whole body is in.
class RequestParser {
  public:
    // kNeedMore waits for more bytes, kError leaves the refusal in status() and why(), and
    // kComplete means the request is whole.
    enum class Result { kNeedMore, kComplete, kError };

    explicit RequestParser(const ServerOptions& options) : o_(&options) {}

    // A fresh parser with the same options, so no stage, flag or offset carries over into the next
    // request on a connection.
    void Reset() { *this = RequestParser(*o_); }

    // Runs the stages until one needs more bytes, fails, or the request is done. Each stage eats
    // from the front of in, so the bytes of a pipelined next request stay there after kDone.
    Result Feed(std::string& in, Request& request) {
        for (;;) {
            switch (stage_) {
                case Stage::kHead: {
                    const auto r = ParseHead(in, request);
                    if (r != Result::kComplete) {
                        return r;
                    }
                    break;
                }
                case Stage::kBody:
                    if (!TakeBody(in, request)) {
                        return Result::kNeedMore;
                    }
                    stage_ = Stage::kDone;
                    break;
                case Stage::kChunkSize: {
                    const auto r = ParseChunkSize(in, request);
                    if (r != Result::kComplete) {
                        return r;
                    }
                    break;
                }
                case Stage::kChunkData:
                    if (!TakeBody(in, request)) {
                        return Result::kNeedMore;
                    }
                    stage_ = Stage::kChunkEnd;
                    break;
                case Stage::kChunkEnd: {
                    // Chunk data is followed by CRLF or a bare LF; with only a CR in, the parser
                    // waits for the next byte.
                    if (in.empty() || (in[0] == '\r' && in.size() < 2)) {
                        return Result::kNeedMore;
                    }
                    const std::size_t n = in[0] == '\n' ? 1 : 2;
                    if (in.compare(0, n, n == 1 ? "\n" : "\r\n") != 0) {
                        return Fail(400, "chunk not followed by a line end");
                    }
                    in.erase(0, n);
                    stage_ = Stage::kChunkSize;
                    break;
                }
                case Stage::kTrailers: {
                    const auto r = ParseTrailers(in);
                    if (r != Result::kComplete) {
                        return r;
                    }
                    stage_ = Stage::kDone;
                    break;
                }
                case Stage::kDone:
                    return Result::kComplete;
            }
        }
    }

    int status() const { return status_; }
    const char* why() const { return why_; }
    bool keepAlive() const { return keepAlive_; }
    bool http10() const { return http10_; }
    // The head is in and a body is awaited from a client that asked to be told to send it.
    bool wantsContinue() const {
        // True only while a body is still expected, so a request without a body never gets 100
        // Continue.
        return expectContinue_ && (stage_ == Stage::kBody || stage_ == Stage::kChunkSize);
    }

  private:
    // Moves what `in` holds of the body or chunk being read into the request; true once all of it
    // has arrived.
    bool TakeBody(std::string& in, Request& request) {
        // remaining_ counts down across calls, and whatever follows the body or chunk stays in in.
        const auto take = std::min(remaining_, in.size());
        request.body.append(in, 0, take);
        in.erase(0, take);
        remaining_ -= take;
        return remaining_ == 0;
    }

    enum class Stage { kHead, kBody, kChunkSize, kChunkData, kChunkEnd, kTrailers, kDone };
    // Bound on a chunk size line with its extensions, checked both before and after its line end
    // arrives.
    static constexpr std::size_t kMaxChunkLine = 1024;

    // Every caller passes a string literal, so why_ stays valid after the parser moves on.
    Result Fail(int status, const char* why) {
        status_ = status;
        why_ = why;
        return Result::kError;
    }

    // The end of the line that starts at `from`: the index of its '\n', or npos.
    static std::size_t LineEnd(const std::string& in, std::size_t from) {
        return in.find('\n', from);
    }

    // Drops one trailing CR, so CRLF and bare LF line ends read alike.
    static std::string_view Line(const std::string& in, std::size_t from, std::size_t end) {
        std::string_view line(in.data() + from, end - from);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return line;
    }

    Result ParseHead(std::string& in, Request& request) {
        // Blank lines before a request are allowed; a client may send one after a body.
        std::size_t start = 0;
        while (start < in.size() &&
               (in[start] == '\n' ||
                (in[start] == '\r' && start + 1 < in.size() && in[start + 1] == '\n'))) {
            start += in[start] == '\n' ? 1 : 2;
        }
        if (start > 0) {
            // The scan offset goes back to zero because erasing shifts every position in in.
            in.erase(0, start);
            scanned_ = 0;
        }
        // The request line is judged as soon as it is whole, so that garbage is refused at once.
        if (!requestLineRead_) {
            // Judged only when the line end lies within maxHeaderBytes. A longer first line is
            // left to the size check below, which answers it with 414.
            const auto at = LineEnd(in, 0);
            if (at != std::string::npos && at <= o_->maxHeaderBytes) {
                if (ReadRequestLine(Line(in, 0, at), request) == Result::kError) {
                    return Result::kError;
                }
                requestLineRead_ = true;
            }
        }
        // Where the head ends: an empty line. Bytes already looked at are not scanned again.
        std::size_t end = std::string::npos;
        // An LF whose previous byte is LF, or CR after LF, ends an empty line. Looking back from
        // each LF also finds a blank line split across reads. Example: in "GET / HTTP/1.1\r\nHost:
        // x\r\n\r\n" the last LF has CR and LF before it, so end is just past it.
        for (std::size_t at; (at = LineEnd(in, scanned_)) != std::string::npos;) {
            scanned_ = at + 1;
            if (at >= 1 &&
                (in[at - 1] == '\n' || (in[at - 1] == '\r' && at >= 2 && in[at - 2] == '\n'))) {
                end = at + 1;
                break;
            }
        }
        if (end == std::string::npos) {
            // No end yet: all of in has been looked at, and the next call's look-back still sees
            // its last bytes.
            scanned_ = in.size();
        }
        // Also checked while the head is unfinished, so a head that never ends is refused as soon
        // as it passes the limit. min turns a missing LF into the whole size: a first line longer
        // than the limit gets 414, anything else 431.
        if ((end == std::string::npos ? in.size() : end) > o_->maxHeaderBytes) {
            return std::min(in.find('\n'), in.size()) > o_->maxHeaderBytes
                       ? Fail(414, "request line too long")
                       : Fail(431, "request head too large");
        }
        if (end == std::string::npos) {
            return Result::kNeedMore;
        }
        // ReadHead gets a copy and skips its first line; then the whole head, blank line included,
        // leaves in.
        const auto r = ReadHead(in.substr(0, end), request);
        in.erase(0, end);
        return r;
    }

    // Expects exactly method SP target SP version; a third space falls into the version, which
    // then fails.
    Result ReadRequestLine(std::string_view requestLine, Request& request) {
        const auto sp1 = requestLine.find(' ');
        const auto sp2 = sp1 == std::string_view::npos ? sp1 : requestLine.find(' ', sp1 + 1);
        if (sp2 == std::string_view::npos) {
            return Fail(400, "malformed request line");
        }
        const auto method = requestLine.substr(0, sp1);
        const auto target = requestLine.substr(sp1 + 1, sp2 - sp1 - 1);
        const auto version = requestLine.substr(sp2 + 1);
        // The method must be a token. The target must be non-empty, with no space, control byte or
        // DEL; bytes above ASCII pass.
        if (!IsToken(method) || target.empty() ||
            !std::all_of(target.begin(), target.end(), [](char c) {
                return static_cast<unsigned char>(c) > 0x20 && c != 0x7F;
            })) {
            return Fail(400, "malformed request line");
        }
        if (version == "HTTP/1.1") {
            http10_ = false;
        } else if (version == "HTTP/1.0") {
            http10_ = true;
        } else if (version.size() == 8 && version.starts_with("HTTP/") &&
                   std::isdigit(static_cast<unsigned char>(version[5])) && version[6] == '.' &&
                   std::isdigit(static_cast<unsigned char>(version[7]))) {
            // A well-formed but different version, such as HTTP/2.0, gets 505. Anything else, such
            // as the nine bytes of HTTP/1.10, gets 400.
            return Fail(505, "only HTTP/1.0 and HTTP/1.1 are served");
        } else {
            return Fail(400, "malformed request line");
        }
        request.method = std::string(method);
        // The path ends at the first '?' or '#'. The query runs from '?' to any '#', and a
        // fragment is dropped. "/?q=a#x" gives path "/" and query "q=a"; "/a#b?c" gives path "/a"
        // and no query.
        const auto pathEnd = std::min(target.find_first_of("?#"), target.size());
        request.path = std::string(target.substr(0, pathEnd));
        if (target.substr(pathEnd).starts_with('?')) {
            const auto query = target.substr(pathEnd + 1);
            request.query = std::string(query.substr(0, query.find('#')));
        }
        return Result::kComplete;
    }

    // The header lines; the request line before them has been read already.
    Result ReadHead(const std::string& head, Request& request) {
        // at starts on the request line's end, so the header lines are read from just after it.
        std::size_t at = LineEnd(head, 0);
        bool closeAsked = false;
        bool keepAliveAsked = false;
        bool chunked = false;
        bool hasLength = false;
        bool hasEncoding = false;
        std::size_t length = 0;
        std::size_t count = 0;
        for (std::size_t from = at + 1; (at = LineEnd(head, from)) != std::string::npos;
             from = at + 1) {
            const auto line = Line(head, from, at);
            if (line.empty()) {
                break;
            }
            if (++count > o_->maxHeaders) {
                return Fail(431, "too many header lines");
            }
            const auto colon = line.find(':');
            // The name must be a token right up to the colon. A line starting with a blank (a
            // folded line) fails, and so does a space before the colon.
            if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
                return Fail(400, "malformed header line");  // folded lines included
            }
            const auto name = line.substr(0, colon);
            const auto value = Trim(line.substr(colon + 1));
            if (!IsFieldValue(value)) {
                return Fail(400, "control character in a header");
            }
            if (EqualsNoCase(name, "content-length")) {
                if (value.empty() ||
                    value.find_first_not_of("0123456789") != std::string_view::npos) {
                    return Fail(400, "malformed Content-Length");
                }
                // Past the limit is all the same: refused. Saturating keeps it from wrapping.
                std::size_t n = 0;
                // Saturates at maxBodyBytes + 1. With a limit of 1000, any longer digit string
                // becomes 1001 and is refused as too large, however many digits it has. Equal
                // repeats pass; differing ones are refused.
                for (const char c : value) {
                    n = std::min<std::size_t>(n * 10 + static_cast<std::size_t>(c - '0'),
                                              o_->maxBodyBytes + 1);
                }
                if (hasLength && n != length) {
                    return Fail(400, "conflicting Content-Length");
                }
                hasLength = true;
                length = n;
            } else if (EqualsNoCase(name, "transfer-encoding")) {
                hasEncoding = true;
                bool other = false;
                // Allows one coding, chunked, over all Transfer-Encoding headers. "gzip, chunked"
                // gets 501, and so does a second "chunked" in another header, because chunked is
                // already set. An empty list leaves chunked false and gets 501 too.
                ForEachListElement(value, [&](std::string_view coding) {
                    if (chunked || !EqualsNoCase(coding, "chunked")) {
                        other = true;  // chunked must be the one and only coding
                    }
                    chunked = true;
                });
                if (other || !chunked) {
                    return Fail(501, "only the chunked transfer coding is read");
                }
            } else if (EqualsNoCase(name, "connection")) {
                ForEachListElement(value, [&](std::string_view option) {
                    closeAsked = closeAsked || EqualsNoCase(option, "close");
                    keepAliveAsked = keepAliveAsked || EqualsNoCase(option, "keep-alive");
                });
            } else if (EqualsNoCase(name, "expect")) {
                // The last Expect header decides; other expectations are ignored.
                expectContinue_ = EqualsNoCase(value, "100-continue");
            }
        }
        // Both framings at once is how requests get smuggled past proxies: refuse it.
        if (hasEncoding && hasLength) {
            return Fail(400, "both Transfer-Encoding and Content-Length");
        }
        // HTTP/1.1 stays open unless close is asked. HTTP/1.0 stays open only when keep-alive is
        // asked and close is not.
        keepAlive_ = !closeAsked && (!http10_ || keepAliveAsked);
        // A chunked body is bounded chunk by chunk in ParseChunkSize; a zero or absent length
        // needs no body stage.
        if (chunked) {
            stage_ = Stage::kChunkSize;
        } else if (length > o_->maxBodyBytes) {
            return Fail(413, "request body too large");
        } else if (length > 0) {
            remaining_ = length;
            request.body.reserve(length);
            stage_ = Stage::kBody;
        } else {
            stage_ = Stage::kDone;
        }
        return Result::kComplete;
    }

    Result ParseChunkSize(std::string& in, Request& request) {
        const auto end = in.find('\n');
        if (end == std::string::npos) {
            return in.size() > kMaxChunkLine ? Fail(400, "chunk size line too long")
                                             : Result::kNeedMore;
        }
        if (end > kMaxChunkLine) {
            return Fail(400, "chunk size line too long");
        }
        const auto line = Line(in, 0, end);
        std::size_t size = 0;
        std::size_t digits = 0;
        // room is what the limit still allows after earlier chunks, and the size saturates at room
        // + 1 as Content-Length does. Example: limit 1000 with 900 bytes in, so room is 100. The
        // line "c8" saturates at 101, which is over room, so the request gets 413.
        const std::size_t room = o_->maxBodyBytes - request.body.size();
        for (; digits < line.size(); ++digits) {
            const int v = HexDigitValue(static_cast<unsigned char>(line[digits]));
            if (v < 0) {
                break;
            }
            size = std::min(size * 16 + static_cast<std::size_t>(v), room + 1);
        }
        // Only blanks, or extensions after ';', may follow the hex digits, and the extensions are
        // ignored.
        const auto rest = Trim(line.substr(digits));
        if (digits == 0 || (!rest.empty() && rest.front() != ';')) {
            return Fail(400, "malformed chunk size");
        }
        if (size > room) {
            return Fail(413, "request body too large");
        }
        in.erase(0, end + 1);
        remaining_ = size;
        // A zero-size chunk ends the body, and the trailers follow.
        stage_ = size == 0 ? Stage::kTrailers : Stage::kChunkData;
        return Result::kComplete;
    }

    // Trailer fields are read and dropped; they count towards the head's limit.
    Result ParseTrailers(std::string& in) {
        for (;;) {
            const auto end = in.find('\n');
            if (end == std::string::npos) {
                // A line still without its LF counts too, so an endless trailer is refused before
                // it ends.
                return trailerBytes_ + in.size() > o_->maxHeaderBytes
                           ? Fail(431, "trailer too large")
                           : Result::kNeedMore;
            }
            trailerBytes_ += end + 1;
            if (trailerBytes_ > o_->maxHeaderBytes) {
                return Fail(431, "trailer too large");
            }
            const bool last = Line(in, 0, end).empty();
            in.erase(0, end + 1);
            if (last) {
                return Result::kComplete;
            }
        }
    }

    // Points at the Loop's options, which outlive every connection and its parser.
    const ServerOptions* o_;
    Stage stage_ = Stage::kHead;
    // Offset in in up to which the head's end has been searched.
    std::size_t scanned_ = 0;
    // Bytes still owed by the body or by the current chunk.
    std::size_t remaining_ = 0;
    std::size_t trailerBytes_ = 0;
    int status_ = 0;
    const char* why_ = "";
    bool keepAlive_ = false;
    bool http10_ = false;
    bool expectContinue_ = false;
    // Set once the request line has passed ReadRequestLine, which is then not called again for
    // this request.
    bool requestLineRead_ = false;
};

}  // namespace

// Holds the listener, the epoll fd and the wake eventfd, one I/O thread and the worker threads. A
// connection's state says which thread owns it: a worker while it is kWorking, the I/O thread
// otherwise.
class HttpServer::Loop {
  public:
    Loop(Handler handler, ErrorReply errorReply, ServerOptions options)
        : handler_(std::move(handler)), errorReply_(std::move(errorReply)), o_(options) {
        // At least one worker, and at least one request per connection; a keepAliveRequests of 1
        // closes after each reply.
        o_.workers = std::max(1, o_.workers);
        o_.keepAliveRequests = std::max(1, o_.keepAliveRequests);
        // A quarter of the shortest timeout, held between 5 and 250 ms: a 1 s timeout gives 250
        // ms, a 10 ms one gives 5 ms. Deadlines are enforced only at sweeps, so they can run up to
        // a tick late.
        const auto shortest =
            std::min({o_.requestTimeout, o_.idleTimeout, o_.writeTimeout, o_.lingerTimeout});
        tick_ =
            std::clamp(shortest / 4, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
    }

    ~Loop() { Stop(); }

    std::optional<int> Bind(const std::string& host, int port);
    void Serve();
    void Stop();

  private:
    // In kReading and kWriting the I/O thread reads, or finishes a reply. In kWorking a worker has
    // the connection. kLingering drains after our side is shut, and kClosed has its socket closed
    // and waits to be erased at the end of the pass.
    enum class State { kReading, kWorking, kWriting, kLingering, kClosed };

    struct Connection {
        explicit Connection(const ServerOptions& o) : parser(o) {}
        // Key of the connection in connections_ and in its epoll data; 0 and 1 belong to the
        // listener and the wake fd.
        std::uint64_t id = 0;
        UniqueFd fd;
        // Whether ADD has succeeded, so Arm knows to use MOD.
        bool registered = false;  // in epoll (armed or not)
        State state = State::kReading;
        Clock::time_point deadline;
        // Chooses between the request and the idle deadline, and decides whether the sweep sends a
        // 408.
        bool started = false;  // a byte of the current request has arrived
        // Keeps 100 Continue to one per request; reset in AfterReply.
        bool continueSent = false;
        // An error reply was sent, so Finish lingers rather than closing at once.
        bool refused = false;
        // Replies sent on this connection, counted against keepAliveRequests.
        int served = 0;
        std::string in;  // received, not yet parsed
        RequestParser parser;
        Request request;
        // The reply, written by a worker or the I/O thread, never both at once.
        bool keepAlive = false;
        std::string out;
        std::size_t sent = 0;
        // Set by SendSome on either thread; the I/O thread closes the connection on it.
        bool broken = false;  // a write failed
    };

    static constexpr std::uint64_t kListenerId = 0;
    static constexpr std::uint64_t kWakeId = 1;
    // Each recv asks for 16 KiB into the 64 KiB scratch buffer; a shorter read is taken as the
    // socket being empty for now.
    static constexpr std::size_t kReadChunk = 16 * 1024;

    void Run();
    void Accept();
    void OnEvent(Connection& c, std::uint32_t events);
    void Read(Connection& c);
    void Parse(Connection& c);
    void Dispatch(Connection& c);
    void Refuse(Connection& c, int status, std::string_view why);
    void Write(Connection& c);
    void AfterReply(Connection& c);
    void Finish(Connection& c);
    void Drain(Connection& c);
    // The socket closes at once; the object goes at the end of the loop's pass, so that callers
    // up the stack and later events of the same batch may still look at its state.
    void Close(Connection& c) {
        c.fd.reset();
        c.state = State::kClosed;
        closed_.push_back(c.id);
    }
    void Arm(Connection& c, std::uint32_t events);
    void Sweep();
    void TakeReplies();
    void Wake();
    void Work();
    // Static and touching only the connection, so a worker can call it while it holds the
    // connection.
    static void SendSome(Connection& c);

    Handler handler_;
    ErrorReply errorReply_;
    ServerOptions o_;
    std::chrono::milliseconds tick_;

    UniqueFd listener_;
    UniqueFd epoll_;
    UniqueFd wake_;
    // Set while the listener is disarmed after descriptors or memory ran out; Sweep re-arms it at
    // acceptResume_.
    bool acceptPaused_ = false;
    Clock::time_point acceptResume_;
    // Written by Stop on another thread, and read by the I/O loop and AfterReply.
    std::atomic<bool> stopping_{false};
    std::thread io_;

    // I/O thread only.
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections_;
    // Ids closed during the current pass, erased from connections_ at its end.
    std::vector<std::uint64_t> closed_;
    std::uint64_t nextId_ = 2;
    // Receive buffer for Read, Finish and Drain, all of which run on the I/O thread.
    std::array<char, 64 * 1024> scratch_{};

    // Complete requests waiting for a worker.
    std::mutex queueMutex_;
    std::condition_variable queueReady_;
    // Bounded by maxQueued in Dispatch; when the queue is full, the request gets 503.
    std::deque<Connection*> queue_;
    bool stopWorkers_ = false;
    std::vector<std::thread> workers_;

    // Connections whose reply a worker has written, back to the I/O thread.
    std::mutex doneMutex_;
    std::vector<Connection*> done_;
    // Swapped with done_ under the lock, so that lock is held only for the swap.
    std::vector<Connection*> taking_;  // I/O thread only
};

std::optional<int> HttpServer::Loop::Bind(const std::string& host, int port) {
    // One bind per Loop: refused once a listener exists, or after Stop.
    if (listener_ || stopping_) {
        return std::nullopt;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // An empty host with AI_PASSIVE binds every local address; the port is always given as a
    // number.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const auto service = std::to_string(port);
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) !=
        0) {
        return std::nullopt;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    // Tries each resolved address in turn and keeps the first that both binds and listens.
    for (const addrinfo* a = found; a && !listener_; a = a->ai_next) {
        UniqueFd fd(
            ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!fd) {
            continue;
        }
        // SO_REUSEADDR alone: SO_REUSEPORT would let a second copy of the service bind the same
        // port and silently take half of the requests. Accepted sockets inherit TCP_NODELAY.
        int yes = 1;
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (::bind(fd.get(), a->ai_addr, a->ai_addrlen) == 0 &&
            ::listen(fd.get(), SOMAXCONN) == 0) {
            listener_ = std::move(fd);
        }
    }
    if (!listener_) {
        return std::nullopt;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        listener_.reset();
        return std::nullopt;
    }
    // Read back from the socket, so port 0 reports the port the kernel chose.
    const int boundPort =
        ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);

    epoll_ = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
    wake_ = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    // The listener and the wake fd stay level-triggered and armed, whereas connections are
    // registered one-shot in Arm.
    epoll_event listen{EPOLLIN, {.u64 = kListenerId}};
    epoll_event wake{EPOLLIN, {.u64 = kWakeId}};
    if (!epoll_ || !wake_ ||
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener_.get(), &listen) != 0 ||
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &wake) != 0) {
        // Without a listener Serve does nothing, so a failed setup never serves.
        listener_.reset();
        return std::nullopt;
    }
    return boundPort;
}

void HttpServer::Loop::Serve() {
    // Does nothing without a bound listener, when already serving, or after Stop.
    if (!listener_ || io_.joinable() || stopping_) {
        return;
    }
    for (int i = 0; i < o_.workers; ++i) {
        workers_.emplace_back([this] { Work(); });
    }
    io_ = std::thread([this] { Run(); });
}

// The order matters. The I/O thread stops first, so nothing new is read or dispatched. Then each
// worker finishes the request it holds and leaves, dropping what is still queued, because workers
// check stopWorkers_ before the queue. Only then are the connections destroyed, none of them in a
// worker's hands.
void HttpServer::Loop::Stop() {
    // Never served, or stopped already: only the listener goes, so a second call does nothing
    // more.
    if (!io_.joinable()) {
        listener_.reset();
        return;
    }
    stopping_ = true;
    Wake();
    io_.join();
    listener_.reset();  // the kernel refuses new connections while the workers finish
    {
        std::lock_guard lock(queueMutex_);
        stopWorkers_ = true;
    }
    queueReady_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    queue_.clear();
    done_.clear();
    connections_.clear();
}

void HttpServer::Loop::Wake() {
    const std::uint64_t one = 1;
    // Adds one to the eventfd counter, which makes the loop's epoll_wait return; the loop reads
    // the count back to zero.
    [[maybe_unused]] const auto n = ::write(wake_.get(), &one, sizeof one);
}

void HttpServer::Loop::Run() {
    std::array<epoll_event, 256> events;
    auto nextSweep = Clock::now() + tick_;
    while (!stopping_) {
        // Waits at most until the next sweep, rounded up to whole milliseconds so the wait does
        // not end just before the sweep is due.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextSweep - Clock::now());
        const int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(std::max<long long>(0, wait.count())));
        // Stops in the middle of a batch once stopping_ is set, leaving the rest of its events.
        for (int i = 0; i < n && !stopping_; ++i) {
            const auto id = events[static_cast<std::size_t>(i)].data.u64;
            if (id == kListenerId) {
                Accept();
            } else if (id == kWakeId) {
                std::uint64_t count;
                [[maybe_unused]] const auto r = ::read(wake_.get(), &count, sizeof count);
                TakeReplies();
            } else if (const auto it = connections_.find(id); it != connections_.end()) {
                OnEvent(*it->second, events[static_cast<std::size_t>(i)].events);
            }
        }
        if (Clock::now() >= nextSweep) {
            Sweep();
            nextSweep = Clock::now() + tick_;
        }
        // Erased only after the whole batch, because a later event of the batch may name a
        // connection closed earlier in it.
        for (const auto id : closed_) {
            connections_.erase(id);
        }
        closed_.clear();
    }
}

void HttpServer::Loop::Accept() {
    // At most 64 accepts per event, so the listener cannot starve the other connections; being
    // level-triggered, it fires again if more are waiting.
    for (int i = 0; i < 64; ++i) {
        UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd) {
            // Interrupted, or aborted by the client before being taken: try the next one.
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory: stop taking connections for a moment rather
                // than spin on the listener; the ones waiting stay in its backlog.
                epoll_event none{0, {.u64 = kListenerId}};
                ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &none);
                acceptPaused_ = true;
                acceptResume_ = Clock::now() + std::chrono::milliseconds(100);
            }
            // Any other failure, EAGAIN included, ends this round.
            return;
        }
        // At the connection limit the client gets one non-blocking try at a 503, and then the
        // socket is dropped.
        if (connections_.size() >= o_.maxConnections) {
            const auto reply =
                FormatReply(errorReply_(503, "too many connections"), false, false, false);
            [[maybe_unused]] const auto n =
                ::send(fd.get(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            continue;
        }
        auto owned = std::make_unique<Connection>(o_);
        Connection& c = *owned;
        c.id = nextId_++;
        c.fd = std::move(fd);
        // The first request's deadline runs from accept, not from its first byte.
        c.deadline = Clock::now() + o_.requestTimeout;
        connections_.emplace(c.id, std::move(owned));
        // The request has often arrived with the connection: read it now, and the connection
        // only joins epoll if it has to wait (a worker may have answered and closed it before).
        Read(c);
    }
}

// Every arming is one-shot, so after an event the connection stays silent until it is armed again.
// ADD is used the first time, MOD after that.
void HttpServer::Loop::Arm(Connection& c, std::uint32_t events) {
    epoll_event e{events | EPOLLONESHOT, {.u64 = c.id}};
    if (c.registered) {
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, c.fd.get(), &e);
    } else if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, c.fd.get(), &e) == 0) {
        c.registered = true;
    }
}

// Dispatches by state, not by the event bits; a reading or lingering connection learns of errors
// and hang-ups from recv.
void HttpServer::Loop::OnEvent(Connection& c, std::uint32_t events) {
    switch (c.state) {
        case State::kReading:
            Read(c);
            return;
        case State::kWriting:
            if (events & (EPOLLERR | EPOLLHUP)) {
                Close(c);
            } else {
                Write(c);
            }
            return;
        case State::kLingering:
            Drain(c);
            return;
        case State::kWorking:  // not armed while a worker has it
        case State::kClosed:
            return;
    }
}

void HttpServer::Loop::Read(Connection& c) {
    // A few reads per event, then the other connections get their turn.
    for (int i = 0; i < 4; ++i) {
        const ssize_t n = ::recv(c.fd.get(), scratch_.data(), kReadChunk, 0);
        if (n > 0) {
            if (!c.started) {
                c.started = true;
                // A later request on a kept-open connection gets the request deadline from its
                // first byte, replacing the idle one.
                if (c.served > 0) {
                    c.deadline = Clock::now() + o_.requestTimeout;
                }
            }
            c.in.append(scratch_.data(), static_cast<std::size_t>(n));
            Parse(c);
            // The request went to a worker, or a reply is being written, so this thread must not
            // touch or arm the connection any more.
            if (c.state != State::kReading) {
                return;
            }
            if (static_cast<std::size_t>(n) < kReadChunk) {
                break;
            }
        } else if (n == 0) {
            Close(c);  // the client is gone, or gave up halfway through a request
            return;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            break;
        } else {
            Close(c);
            return;
        }
    }
    // Reached after a would-block, a short read or the fourth read; waits for more input.
    Arm(c, EPOLLIN);
}

// Runs the parser over what has arrived; on a complete request the connection goes to a worker.
void HttpServer::Loop::Parse(Connection& c) {
    switch (c.parser.Feed(c.in, c.request)) {
        case RequestParser::Result::kComplete:
            Dispatch(c);
            return;
        case RequestParser::Result::kError:
            Refuse(c, c.parser.status(), c.parser.why());
            return;
        case RequestParser::Result::kNeedMore:
            break;
    }
    // Sent once per request and never to HTTP/1.0 clients, as a single non-blocking try. A send
    // that fails outright is left alone; a partial one closes the connection.
    if (c.parser.wantsContinue() && !c.continueSent && !c.parser.http10()) {
        c.continueSent = true;
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        const ssize_t n =
            ::send(c.fd.get(), kContinue.data(), kContinue.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0 && static_cast<std::size_t>(n) < kContinue.size()) {
            Close(c);  // half a status line; the client could not make sense of anything after
        }
    }
}

void HttpServer::Loop::Dispatch(Connection& c) {
    // Also closes after the last request the limit allows: with keepAliveRequests 100, the request
    // that has 99 served before it is answered with Connection: close.
    c.keepAlive = c.parser.keepAlive() && c.served + 1 < o_.keepAliveRequests;
    {
        std::lock_guard lock(queueMutex_);
        if (queue_.size() < o_.maxQueued) {
            c.state = State::kWorking;
            queue_.push_back(&c);
        }
    }
    // Notified outside the lock; a full queue is refused with 503 right here on the I/O thread.
    if (c.state == State::kWorking) {
        queueReady_.notify_one();
    } else {
        Refuse(c, 503, "too busy, try again");
    }
}

void HttpServer::Loop::Refuse(Connection& c, int status, std::string_view why) {
    // Every refusal closes the connection after its reply, and a 503 also asks the client to retry
    // after a second.
    auto reply = errorReply_(status, why);
    if (status == 503) {
        reply.headers.emplace_back("Retry-After", "1");
    }
    c.keepAlive = false;
    c.refused = true;
    c.out = FormatReply(reply, false, false, false);
    c.sent = 0;
    c.state = State::kWriting;
    // The write deadline replaces the request deadline while the refusal goes out.
    c.deadline = Clock::now() + o_.writeTimeout;
    Write(c);
}

// Sends until everything is out or the socket would block. A return of 0, or any error other than
// would-block, marks the connection broken. MSG_NOSIGNAL turns a closed peer into an error instead
// of SIGPIPE.
void HttpServer::Loop::SendSome(Connection& c) {
    while (c.sent < c.out.size()) {
        const ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            c.broken = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            return;
        }
    }
}

void HttpServer::Loop::Write(Connection& c) {
    SendSome(c);
    if (c.broken) {
        Close(c);
    } else if (c.sent == c.out.size()) {
        AfterReply(c);
    } else {
        // Part of the reply is left; wait until the socket takes more.
        Arm(c, EPOLLOUT);
    }
}

void HttpServer::Loop::AfterReply(Connection& c) {
    std::string().swap(c.out);  // replies can be large; idle connections keep nothing
    c.sent = 0;
    ++c.served;
    // Without keep-alive, or while the server is stopping, this reply is the last.
    if (!c.keepAlive || stopping_) {
        Finish(c);
        return;
    }
    c.state = State::kReading;
    c.parser.Reset();
    c.request = Request();
    c.continueSent = false;
    // Bytes left in in are the next pipelined request. It gets the request deadline and is parsed
    // now, because no event will announce bytes already read.
    c.started = !c.in.empty();
    c.deadline = Clock::now() + (c.started ? o_.requestTimeout : o_.idleTimeout);
    if (c.started) {
        Parse(c);  // pipelined: the next request is here already
        if (c.state != State::kReading) {
            return;
        }
    }
    Arm(c, EPOLLIN);
}

// Closes after a last reply. A client still sending (a refused body, pipelined requests) would
// get a reset that can destroy the reply before it is read, so what it sends is read and dropped
// for a while after our side is shut. A client that asked to close is closed at once, and so is
// one we close (keep-alive limit, stopping) when it has sent nothing more.
void HttpServer::Loop::Finish(Connection& c) {
    // Three cases. Nothing buffered, no refusal and a client not wanting to stay: close now.
    // Nothing buffered but a client that wanted to stay (limit reached or stopping): one
    // non-blocking read, closing at once when it brings nothing or EOF. Otherwise drop what is
    // buffered, shut our writing side and linger until lingerTimeout.
    if (c.in.empty() && !c.refused && !c.parser.keepAlive()) {
        Close(c);
        return;
    }
    if (c.in.empty() && !c.refused) {
        const ssize_t n = ::recv(c.fd.get(), scratch_.data(), scratch_.size(), MSG_DONTWAIT);
        if (n <= 0) {
            Close(c);
            return;
        }
    }
    std::string().swap(c.in);
    c.request = Request();
    ::shutdown(c.fd.get(), SHUT_WR);
    c.state = State::kLingering;
    c.deadline = Clock::now() + o_.lingerTimeout;
    Drain(c);
}

// Up to 16 reads per event, all dropped. EOF or an error closes, a would-block waits for more, and
// the sweep ends lingering at its deadline.
void HttpServer::Loop::Drain(Connection& c) {
    for (int i = 0; i < 16; ++i) {
        const ssize_t n = ::recv(c.fd.get(), scratch_.data(), scratch_.size(), 0);
        if (n > 0) {
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        Close(c);
        return;
    }
    Arm(c, EPOLLIN);
}

void HttpServer::Loop::Sweep() {
    const auto now = Clock::now();
    std::vector<Connection*> late;
    for (auto& [id, c] : connections_) {
        // A working connection belongs to a worker and is skipped; its deadline starts afresh when
        // it comes back.
        if (c->state != State::kWorking && c->state != State::kClosed && now >= c->deadline) {
            late.push_back(c.get());
        }
    }
    for (Connection* c : late) {
        // Only a connection that has begun a request gets the 408; idle, writing and lingering
        // ones close without a word.
        if (c->state == State::kReading && c->started) {
            // Worth a word to a slow client; one try, then the connection goes regardless.
            const auto reply =
                FormatReply(errorReply_(408, "request not received in time"), false, false, false);
            [[maybe_unused]] const auto n =
                ::send(c->fd.get(), reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        Close(*c);
    }
    // The accept pause ends at the first sweep after its 100 ms.
    if (acceptPaused_ && now >= acceptResume_) {
        acceptPaused_ = false;
        epoll_event listen{EPOLLIN, {.u64 = kListenerId}};
        ::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, listener_.get(), &listen);
    }
}

// Takes back every connection a worker has finished, under a fresh write deadline. A broken write
// closes it, a complete one goes on to AfterReply, and a partial one waits for EPOLLOUT.
void HttpServer::Loop::TakeReplies() {
    taking_.clear();
    {
        std::lock_guard lock(doneMutex_);
        taking_.swap(done_);
    }
    for (Connection* c : taking_) {
        c->state = State::kWriting;
        c->deadline = Clock::now() + o_.writeTimeout;
        if (c->broken) {
            Close(*c);
        } else if (c->sent == c->out.size()) {
            AfterReply(*c);
        } else {
            Arm(*c, EPOLLOUT);
        }
    }
}

void HttpServer::Loop::Work() {
    for (;;) {
        Connection* c;
        {
            std::unique_lock lock(queueMutex_);
            // Stop is checked before the queue, so requests still queued at Stop are never run.
            queueReady_.wait(lock, [&] { return stopWorkers_ || !queue_.empty(); });
            if (stopWorkers_) {
                return;
            }
            c = queue_.front();
            queue_.pop_front();
        }
        Reply reply;
        try {
            // Any exception becomes a 500, and a std::exception's message is written to stderr.
            reply = handler_(c->request);
        } catch (const std::exception& e) {
            std::cerr << "tovikbt-index: " << e.what() << '\n';
            reply = errorReply_(500, "internal error");
        } catch (...) {
            reply = errorReply_(500, "internal error");
        }
        // HEAD drops the body; keep-alive and version come from what the I/O thread decided for
        // this request.
        c->out = FormatReply(reply, c->keepAlive, c->parser.http10(), c->request.method == "HEAD");
        c->sent = 0;
        // A first attempt from the worker; whatever the socket does not take is left for the I/O
        // thread.
        SendSome(*c);
        bool wake;
        {
            std::lock_guard lock(doneMutex_);
            wake = done_.empty();  // otherwise a wake-up is on its way already
            done_.push_back(c);
        }
        if (wake) {
            Wake();
        }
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

// Binds, then serves only when the bind worked.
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

}  // namespace tovik::service
