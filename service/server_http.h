// The HTTP/1.1 layer under the service's routes. One thread reads requests from every connection
// without blocking (epoll) and hands only complete ones to a small pool of workers, so idle, slow
// or hostile connections cost a descriptor and a few kilobytes, never a worker. Every request is
// bounded while it is read: head size and header count, body size (chunked or not), and time.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovik::service {

// Largest request body read; bigger ones are refused with 413 while they arrive.
inline constexpr std::size_t kMaxBodyBytes = 16 * 1024;

struct ServerOptions {
    int workers = 8;                           // threads that run complete requests
    std::size_t maxQueued = 256;               // complete requests waiting for a worker; more: 503
    std::size_t maxConnections = 4096;         // open at once; more are answered 503 and closed
    std::size_t maxHeaderBytes = 8 * 1024;     // request line and headers; more: 414 or 431
    std::size_t maxHeaders = 64;               // header lines; more: 431
    std::size_t maxBodyBytes = kMaxBodyBytes;  // more: 413
    int keepAliveRequests = 100;               // requests on one connection before it is closed
    // Deadlines: a whole request from its first byte (a new connection's from the connect); a
    // kept-alive connection waiting for its next request; a reply the client does not read;
    // reading and dropping what a client still sends after a refusal, so that it sees the reply.
    std::chrono::milliseconds requestTimeout{10'000};
    std::chrono::milliseconds idleTimeout{5'000};
    std::chrono::milliseconds writeTimeout{10'000};
    std::chrono::milliseconds lingerTimeout{5'000};
};

class HttpServer {
  public:
    struct Request {
        std::string method;  // as sent: GET, HEAD, POST...
        std::string path;    // the target without its query
        std::string query;   // the bytes after '?' in the target, not decoded
        std::string body;    // chunked bodies arrive decoded
    };

    struct Reply {
        int status = 200;
        std::string contentType;
        std::string body;  // not sent for HEAD, though counted in Content-Length
        std::vector<std::pair<std::string, std::string>> headers;  // further header lines
    };

    // Runs on a worker, several at once. An exception becomes a 500.
    using Handler = std::function<Reply(const Request&)>;
    // The reply to requests refused before they reach the handler (400, 408, 413, 431, 503...).
    using ErrorReply = std::function<Reply(int status, std::string_view why)>;

    HttpServer(Handler handler, ErrorReply errorReply, ServerOptions options = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds host:port (port 0 picks a free one) with SO_REUSEADDR only, so a second server on
    // the same port fails here, and listens; connections wait until Serve. The bound port, or
    // nullopt when the address cannot be bound or the server was bound before.
    std::optional<int> Bind(const std::string& host, int port);
    // Starts the threads that serve the bound address.
    void Serve();
    // Bind, then Serve.
    std::optional<int> Start(const std::string& host, int port);
    // Stops reading and accepting, lets the requests that workers are running finish, drops
    // the rest and closes every connection. Idempotent.
    void Stop();

  private:
    class Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace tovik::service
