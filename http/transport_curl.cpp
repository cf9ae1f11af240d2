// The transport under HttpRequest, over libcurl: one easy handle per call, redirects followed
// here rather than by libcurl so that the first request target goes out byte for byte, and one
// process-wide share handle that holds the in-memory cookie store.
#include "transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>

#include "common/free.h"

namespace tovik::transport {

namespace {

using CurlPtr = std::unique_ptr<CURL, Free<curl_easy_cleanup>>;
using SlistPtr = std::unique_ptr<curl_slist, Free<curl_slist_free_all>>;
using CurlUrlPtr = std::unique_ptr<CURLU, Free<curl_url_cleanup>>;
using CurlStringPtr = std::unique_ptr<char, Free<curl_free>>;
using SharePtr = std::unique_ptr<CURLSH, Free<curl_share_cleanup>>;

// A redirect loop ends after this many hops with the last reply it gave.
constexpr int kMaxRedirects = 30;

// The transport's own cookie store: in memory only (no file is ever named), shared by every
// request of the process that does not bring its own cookies. HttpSetup owns it.
class CookieStore {
  public:
    CookieStore() : share_(curl_share_init()) {
        if (!share_) {
            return;
        }
        curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &Lock);
        curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &Unlock);
        curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
        if (curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE) != CURLSHE_OK) {
            share_.reset();
        }
    }
    CURLSH* Share() const { return share_.get(); }

  private:
    std::mutex& MutexFor(curl_lock_data data) {
        const auto index = static_cast<std::size_t>(data);
        return mutexes_[index < mutexes_.size() ? index : 0];
    }
    static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<CookieStore*>(self)->MutexFor(data).lock();
    }
    static void Unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<CookieStore*>(self)->MutexFor(data).unlock();
    }

    // Declared before share_ so the locks outlive the share handle's clean-up.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
    SharePtr share_;
};

// The cookie store of the process's one HttpSetup, which also holds libcurl's global set-up;
// null while there is none.
std::atomic<CookieStore*> gCookies{nullptr};

// What one exchange on the wire delivered.
struct Exchange {
    std::stop_token stop{};
    Bytes body{};
    Text block{};
    bool headerDone = false;  // the empty line ending the current reply's headers arrived
    bool cut = false;         // body bytes past kMaxReplyBytes were refused
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    if (exchange->stop.stop_requested()) {
        return 0;
    }
    const std::size_t n = size * count;
    // Past the bound the rest is refused, which breaks the transfer off with what it kept.
    const std::size_t kept = std::min(n, kMaxReplyBytes - exchange->body.size());
    try {
        exchange->body.insert(exchange->body.end(), data, data + kept);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    exchange->cut = kept != n;
    return kept == n ? n : 0;
}

// Rebuilds the reply's header block line by line, every line ending in CRLF. A new status
// line after a finished block (a 1xx reply went first) starts the block over; lines after
// the block (chunked trailers) are not part of it.
std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t n = size * count;
    std::string_view line(data, n);
    line = line.substr(0, line.find('\0'));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    try {
        if (line.starts_with("HTTP/") && (exchange->headerDone || exchange->block.empty())) {
            exchange->block.clear();
            exchange->headerDone = false;
        }
        if (exchange->headerDone) {
            return n;
        }
        exchange->block.append(line);
        exchange->block += "\r\n";
        exchange->headerDone = line.empty();
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return n;
}

// Ends a transfer on shutdown, one on which no byte has moved either way for the stall time, and
// one past the request's deadline. libcurl calls this about once a second even while nothing
// arrives.
struct Progress {
    std::stop_token stop{};
    std::chrono::steady_clock::duration stall{};
    std::chrono::steady_clock::time_point deadline{};  // of the whole request
    curl_off_t moved = 0;
    std::chrono::steady_clock::time_point lastMove = std::chrono::steady_clock::now();
};

int OnProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
    auto* progress = static_cast<Progress*>(user);
    if (progress->stop.stop_requested()) {
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (downloaded + uploaded != progress->moved) {
        progress->moved = downloaded + uploaded;
        progress->lastMove = now;
    }
    return now - progress->lastMove >= progress->stall || now >= progress->deadline ? 1 : 0;
}

long StallSeconds(const HttpTimeouts& timeouts) {
    return static_cast<long>(std::max<std::chrono::seconds::rep>(1, timeouts.stall.count()));
}

// The caller's lines as libcurl's header list. A lone CR or LF also ends a line, so no text can
// smuggle a line of its own into the request; lines without a colon are no headers and are
// dropped. The lines go out as the platform's transport sends them: after the Host line the body
// length (when a body is sent), then the agent, then the caller's lines; the caller's own
// User-Agent lines give way to the agent. The empty entries at the end keep libcurl from adding
// an Accept, Content-Type or Expect line of its own.
SlistPtr HeaderList(const Text& headers, bool dropCookie, const Text& agent,
                    std::optional<std::size_t> bodyLength) {
    SlistPtr list;
    auto append = [&list](const std::string& entry) {
        curl_slist* grown = curl_slist_append(list.get(), entry.c_str());
        if (grown == nullptr) {
            return false;
        }
        static_cast<void>(list.release());
        list.reset(grown);
        return true;
    };
    if (bodyLength && !append("Content-Length: " + std::to_string(*bodyLength))) {
        return nullptr;
    }
    const Text agentLine = agent.substr(0, agent.find_first_of("\r\n"));
    if (!agentLine.empty() && !append("User-Agent: " + agentLine)) {
        return nullptr;
    }
    std::size_t at = 0;
    while (at < headers.size()) {
        std::size_t end = headers.find_first_of("\r\n", at);
        if (end == Text::npos) {
            end = headers.size();
        }
        const std::string line = headers.substr(at, end - at);
        at = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string_view name = TrimSpacesAndTabs(std::string_view(line).substr(0, colon));
        if (EqualsIgnoringAsciiCase(name, "User-Agent") ||
            (dropCookie && EqualsIgnoringAsciiCase(name, "Cookie"))) {
            continue;
        }
        if (!append(line)) {
            return nullptr;
        }
    }
    for (const char* marker : {"Accept:", "Content-Type:", "Expect:"}) {
        if (!append(marker)) {
            return nullptr;
        }
    }
    return list;
}

bool ValidHost(const Text& host) {
    if (host.empty()) {
        return false;
    }
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The path as libcurl's URL parser accepts it, for cookie path matching and for resolving a
// relative redirect; the request line itself carries the path unchanged.
Text ParsablePath(const Text& path) {
    return PercentEncode(std::string_view(path).substr(0, path.find('#')), [](unsigned char byte) {
        return byte > 0x20 && byte < 0x7F &&
               std::string_view("\"<>\\^`{|}").find(byte) == std::string_view::npos;
    });
}

struct UrlParts {
    Text scheme;
    Text host;
};

std::optional<UrlParts> SplitUrl(const char* url) {
    CurlUrlPtr handle(curl_url());
    if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url, 0) != CURLUE_OK) {
        return std::nullopt;
    }
    char* scheme = nullptr;
    char* host = nullptr;
    curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0);
    CurlStringPtr schemeOwner(scheme);
    curl_url_get(handle.get(), CURLUPART_HOST, &host, 0);
    CurlStringPtr hostOwner(host);
    if (scheme == nullptr || host == nullptr) {
        return std::nullopt;
    }
    return UrlParts{LowerCase(scheme), LowerCase(host)};
}

