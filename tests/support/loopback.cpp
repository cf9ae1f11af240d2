// Socket plumbing shared by the loopback test servers, over POSIX sockets or Winsock (the Windows
// tests run their servers inside the Wine process).
#include "loopback.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <stdexcept>

namespace tovik::testing {

namespace {

#ifdef _WIN32
using socklen_t = int;
using ssize_t = int;
// These flags have no Winsock counterpart, so they are zero and the shared calls can pass them
// unchanged.
constexpr int SOCK_CLOEXEC = 0;
constexpr int MSG_NOSIGNAL = 0;

// Winsock is set up once for the test program and stays up until it exits.
void SocketsUp() {
    // A function-local static runs WSAStartup once, even when several threads reach this at the
    // same time.
    static const bool up = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    static_cast<void>(up);
}

int poll(pollfd* fds, unsigned long count, int timeout) {
    return WSAPoll(fds, count, timeout);
}

int OpenSocket() {
    SocketsUp();
    return static_cast<int>(::socket(AF_INET, SOCK_STREAM, 0));
}

void CloseSocket(int fd) {
    ::closesocket(static_cast<SOCKET>(fd));
}

int AcceptSocket(int fd) {
    return static_cast<int>(::accept(static_cast<SOCKET>(fd), nullptr, nullptr));
}

int BindEphemeral(int fd);

// The stop signal: one end of a loopback connection that becomes readable when the other end
// sends a byte. The listener polls the first end; the second is kept in `sender`.
int OpenStopSignal(int& sender) {
    // Builds a connected pair through a temporary listener that is closed afterwards. It returns
    // the accepted end, or -1 when any step fails.
    const int listening = OpenSocket();
    const int port = BindEphemeral(listening);
    sender = -1;
    int receiver = -1;
    if (port != 0 && ::listen(static_cast<SOCKET>(listening), 1) == 0) {
        sender = OpenSocket();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<u_short>(port));
        if (::connect(static_cast<SOCKET>(sender), reinterpret_cast<sockaddr*>(&address),
                      sizeof address) == 0) {
            receiver = AcceptSocket(listening);
        }
    }
    CloseSocket(listening);
    return receiver;
}

void SendStopSignal(int receiver, int sender) {
    static_cast<void>(receiver);
    ::send(static_cast<SOCKET>(sender), "x", 1, 0);
}
#else
int OpenSocket() {
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

void CloseSocket(int fd) {
    ::close(fd);
}

int AcceptSocket(int fd) {
    return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
}

int OpenStopSignal(int& sender) {
    sender = -1;
    // An eventfd with a nonzero counter stays readable until it is read, and nothing reads it, so
    // one write stops every waiter. There is no second end here, so `sender` is -1.
    return ::eventfd(0, EFD_CLOEXEC);
}

void SendStopSignal(int receiver, int /*sender*/) {
    const std::uint64_t one = 1;
    static_cast<void>(::write(receiver, &one, sizeof one));
}
#endif

// The descriptor as pollfd holds it.
decltype(pollfd::fd) Sock(int fd) {
    return static_cast<decltype(pollfd::fd)>(fd);
}

// Binds fd to 127.0.0.1 on an ephemeral port and returns the port, or 0.
int BindEphemeral(int fd) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed port asks the system to choose a port; getsockname then reports the one it chose.
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

std::string Lower(std::string s) {
    for (char& c : s) {
        // Only ASCII letters are lowered, which is enough for header names.
        c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    return s;
}

}  // namespace

int ClosedPort() {
    // Bound but never listening, then closed: the port stays unused long enough for a test.
    const int fd = OpenSocket();
    const int port = BindEphemeral(fd);
    CloseSocket(fd);
    return port;
}

// Returns the full request length once it has all arrived, else 0.
std::size_t CompleteRequestLength(const std::string& buffer) {
    const std::size_t end = buffer.find("\r\n\r\n");
    if (end == std::string::npos) {
        return 0;
    }
    // The head is lowered so that the header name matches in any case. The search starts at a
    // CRLF, so the request line can never match.
    const std::string head = Lower(buffer.substr(0, end + 2));
    std::size_t bodyLength = 0;
    const std::size_t at = head.find("\r\ncontent-length:");
    if (at != std::string::npos) {
        // 17 is the length of "\r\ncontent-length:". stoul skips the space before the digits and
        // throws when none follow. Example: the blank line at 100 and a length of 5 give 109, and
        // 0 is returned until 109 bytes are buffered.
        bodyLength = std::stoul(head.substr(at + 17));
    }
    const std::size_t total = end + 4 + bodyLength;
    return buffer.size() >= total ? total : 0;
}

LoopbackListener::LoopbackListener(Threads threads, Serve serve)
    : threads_(threads), serve_(std::move(serve)) {
    listenFd_ = OpenSocket();
    port_ = listenFd_ < 0 ? 0 : BindEphemeral(listenFd_);
    // Backlog 64 lets many clients connect at once. On failure the socket is closed before the
    // throw, since the destructor will not run.
    if (port_ == 0 || ::listen(listenFd_, 64) != 0) {
        if (listenFd_ >= 0) {
            CloseSocket(listenFd_);
        }
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    // The stop signal must exist before the acceptor starts, because every poll watches it.
    stopFd_ = OpenStopSignal(stopSender_);
    acceptor_ = std::thread([this] { Accept(); });
}

LoopbackListener::~LoopbackListener() {
    // The acceptor is joined first, so connections_ stops growing before its threads are joined.
    // Serving threads wake because the stop signal stays readable.
    SendStopSignal(stopFd_, stopSender_);
    acceptor_.join();
    for (std::thread& connection : connections_) {
        connection.join();
    }
    CloseSocket(listenFd_);
    CloseSocket(stopFd_);
    if (stopSender_ >= 0) {
        CloseSocket(stopSender_);
    }
}

void LoopbackListener::Accept() {
    while (WaitReadable(listenFd_)) {
        const int fd = AcceptSocket(listenFd_);
        if (fd < 0) {
            continue;
        }
        auto serve = [this, fd] {
            serve_(fd);
            CloseSocket(fd);
        };
        // With One, connections are served one after another on the acceptor thread. Otherwise
        // each gets a thread, which is joined only by the destructor.
        if (threads_ == Threads::One) {
            serve();
        } else {
            connections_.emplace_back(serve);
        }
    }
}

bool LoopbackListener::WaitReadable(int fd) const {
    pollfd fds[2] = {{Sock(fd), POLLIN, 0}, {Sock(stopFd_), POLLIN, 0}};
    // A failed poll is simply retried. The result is false when the stop signal is readable, even
    // if fd is readable too.
    while (poll(fds, 2, -1) < 0) {
    }
    return fds[1].revents == 0;
}

bool LoopbackListener::WaitReadable(int fd, std::chrono::milliseconds limit) const {
    pollfd fds[2] = {{Sock(fd), POLLIN, 0}, {Sock(stopFd_), POLLIN, 0}};
    int ready = 0;
    // Unlike the untimed wait, this returns true when either descriptor is ready, so a stop also
    // counts, and false only on timeout.
    while ((ready = poll(fds, 2, static_cast<int>(limit.count()))) < 0) {
    }
    return ready > 0;
}

bool LoopbackListener::ReadSome(int fd, std::string& buffer) const {
    if (!WaitReadable(fd)) {
        return false;
    }
    char chunk[8192];
    const ssize_t n = ::recv(fd, chunk, static_cast<int>(sizeof chunk), 0);
    // Zero means the peer closed, below zero is an error, and both end the read.
    if (n <= 0) {
        return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(n));
    return true;
}

bool LoopbackListener::SendAll(int fd, const std::string& bytes) const {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd fds[2] = {{Sock(fd), POLLOUT, 0}, {Sock(stopFd_), POLLIN, 0}};
        // Each chunk waits for room and gives up once the stop signal fires. MSG_NOSIGNAL keeps a
        // closed peer from raising SIGPIPE on POSIX.
        if (poll(fds, 2, -1) < 0 || fds[1].revents != 0) {
            return false;
        }
        const ssize_t n =
            ::send(fd, bytes.data() + sent, static_cast<int>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace tovik::testing
