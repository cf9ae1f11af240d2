// Routes and form parsing. Bad requests get a 400 with a reply that holds no hits; the
// tool shows such a page as empty, never as rows of garbage.
#include "service/server.h"

#include <algorithm>
#include <string>

#include "service/reply.h"
#include "service/utf8.h"

namespace tovik::service {

namespace {

constexpr const char* kJson = "application/json; charset=utf-8";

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

}  // namespace

std::optional<SearchForm> ParseSearchForm(std::string_view body, std::string* error) {
    auto fail = [&](const char* why) -> std::optional<SearchForm> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    std::optional<std::string> target;
    std::optional<std::string> page;
    std::size_t start = 0;
    while (start <= body.size()) {
        auto end = body.find('&', start);
        if (end == std::string_view::npos) {
            end = body.size();
        }
        const auto pair = body.substr(start, end - start);
        start = end + 1;
        const auto eq = pair.find('=');
        const auto key = pair.substr(0, eq);
        const auto value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        if (key == "target" && !target) {
            target = PercentDecode(value);
            if (!target) {
                return fail("target is not valid percent-encoding");
            }
        } else if (key == "currentPage" && !page) {
            page = PercentDecode(value);
            if (!page) {
                return fail("currentPage is not valid percent-encoding");
            }
        }
    }
    if (!target) {
        return fail("target is missing");
    }
    if (!page) {
        return fail("currentPage is missing");
    }
    if (!IsValidUtf8(*target)) {
        return fail("target is not UTF-8");
    }
    if (target->size() > Index::kMaxKeywordBytes) {
        return fail("target is too long");
    }
    const auto number = ParsePage(*page);
    if (!number) {
        return fail("currentPage is not a page number from 1");
    }
    return SearchForm{std::move(*target), *number};
}

Server::Server(Index& index, ServerOptions options)
    : index_(index),
      http_(std::make_unique<HttpServer>(
          [this](const HttpServer::Request& request) { return Route(request); },
          [](int status, std::string_view why) {
              return HttpServer::Reply{status, kJson, ErrorReply(why), {}};
          },
          options)) {}

HttpServer::Reply Server::Route(const HttpServer::Request& request) {
    if (request.path == "/search") {
        if (request.method != "POST") {
            return {405, kJson, ErrorReply("use POST"), {{"Allow", "POST"}}};
        }
        std::string why;
        const auto form = ParseSearchForm(request.body, &why);
        if (!form) {
            return {400, kJson, ErrorReply(why), {}};
        }
        try {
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
        if (request.method != "GET" && request.method != "HEAD") {
            return {405, kJson, ErrorReply("use GET"), {{"Allow", "GET, HEAD"}}};
        }
        return {200,
                "text/html; charset=utf-8",
                StartPage(index_.Stats(), listen_, startPageNote_ ? startPageNote_() : ""),
                {}};
    }
    return {404, kJson, ErrorReply("not found"), {}};
}

Server::~Server() {
    Stop();
}

std::optional<int> Server::Start(const std::string& host, int port) {
    const auto bound = http_->Bind(host, port);
    if (bound) {
        listen_ = host + ":" + std::to_string(*bound);  // before any worker can read it
        http_->Serve();
    }
    return bound;
}

void Server::Stop() {
    http_->Stop();
}

}  // namespace tovik::service