void SetCommonOptions(CURL* easy, const Request& request, const CookieStore& cookies,
                      Exchange& exchange, Progress& progress) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    // The body is handed over as the server encoded it.
    curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // No proxy host is ever exempt, whatever the environment says.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    // A dead server must not freeze a search, a slow one may still answer: besides the stall
    // check in OnProgress, libcurl's own speed check gives up on a transfer that averages under
    // 1 byte per second over the stall time.
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.timeouts.connect.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, StallSeconds(request.timeouts));
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &progress);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);

    if (!request.noCookies) {
        if (CURLSH* share = cookies.Share()) {
            curl_easy_setopt(easy, CURLOPT_SHARE, share);
            // An empty file name switches the cookie engine on without reading any file.
            curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        }
    }
}

// How one exchange ended, in the words a caller shows.
void SetEnd(Reply& reply, CURL* easy, CURLcode result, const Exchange& exchange) {
    using End = HttpOutcome::End;
    curl_off_t connected = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected);
    long osError = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osError);
    reply.detail.clear();
    if (result == CURLE_OK) {
        reply.end = End::Complete;
    } else if (exchange.cut) {
        reply.end = End::Cut;
    } else if (result == CURLE_COULDNT_RESOLVE_HOST || result == CURLE_COULDNT_RESOLVE_PROXY) {
        reply.end = End::NotReached;
        reply.detail = result == CURLE_COULDNT_RESOLVE_HOST ? "no such host" : "no such proxy host";
    } else if (result == CURLE_OPERATION_TIMEDOUT || result == CURLE_ABORTED_BY_CALLBACK) {
        reply.end = connected == 0 ? End::NotReached : End::TimedOut;
        reply.detail = connected == 0 ? "connect time-out" : "";
    } else if (result == CURLE_COULDNT_CONNECT) {
        reply.end = End::NotReached;
        reply.detail = osError == ECONNREFUSED ? "connection refused" : "could not connect";
    } else if (!exchange.headerDone) {
        reply.end = End::NotReached;
        reply.detail =
            result == CURLE_GOT_NOTHING ? "closed without a reply" : curl_easy_strerror(result);
    } else {
        reply.end = End::BrokenOff;
    }
}

}  // namespace

