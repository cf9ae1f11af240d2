// Socket plumbing shared by the loopback test servers.
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace tovik::testing {

namespace {

// Binds fd to 127.0.0.1 on an ephemeral port and returns the port, or 0.
int BindEphemeral(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

std::string Lower(std::string s) {
    for (char& c : s) {
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    return s;
}

}  // namespace

int ClosedPort() {
    // Bound but never listening, then closed: the port stays unused long enough for a test.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int port = BindEphemeral(fd);
    ::close(fd);
    return port;
}

std::size_t CompleteRequestLength(const std::string& buffer) {
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        return 0;
    }
    const std::string head = Lower(buffer.substr(0, end + 2));
    std::size_t bodyLength = 0;
    const std::size_t at = head.find("\r\ncontent-length:");
    if (at != std::string::npos) {
        bodyLength = std::stoul(head.substr(at + 17));
    }
    const std::size_t total = end + 4 + bodyLength;
    return buffer.size() >= total ? total : 0;
}

LoopbackListener::LoopbackListener(Threads threads, Serve serve)
    : threads_(threads), serve_(std::move(serve)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    port_ = listenFd_ < 0 ? 0 : BindEphemeral(listenFd_);
    if (port_ == 0 || ::listen(listenFd_, 64) != 0) {
        if (listenFd_ >= 0) {
            ::close(listenFd_);
        }
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    acceptor_ = std::thread([this] { Accept(); });
}

LoopbackListener::~LoopbackListener() {
    const std::uint64_t one = 1;
    static_cast<void>(::write(stopFd_, &one, sizeof one));
    acceptor_.join();
    for (std::thread& connection : connections_) {
        connection.join();
    }
    ::close(listenFd_);
    ::close(stopFd_);
}

void LoopbackListener::Accept() {
    while (WaitReadable(listenFd_)) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        auto serve = [this, fd] {
            serve_(fd);
            ::close(fd);
        };
        if (threads_ == Threads::One) {
            serve();
        } else {
            connections_.emplace_back(serve);
        }
    }
}

bool LoopbackListener::WaitReadable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return fds[1].revents == 0;
}

bool LoopbackListener::WaitReadable(int fd, std::chrono::milliseconds limit) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    int ready = 0;
    while ((ready = ::poll(fds, 2, static_cast<int>(limit.count()))) < 0) {
    }
    return ready > 0;
}

bool LoopbackListener::ReadSome(int fd, std::string& buffer) const {
    if (!WaitReadable(fd)) {
        return false;
    }
    char chunk[8192];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
        return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

bool LoopbackListener::SendAll(int fd, const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
            return false;
        }
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace tovik::testing
