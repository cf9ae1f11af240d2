// The loopback test server: one serving thread that takes connections one after another.

#include "test_server.h"

namespace tovik::testing {

// Builds the head as the status line, a Content-Length equal to the body's byte count,
// `headerLines` as given and then the blank CRLF that ends the head. For example, OkReply("ok")
// gives "Content-Length: 2". Each line in `headerLines` must end in CRLF, or it runs into the
// blank line.
ScriptedReply OkReply(const std::string& body, const std::string& headerLines) {
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
                headerLines + "\r\n" + body,
            ScriptedReply::Then::KeepOpen};
}

// Until SetScript is called, every request is answered with OkReply("ok"). With Threads::One, one
// connection is served at a time. listener_ is built last, so its thread only calls
// HandleConnection once script_, the mutex and the vectors exist.
TestServer::TestServer()
    : script_([](const std::string&) { return OkReply("ok"); }),
      listener_(LoopbackListener::Threads::One, [this](int fd) { HandleConnection(fd); }) {}

// Members are destroyed in reverse order, so listener_ stops and joins its thread before the
// recorded vectors and the mutex go away.
TestServer::~TestServer() = default;

std::string TestServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

void TestServer::SetScript(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
}

void TestServer::Always(ScriptedReply reply) {
    SetScript([reply](const std::string&) { return reply; });
}

std::vector<std::string> TestServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> TestServer::Fragments() const {
    std::lock_guard lock(mutex_);
    return fragments_;
}

bool TestServer::WaitForRequests(std::size_t n, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock before any wait, so requests recorded before the
    // call count at once.
    return arrived_.wait_for(lock, deadline, [&] { return requests_.size() >= n; });
}

bool TestServer::WaitForFragments(std::size_t n, std::chrono::milliseconds deadline) const {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, deadline, [&] { return fragments_.size() >= n; });
}

void TestServer::HandleConnection(int fd) {
    std::string buffer;
    for (;;) {
        std::size_t length = 0;
        // A read may bring part of a request or more than one request; bytes are gathered until
        // CompleteRequestLength reports a whole request at the front.
        while ((length = CompleteRequestLength(buffer)) == 0) {
            // Anything that does not open with a method name is no HTTP; keep it and hang up.
            const bool http = buffer.empty() || (buffer[0] >= 'A' && buffer[0] <= 'Z');
            // A failed read (peer gone or listener stopping) or a non-HTTP first byte ends the
            // connection, and whatever was buffered is kept as a fragment.
            if (!http || !listener_.ReadSome(fd, buffer)) {
                if (!buffer.empty()) {
                    std::lock_guard lock(mutex_);
                    fragments_.push_back(buffer);
                    arrived_.notify_all();
                }
                return;
            }
        }
        const std::string request = buffer.substr(0, length);
        // Only the request is removed, so bytes that follow it begin the next loop's request.
        buffer.erase(0, length);
        Script script;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
            // The script is copied under the lock and then run without it. This lets SetScript
            // replace the script meanwhile, and lets the script call Requests() without deadlock.
            script = script_;
        }
        arrived_.notify_all();

        const ScriptedReply reply = script(request);
        if (!listener_.SendAll(fd, reply.bytes) || reply.then == ScriptedReply::Then::Close) {
            return;
        }
        if (reply.then == ScriptedReply::Then::Trickle) {
            // Waits up to 200 ms for the client; when nothing arrives, one byte is sent. The loop
            // ends when the socket turns readable, the listener stops or a send fails.
            while (!listener_.WaitReadable(fd, std::chrono::milliseconds(200)) &&
                   listener_.SendAll(fd, "x")) {
            }
            return;
        }
        if (reply.then == ScriptedReply::Then::Stall) {
            std::string ignored;
            // Reads and discards until ReadSome fails, that is, until the client goes away or the
            // listener stops.
            while (listener_.ReadSome(fd, ignored)) {
                ignored.clear();
            }
            return;
        }
    }
}

}  // namespace tovik::testing
