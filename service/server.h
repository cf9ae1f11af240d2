// The HTTP face of the index: POST /search with the tool's form body, GET / with the start page
// (which searches too, GET /?q=...) and its two files, and for operators GET /healthz and
// GET /metrics, served by the HTTP layer in server_http.h.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/index.h"
#include "service/metrics.h"
#include "service/server_http.h"

namespace tovik::service {

struct SearchForm {
    std::string keyword;    // UTF-8
    std::int64_t page = 1;  // pages past 2^40 are clamped there: still past every catalog
};

// Parses "target=<percent-encoded UTF-8>&currentPage=<n>"; nullopt with a reason in *error when
// target or currentPage is missing, badly encoded, not UTF-8, too long, or the page is not a
// whole number of at least 1. The first occurrence of a key counts; other keys are ignored.
std::optional<SearchForm> ParseSearchForm(std::string_view body, std::string* error = nullptr);

// Parses the start page's query "q=<keyword>&page=<n>" with the same decoding, limits and
// refusals as ParseSearchForm; page may be left out (page 1). Without q it is no search:
// nullopt with *error empty.
std::optional<SearchForm> ParseStartPageQuery(std::string_view query, std::string* error);

class Server {
  public:
    // Requests run on the HTTP layer's workers, several at once, each borrowing a database
    // connection for its search.
    explicit Server(Index& index, ServerOptions options = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // HTML the start page shows under the index's figures, asked for on each visit from the
    // workers. Set before Start.
    void SetStartPageNote(std::function<std::string()> note) { startPageNote_ = std::move(note); }

    // Binds host:port (port 0 picks a free one) and starts serving on background threads.
    // Returns the bound port, or nullopt when the address cannot be bound.
    std::optional<int> Start(const std::string& host, int port);
    // Stops accepting and reading, lets the searches being run finish, drops the requests still
    // waiting and joins the threads. Idempotent.
    void Stop();

    // When an import into the index last ended, for /metrics.
    void NoteImport(std::chrono::system_clock::time_point when);

  private:
    HttpServer::Reply Route(const HttpServer::Request& request);
    HttpServer::Reply Answer(const HttpServer::Request& request, const char*& route);

    Index& index_;
    std::string listen_;  // written before the workers start
    Metrics metrics_;
    std::atomic<std::int64_t> lastImport_{-1};  // Unix seconds; -1: none noted
    std::function<std::string()> startPageNote_;
    std::unique_ptr<HttpServer> http_;
};

}  // namespace tovik::service
