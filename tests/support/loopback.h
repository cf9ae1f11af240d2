// Socket plumbing shared by the loopback test servers: a listener on an ephemeral port of
// 127.0.0.1 that serves its connections on threads it owns, a refused port, and reads, waits and
// sends that give up once the listener stops.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <thread>

namespace tovik::testing {

// A loopback port that nothing listens on: connecting to it is refused.
int ClosedPort();

// Length of the first complete HTTP request in `buffer` (head and Content-Length body), 0 while
// it is incomplete.
std::size_t CompleteRequestLength(const std::string& buffer);

class LoopbackListener {
  public:
    enum class Threads {
        One,            // connections are served one after another on the accepting thread
        PerConnection,  // each connection on a thread of its own, so several can wait at once
    };
    // Called with the connection's socket, which is closed after it returns.
    using Serve = std::function<void(int fd)>;

    // Binds on the calling thread (throws when no port can be had), then starts accepting.
    LoopbackListener(Threads threads, Serve serve);
    // Ends every wait of the listener's threads and joins them.
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int Port() const { return port_; }

    // Each gives up (false) once the peer is gone or the listener is stopping.
    bool WaitReadable(int fd) const;
    // As WaitReadable, but false when nothing happened within `limit`: true as soon as `fd` is
    // readable, the peer has gone or the listener is stopping.
    bool WaitReadable(int fd, std::chrono::milliseconds limit) const;
    bool ReadSome(int fd, std::string& buffer) const;
    bool SendAll(int fd, const std::string& bytes) const;

  private:
    void Accept();

    Threads threads_;
    Serve serve_;
    int listenFd_ = -1;
    int stopFd_ = -1;      // readable once the listener is stopping
    int stopSender_ = -1;  // where the stop is signalled from, when that is another socket
    int port_ = 0;
    std::list<std::thread> connections_;  // accepting thread only, until the destructor joins
    std::thread acceptor_;
};

}  // namespace tovik::testing
