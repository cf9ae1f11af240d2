// Routes and form parsing. Bad requests get a 400 with a reply that holds no hits; the
// tool shows such a page as empty, never as rows of garbage.
#include "service/server.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "service/reply.h"
#include "service/utf8.h"
#include "service/web_page.h"

namespace tovik::service {

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";
constexpr const char* kPrometheus = "text/plain; version=0.0.4; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";

// Whatever a title holds, the browser runs only the service's own script and style sheet, sends
// no referrer along with a magnet link, and takes each reply for what its type says.
HttpServer::Reply BrowserReply(int status, const char* type, std::string_view body) {
    // Only the HTML, script and style replies get these headers; the tool's JSON replies are built
    // without them.
    return {status,
            type,
            std::string(body),
            {{"Content-Security-Policy",
              "default-src 'self'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'"},
             {"X-Content-Type-Options", "nosniff"},
             {"Referrer-Policy", "no-referrer"}}};
}

// Digits only, so signs and blanks fail, and all zeros fail. Leading zeros are dropped, so "007"
// gives 7. Beyond 13 significant digits the page is clamped to 2^40 without stoll; 2^40 itself has
// 13 digits, so min clamps the 13-digit values above it.
std::optional<std::int64_t> ParsePage(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    const auto digits = text.find_first_not_of('0');
    if (digits == std::string_view::npos) {
        return std::nullopt;  // zero: pages count from 1
    }
    text.remove_prefix(digits);
    if (text.size() > 13) {
        return std::int64_t{1} << 40;
    }
    const std::int64_t page = std::stoll(std::string(text));
    return std::min(page, std::int64_t{1} << 40);
}

// The raw value of the first `key` in a form, or nullopt when the key is absent.
std::optional<std::string_view> FormField(std::string_view form, std::string_view key) {
    // start <= size checks an empty form, or one ending in '&', as one empty pair. A pair without
    // '=' is matched whole and yields an empty value, so "target&x=1" gives an empty target. Names
    // are compared before decoding.
    std::size_t start = 0;
    while (start <= form.size()) {
        auto end = form.find('&', start);
        if (end == std::string_view::npos) {
            end = form.size();
        }
        const auto pair = form.substr(start, end - start);
        start = end + 1;
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == key) {
            return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        }
    }
    return std::nullopt;
}

// One reading of a keyword and a page for both the tool's form and the start page's query, so
// that a keyword the tool may not search cannot be searched from a browser either.
std::optional<SearchForm> ReadForm(std::string_view form, std::string_view keywordKey,
                                   std::string_view pageKey, const char* defaultPage,
                                   std::string* error) {
    // Writes the key followed by its reason when the caller passed an error string; returns
    // nullopt either way.
    auto fail = [&](std::string_view key, const char* why) -> std::optional<SearchForm> {
        if (error) {
            *error = std::string(key) + why;
        }
        return std::nullopt;
    };
    const auto rawKeyword = FormField(form, keywordKey);
    auto rawPage = FormField(form, pageKey);
    // The default replaces only an absent key; an empty value stays and later fails as no page
    // number.
    if (!rawPage && defaultPage) {
        rawPage = defaultPage;
    }
    std::optional<std::string> keyword;
    // The checks run in this order, which decides the reason reported: encoding, presence, UTF-8,
    // length, page.
    if (rawKeyword && !(keyword = PercentDecode(*rawKeyword))) {
        return fail(keywordKey, " is not valid percent-encoding");
    }
    std::optional<std::string> page;
    if (rawPage && !(page = PercentDecode(*rawPage))) {
        return fail(pageKey, " is not valid percent-encoding");
    }
    if (!keyword) {
        return fail(keywordKey, " is missing");
    }
    if (!page) {
        return fail(pageKey, " is missing");
    }
    if (!IsValidUtf8(*keyword)) {
        return fail(keywordKey, " is not UTF-8");
    }
    // The length counts the decoded bytes, not the percent-encoded form.
    if (keyword->size() > Index::kMaxKeywordBytes) {
        return fail(keywordKey, " is too long");
    }
    const auto number = ParsePage(*page);
    if (!number) {
        return fail(pageKey, " is not a page number from 1");
    }
    return SearchForm{std::move(*keyword), *number};
}

}  // namespace

// No default page: the tool's form must carry currentPage.
std::optional<SearchForm> ParseSearchForm(std::string_view body, std::string* error) {
    return ReadForm(body, "target", "currentPage", nullptr, error);
}

std::optional<SearchForm> ParseStartPageQuery(std::string_view query, std::string* error) {
    if (error) {
        error->clear();
    }
    // No q at all means the plain start page, which the caller tells apart from a refusal by the
    // cleared error.
    if (!FormField(query, "q")) {
        return std::nullopt;
    }
    return ReadForm(query, "q", "page", "1", error);
}

// http_ is declared last, so the members its two callbacks use are built first. The second
// callback counts each error reply the HTTP layer builds itself, then answers it as JSON.
Server::Server(Index& index, ServerOptions options)
    : index_(index),
      http_(std::make_unique<HttpServer>(
          [this](const HttpServer::Request& request) { return Route(request); },
          [this](int status, std::string_view why) {
              metrics_.CountRefusal(status, why);
              return HttpServer::Reply{status, kJson, ErrorReply(why), {}};
          },
          options)) {}

