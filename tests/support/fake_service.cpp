// The scripted search service: a thread per connection, each reading one request and answering it
// as the script says.
#include "fake_service.h"

#include <cstdlib>

namespace tovik::testing {
// Finds the first "currentPage=" in the body and lets atoi read the digits after its 12
// characters, so "a=1&currentPage=3&b=2" gives 3 (atoi stops at '&'), and a body without the key
// gives 0.
int ServiceRequest::Page() const {
    const std::size_t at = body.find("currentPage=");
    return at == std::string::npos ? 0 : std::atoi(body.c_str() + at + 12);
}

// Until SetScript is called, every request gets a 200 with an empty body. The listener is declared
// last, so its threads start only after the mutex, script and request list exist.
FakeService::FakeService()
    : script_([](const ServiceRequest&) { return ServiceReply{}; }),
      listener_(LoopbackListener::Threads::PerConnection, [this](int fd) { Serve(fd); }) {}

FakeService::~FakeService() = default;

std::string FakeService::Url() const {
    return "http://127.0.0.1:" + std::to_string(listener_.Port()) + "/search";
}

void FakeService::SetScript(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

std::vector<ServiceRequest> FakeService::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeService::RequestCount() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

void FakeService::Serve(int fd) {
    std::string buffer;
    std::size_t total = 0;
    // Reads until the head and the whole Content-Length body are in; if the client closes or the
    // service stops first, nothing is recorded.
    while ((total = CompleteRequestLength(buffer)) == 0) {
        if (!listener_.ReadSome(fd, buffer)) {
            return;
        }
    }
    const std::size_t end = buffer.find("\r\n\r\n");
    // The head keeps the last header line's CRLF; the body is exactly Content-Length bytes, and
    // any bytes after it are ignored.
    ServiceRequest request{buffer.substr(0, end + 2), buffer.substr(end + 4, total - end - 4)};
    Script script;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // The request is recorded before the script runs, and the script is copied so that it runs
        // outside the lock; a script blocked on a Gate then holds up neither other connections nor
        // Requests().
        script = script_;
    }

    const ServiceReply reply = script(request);
    switch (reply.kind) {
        case ServiceReply::Kind::Drop:
            return;
        case ServiceReply::Kind::Silent:
            // Read on until the client gives up or the service stops.
            for (std::string ignored; listener_.ReadSome(fd, ignored);) {
                ignored.clear();
            }
            return;
        case ServiceReply::Kind::Answer:
        case ServiceReply::Kind::Status:
            break;
    }
    // Status sends the script's status text as given; Answer always sends "200 OK".
    const std::string status = reply.kind == ServiceReply::Kind::Status ? reply.status : "200 OK";
    // Says Connection: close because the listener closes the socket as soon as Serve returns.
    listener_.SendAll(
        fd, "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
                std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body);
}

std::string PageReply(const std::vector<Hit>& hits) {
    std::string reply = R"({"more": false, "hits": [)";
    for (std::size_t i = 0; i < hits.size(); ++i) {
        reply += (i == 0 ? "" : ", ") + HitObject(hits[i]);
    }
    return reply + "]}";
}

std::string ServiceShapedPage(int page, int hits) {
    std::vector<Hit> list;
    for (int i = 1; i <= hits; ++i) {
        const std::string n = std::to_string(page) + "-" + std::to_string(i);
        const std::string hash = "0123456789ABCDEF0123456789ABCDEF0123" + std::to_string(1000 + i);
        list.push_back({"2024-03-15", std::to_string(i * 3),
                        "magnet:?xt=urn:btih:" + hash + "&dn=item" + n, "1.4 GB",
                        R"(\u7535\u5f71 \u6d4b\u8bd5 Sample Title )" + n + R"( \u9ad8\u6e05)"});
    }
    return PageReply(list);
}

std::vector<Hit> NumberedHits(const std::string& tag, int count) {
    std::vector<Hit> hits;
    for (int i = 1; i <= count; ++i) {
        // With tag "a" and i=2 the hit has date "2024-01-a2", files "2", magnet
        // "magnet:?xt=urn:btih:a2", size "2.5 GB" and title "title a2".
        const std::string n = tag + std::to_string(i);
        hits.push_back({"2024-01-" + n, std::to_string(i), "magnet:?xt=urn:btih:" + n,
                        std::to_string(i) + ".5 GB", "title " + n});
    }
    return hits;
}

}  // namespace tovik::testing