Reply Perform(const Request& request) {
    // A path that could end the request line early is refused before anything is sent.
    for (const char c : request.path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            return {};
        }
    }
    const CookieStore* const cookies = gCookies.load();
    if (cookies == nullptr) {
        return {};  // no HttpSetup: libcurl is not set up
    }
    CurlPtr easy(curl_easy_init());
    if (!easy) {
        return {};
    }

    Reply reply;
    reply.opened = true;
    reply.detail = "not a server address";
    // A host that cannot be a server name, or a port outside 1..65535, is as unreachable as a
    // server that does not answer. Port 0 asks for the scheme's own port.
    int port = request.port == 0 ? (request.secure ? 443 : 80) : request.port;
    if (request.stop.stop_requested() || !ValidHost(request.host) || port < 1 || port > 65535) {
        reply.end = request.stop.stop_requested() ? HttpOutcome::End::Stopped : reply.end;
        return reply;
    }

    Exchange exchange{.stop = request.stop};
    Progress progress{.stop = request.stop,
                      .stall = std::chrono::seconds(StallSeconds(request.timeouts)),
                      .deadline = std::chrono::steady_clock::now() + request.timeouts.total};
    SetCommonOptions(easy.get(), request, *cookies, exchange, progress);

    const Text origin = (request.secure ? "https://" : "http://") + request.host;
    Text url = origin + ":" + std::to_string(port) + ParsablePath(request.path);
    Text verb = request.verb;
    bool sendBody = request.sendBody;
    bool crossHost = false;
    const char* bodyData =
        request.body.empty() ? "" : reinterpret_cast<const char*>(request.body.data());

    for (int hop = 0;; ++hop) {
        const bool secure = url.starts_with("https:");
        const bool proxied = request.proxy.has_value() && !request.proxy->empty() && !secure;
        curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy.get(), CURLOPT_PROXY, proxied ? request.proxy->c_str() : "");

        // The first request line carries the caller's path unchanged; through a proxy it is
        // the absolute form a proxy needs. Later hops use the redirect target as libcurl has it.
        Text target;
        if (hop == 0) {
            target = proxied
                         ? origin + (port == 80 ? "" : ":" + std::to_string(port)) + request.path
                         : request.path;
        }
        curl_easy_setopt(easy.get(), CURLOPT_REQUEST_TARGET, hop == 0 ? target.c_str() : nullptr);

        if (sendBody) {
            curl_easy_setopt(easy.get(), CURLOPT_POST, 1L);
            curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy.get(), CURLOPT_POSTFIELDS, bodyData);
            curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST,
                             verb == "POST" ? nullptr : verb.c_str());
        } else {
            curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(easy.get(), CURLOPT_CUSTOMREQUEST,
                             verb == "GET" ? nullptr : verb.c_str());
        }

        // The caller's Cookie line is for the host it was meant for, not for another one a
        // redirect points at.
        SlistPtr headers =
            HeaderList(request.headers, crossHost, request.agent,
                       sendBody ? std::optional<std::size_t>(request.body.size()) : std::nullopt);
        if (!headers) {
            return reply;
        }
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headers.get());

        exchange = Exchange{.stop = request.stop};
        progress.moved = 0;
        progress.lastMove = std::chrono::steady_clock::now();
        // The progress check ends a trickle within a second; this also bounds the phases where
        // libcurl calls no callback.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(progress.deadline -
                                                                                progress.lastMove);
        curl_easy_setopt(
            easy.get(), CURLOPT_TIMEOUT_MS,
            static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, left.count())));
        const CURLcode result = curl_easy_perform(easy.get());
        curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, nullptr);
        if (request.stop.stop_requested()) {
            return Reply{.opened = true,
                         .headerBlock = std::nullopt,
                         .body = {},
                         .end = HttpOutcome::End::Stopped,
                         .detail = {}};
        }
        SetEnd(reply, easy.get(), result, exchange);
        // Whatever arrived counts, also when the transfer broke off or stalled part-way.
        reply.body = std::move(exchange.body);
        if (exchange.headerDone) {
            reply.headerBlock = std::move(exchange.block);
        } else {
            reply.headerBlock.reset();
        }

        if (result != CURLE_OK || request.noRedirect || hop == kMaxRedirects) {
            break;
        }
        long status = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
        if (status != 301 && status != 302 && status != 303 && status != 307 && status != 308) {
            break;
        }
        char* next = nullptr;
        curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &next);
        if (next == nullptr) {
            break;
        }
        const std::optional<UrlParts> parts = SplitUrl(next);
        if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
            break;
        }
        url = next;
        crossHost = parts->host != LowerCase(request.host);
        // 301, 302 and 303 go on as a GET without body; 307 and 308 repeat the request.
        if (status != 307 && status != 308) {
            verb = "GET";
            sendBody = false;
        }
    }
    return reply;
}

}  // namespace tovik::transport

namespace tovik {

struct HttpSetup::State {
    transport::CookieStore cookies;
};

HttpSetup::HttpSetup() {
    // Once, before any thread sends; a failure leaves every request empty, nothing more.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK) {
        state_ = std::make_unique<State>();
        transport::gCookies.store(&state_->cookies);
    }
}

HttpSetup::~HttpSetup() {
    if (state_) {
        transport::gCookies.store(nullptr);
        state_.reset();
        curl_global_cleanup();
    }
}

}  // namespace tovik
