// HTTP client: one blocking request routine with default headers, cookie capture and merging,
// redirect and raw-header capture, plus the URL, header and cookie text helpers it is written in.
// Plain C++ over the standard library; the platform's transport stays behind this header.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <stop_token>

#include "text/text.h"

namespace tovik {

// --- URL and header text helpers -------------------------------------------------------------

// The text between the first leftMarker found from start on and the first rightMarker after it;
// empty when either is missing. In both markers "#引号" stands for a double quote.
Text TextBetween(const Text& text, const Text& leftMarker, const Text& rightMarker, int start = 0,
                 bool caseSensitive = false);
// The trimmed text after the first colon of line; empty without a colon.
Text HeaderValue(const Text& line);
// Lower-cased host of url, cut at its first colon unless keepPort.
Text UrlHost(const Text& url, bool reduceToDomain = false, bool keepPort = false);
// The digits after the host's last colon, else 443 for "https" URLs and 80 for the rest.
int UrlPort(const Text& url);
// url from the first "/" after the host to its end, in the caller's case; "/" when none.
Text UrlPath(const Text& url);

// --- Cookie merging --------------------------------------------------------------------------

// Folds newCookies into cookies: both come back without blanks, cookies merged; returns a copy.
Text MergeCookies(Text& cookies, Text& newCookies);
Text CookieName(const Text& entry);
bool HasCookieName(const TextArray& entries, const Text& name);
Text JoinUnique(const Text& text, const Text& separator);
// 1-based index of the first element equal to text, or -1.
int IndexOfText(const TextArray& elements, const Text& text);

// --- Request ---------------------------------------------------------------------------------

// The agent named when the caller's extra headers name none.
inline constexpr char DefaultUserAgent[] =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; ZT4KQ; .NET CLR 2.0.50727; .NET CLR "
    "3.0.04506.648; .NET CLR 3.5.21022)";

// How long a request may take: to connect (name lookup and TLS handshake included), to see the
// next byte move either way, and in all, redirects included. A request that takes longer fails
// as a read that breaks off does, keeping whatever arrived before.
struct HttpTimeouts {
    std::chrono::milliseconds connect{60'000};
    std::chrono::seconds stall{60};   // counted in whole seconds, at least one
    std::chrono::seconds total{120};  // a server that trickles cannot hold a request for ever
};

// The most of a reply body a request keeps. A longer reply is read this far and then broken off,
// as a read that fails part-way is: real result pages are 10-100 KB, and one that never ends must
// not take the memory of a 32-bit process.
inline constexpr std::size_t kMaxReplyBytes = 16u << 20;

// HttpRequestOptions::method; any other value is a GET that sends the body.
inline constexpr int kMethodGet = 0;  // without a body
inline constexpr int kMethodPost = 1;

// How a request ended, for a caller that must tell a failure from an empty reply; HttpRequest's
// result is the same whether or not it is asked for.
struct HttpOutcome {
    enum class End {
        Complete,    // the final reply arrived whole
        NotReached,  // no reply header arrived: refused, no such host, connect time-out, closed
        TimedOut,    // connected, but the reply stalled or went past the request's deadline
        Cut,         // the body went past kMaxReplyBytes and was broken off there
        BrokenOff,   // the reply broke off part-way
        Stopped,     // the caller's stop was requested
    };
    End end = End::NotReached;
    int status = 0;  // the final reply's status code; 0 when no reply header arrived
    Text detail{};   // NotReached: why, in a few words ("connection refused", "no such host")
};

// Every member has an initializer so designated-initializer calls compile without warnings:
// HttpRequest(url, {.method = kMethodPost, .bodyText = body}).
struct HttpRequestOptions {
    int method = kMethodGet;     // kMethodGet, kMethodPost, or a GET with the body
    Text bodyText{};             // sent when bodyBytes is empty
    Text* cookies = nullptr;     // non-null = given: switches off the transport's cookie store
    Text* newCookies = nullptr;  // out: the reply's cookies, "name=value" joined by "; "
    Text extraHeaders{};         // caller's lines, "\r\n"-separated, no final break
    Text* location = nullptr;    // out: last "Location:" value, else the raw header block
    bool noRedirect = false;
    Bytes bodyBytes{};            // preferred over bodyText
    std::optional<Text> proxy{};  // engaged = given, even when empty: plain-http goes through it
    Text* rawHeaders = nullptr;   // out: the final reply's status and header lines

    // The transfer's own controls rather than parameters of the request. Once `stop` is
    // requested the request ends within about a second with an empty result, and a call whose
    // stop is already requested returns that at once without connecting.
    std::stop_token stop{};
    HttpTimeouts timeouts{};
    HttpOutcome* outcome = nullptr;  // out: how the exchange ended
};

// Sends one request and returns the reply body; empty on failure. Blocks until the reply is read
// or the transfer fails. Safe to call from several threads at once. Each call uses its own
// transport handle; only the transport's in-memory cookie store is shared by the process, as the
// platform's is. Certificates are verified against the system's CAs.
Bytes HttpRequest(const Text& url, const HttpRequestOptions& options = {});

// The transport's process-wide set-up and its cookie store: make one in main (and in each test
// program's main) before the first thread that sends requests, and keep it until all of them have
// ended. A request made while none exists fails.
class HttpSetup {
  public:
    HttpSetup();
    ~HttpSetup();
    HttpSetup(const HttpSetup&) = delete;
    HttpSetup& operator=(const HttpSetup&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;  // null when the transport could not be set up
};

}  // namespace tovik