// Times the whole answer, form parsing and search included, under the route name Answer sets.
HttpServer::Reply Server::Route(const HttpServer::Request& request) {
    const auto start = std::chrono::steady_clock::now();
    // Unknown paths keep "other", so the metrics see a fixed set of route names.
    const char* route = "other";
    auto reply = Answer(request, route);
    metrics_.CountRequest(route, reply.status, std::chrono::steady_clock::now() - start);
    return reply;
}

HttpServer::Reply Server::Answer(const HttpServer::Request& request, const char*& route) {
    // HEAD is answered like GET; the HTTP layer leaves out the body.
    const bool get = request.method == "GET" || request.method == "HEAD";
    if (request.path == "/search") {
        route = "/search";
        // The route is named before the method check, so a 405 is counted under it.
        if (request.method != "POST") {
            return {405, kJson, ErrorReply("use POST"), {{"Allow", "POST"}}};
        }
        std::string why;
        const auto form = ParseSearchForm(request.body, &why);
        if (!form) {
            return {400, kJson, ErrorReply(why), {}};
        }
        try {
            // Only IndexUnavailable is caught here; any other exception reaches the worker, which
            // answers 500.
            return {
                200, kJson, SearchReply(index_.Search(form->keyword, form->page), form->page), {}};
        } catch (const IndexUnavailable&) {
            // Never an empty page, which the tool would show as "no hits".
            return {503,
                    kJson,
                    ErrorReply("the index is unavailable, try again"),
                    {{"Retry-After", "1"}}};
        }
    }
    if (request.path == "/") {
        route = "/";
        if (!get) {
            return {405, kJson, ErrorReply("use GET"), {{"Allow", "GET, HEAD"}}};
        }
        std::string why;
        const auto form = ParseStartPageQuery(request.query, &why);
        if (!form) {
            // An empty reason means there was no q: the start page with the index figures and the
            // note. Otherwise a 400 page gives the reason.
            return why.empty() ? BrowserReply(200, kHtml,
                                              StartPage(index_.Stats(), listen_, nullptr,
                                                        startPageNote_ ? startPageNote_() : ""))
                               : BrowserReply(400, kHtml, RefusedSearchPage(why, listen_));
        }
        try {
            const auto hits = index_.Search(form->keyword, form->page);
            const WebResults results{form->keyword, form->page, &hits};
            // The results page gets empty figures, only the hits.
            return BrowserReply(200, kHtml, StartPage({}, listen_, &results));
        } catch (const IndexUnavailable&) {
            // Never "nothing found" for a search that was not made.
            auto reply = BrowserReply(503, kHtml, UnavailablePage(form->keyword, listen_));
            reply.headers.emplace_back("Retry-After", "1");
            return reply;
        }
    }
    if (request.path == kWebStyleSheetPath || request.path == kWebScriptPath) {
        route = "files";
        if (!get) {
            return {405, kJson, ErrorReply("use GET"), {{"Allow", "GET, HEAD"}}};
        }
        auto reply = request.path == kWebScriptPath
                         ? BrowserReply(200, "text/javascript; charset=utf-8", WebScript())
                         : BrowserReply(200, "text/css; charset=utf-8", WebStyleSheet());
        // These two files may be cached for an hour.
        reply.headers.emplace_back("Cache-Control", "max-age=3600");
        return reply;
    }
    if (request.path == "/healthz") {
        route = "/healthz";
        if (!get) {
            return {405, kText, "use GET\n", {{"Allow", "GET, HEAD"}}};
        }
        // Healthy is answering a search, the one thing the service is for.
        try {
            // Any std::exception from this empty search, not only IndexUnavailable, gives 503 with
            // its message.
            index_.Search("", 1);
            return {200, kText, "ok\n", {}};
        } catch (const std::exception& e) {
            return {503, kText, std::string("the index does not answer: ") + e.what() + "\n", {}};
        }
    }
    if (request.path == "/metrics") {
        route = "/metrics";
        if (!get) {
            return {405, kText, "use GET\n", {{"Allow", "GET, HEAD"}}};
        }
        Metrics::Gauges gauges;
        // The gauges are read afresh on each scrape.
        gauges.openConnections = http_->OpenConnections();
        gauges.indexEntries = index_.Stats().entries;
        // -1 means no import has been noted, and the gauge is then left unset.
        if (const auto at = lastImport_.load(); at >= 0) {
            gauges.lastImport = at;
        }
        return {200, kPrometheus, metrics_.Text(gauges), {}};
    }
    return {404, kJson, ErrorReply("not found"), {}};
}

void Server::NoteImport(std::chrono::system_clock::time_point when) {
    // Whole seconds since the system clock's epoch, kept atomic because workers read it for
    // /metrics.
    lastImport_ = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

Server::~Server() {
    Stop();
}

// When port 0 was asked for, listen_ holds the port actually bound.
std::optional<int> Server::Start(const std::string& host, int port) {
    const auto bound = http_->Bind(host, port);
    if (bound) {
        listen_ = host + ":" + std::to_string(*bound);  // before any worker can read it
        http_->Serve();
    }
    return bound;
}

// A second call finds the I/O thread already joined and only resets the listener.
void Server::Stop() {
    http_->Stop();
}

}  // namespace tovik::service
