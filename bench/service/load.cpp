// Load and abuse test for tovikbt-index over loopback. The service runs in a child process (a
// generated catalog, 100,000 entries by default) so that a crash or a stall is reported rather
// than taken down with the clients; --port drives a service that is already running instead.
//
// Without --abuse: C clients send the tool's search requests for S seconds, on one kept-alive
// connection each or a new connection per request (--new-connections), and the run prints
// requests per second and latency percentiles. With --web the same searches are then asked for
// as the start page's results (GET /?q=KEYWORD&page=N) for another S seconds, and the run prints
// what a results page costs the service against a tool's search.
//
// With --abuse, phases of S seconds each, every wait bounded:
//   new connections / keep-alive   throughput of searches both ways
//   route mix                      12 clients on the start page and 4 searching, at once
//   idle connections               200 silent connections and 200 idle kept-alive ones held open
//                                  (reopened when closed) while searches are timed
//   slow clients                   500 connections sending a header byte every 2 s (reopened when
//                                  closed) while searches are timed
//   malformed                      broken and oversized requests, one connection each
//   chunked body                   a 512 MB chunked POST, with the service's memory before and
//                                  at its peak
// A health check (one search) follows each phase; a dead or stalled service is reported and, in
// the child-process mode, started again for the next phase.
//
//   tovik_service_load [--entries N] [--seconds S] [--clients C] [--max-requests R]
//                      [--port P] [--new-connections] [--abuse | --web]
//                      [--db FILE|URI] [--processes P]
//
// --db gives the service processes a database (an empty one is filled first); with
// --processes P the searches run against one process and then against P on that database,
// the clients spread over them, and the run prints the throughput ratio.
//                      [--workers W] [--keep-alive-max K]   (the service's, when it is ours)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "service/catalog.h"
#include "service/index.h"
#include "service/server.h"
#include "service/unique_fd.h"
#include "service/utf8.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A request that takes longer than this counts as failed; it bounds every wait of a client.
constexpr auto kRequestDeadline = 5s;

double MsSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A mix of what people type: words, CJK of one to four characters, two-part keywords, the empty
// keyword, and a few later pages.
const char* const kKeywords[] = {
    "",          "ubuntu",        "1080p",          "红楼梦",   "三国",       "红",
    "debian 12", "sintel",        "西游记 有声书",  "pdf",      "字幕",       "linux iso",
    "flac",      "鲁迅",          "big buck bunny", "2160p 4k", "史记",       "mp3 评书",
    "wikipedia", "openstreetmap", "贝多芬",         "ＦＬＡＣ", "agent 327:", "no-such-thing",
};

struct Options {
    long long entries = 100000;
    double seconds = 10;
    int clients = 4;
    long long maxRequests = 2000000;
    int port = 0;
    std::string db;     // the service's --db
    int processes = 1;  // service processes on that database, side by side with one
    bool newConnections = false;
    bool abuse = false;
    bool web = false;
    tovik::service::ServerOptions server;  // of the service in the child process
};

using tovik::service::UniqueFd;

int RemainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
}

bool WaitFor(int fd, short events, Clock::time_point deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        const int n = ::poll(&p, 1, RemainingMs(deadline));
        if (n > 0) {
            return true;
        }
        // A poll waits a minute at most: a longer deadline is waited for in several.
        if (n == 0 && Clock::now() < deadline) {
            continue;
        }
        if (n == 0 || errno != EINTR) {
            return false;
        }
    }
}

// A non-blocking socket connected to 127.0.0.1:port, or an empty UniqueFd.
UniqueFd Connect(int port, Clock::time_point deadline) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        return fd;
    }
    int yes = 1;
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (errno != EINPROGRESS || !WaitFor(fd.get(), POLLOUT, deadline)) {
        return UniqueFd();
    }
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        return UniqueFd();
    }
    return fd;
}

bool SendAll(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!WaitFor(fd, POLLOUT, deadline)) {
                return false;
            }
        } else {
            return false;
        }
    }
    return true;
}

struct Reply {
    int status = 0;  // 0: no reply (closed, broken or too late)
    bool close = false;
    std::string body;
};

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// Reads one reply with a Content-Length body; bytes past it stay in `carry` for the next one.
Reply ReadReply(int fd, Clock::time_point deadline, std::string& carry, bool head = false) {
    Reply reply;
    std::size_t headEnd;
    char buffer[16384];
    auto fill = [&] {
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                carry.append(buffer, static_cast<std::size_t>(n));
                return true;
            }
            if (n == 0 || (errno != EAGAIN && errno != EINTR) || !WaitFor(fd, POLLIN, deadline)) {
                return false;
            }
        }
    };
    while ((headEnd = carry.find("\r\n\r\n")) == std::string::npos) {
        if (!fill()) {
            return reply;
        }
    }
    const std::string headers = Lower(carry.substr(0, headEnd + 2));
    if (!headers.starts_with("http/1.") || headers.size() < 12) {
        return reply;
    }
    const int status = std::atoi(headers.c_str() + 9);
    std::size_t length = 0;
    if (const auto at = headers.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::strtoull(headers.c_str() + at + 17, nullptr, 10);
    }
    reply.close = headers.find("\r\nconnection: close") != std::string::npos;
    if (head) {
        length = 0;
    }
    while (carry.size() < headEnd + 4 + length) {
        if (!fill()) {
            return reply;
        }
    }
    reply.body = carry.substr(headEnd + 4, length);
    carry.erase(0, headEnd + 4 + length);
    reply.status = status;
    return reply;
}

std::string SearchRequest(const std::string& form, bool keepAlive) {
    return "POST /search HTTP/1.1\r\nHost: 127.0.0.1\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n" + (keepAlive ? "" : "Connection: close\r\n") +
           "\r\n" + form;
}

std::string StartPageRequest(bool keepAlive) {
    return std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n") +
           (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
}

std::string ResultsPageRequest(const std::string& query, bool keepAlive) {
    return "GET /?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
           (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
}

// The searches of a run, as the tool's form bodies or (web) as the start page's queries.
std::vector<std::string> SearchForms(bool web = false) {
    std::vector<std::string> forms;
    for (const char* keyword : kKeywords) {
        for (int page = 1; page <= 3; ++page) {
            if (page == 1 || std::string(keyword).size() < 6) {
                forms.push_back((web ? "q=" : "target=") + tovik::service::PercentEncode(keyword) +
                                (web ? "&page=" : "&currentPage=") + std::to_string(page));
            }
        }
    }
    return forms;
}

std::vector<std::string> SearchRequests(bool keepAlive, bool web = false) {
    std::vector<std::string> requests;
    for (const auto& form : SearchForms(web)) {
        requests.push_back(web ? ResultsPageRequest(form, keepAlive)
                               : SearchRequest(form, keepAlive));
    }
    return requests;
}

// One request on the client's connection, opened anew when there is none; a kept-alive
// connection that turns out closed is reopened once.
Reply Exchange(int port, UniqueFd& fd, std::string& carry, const std::string& request) {
    const auto deadline = Clock::now() + kRequestDeadline;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = static_cast<bool>(fd);
        if (!fd) {
            fd = Connect(port, deadline);
            carry.clear();
            if (!fd) {
                return {};
            }
        }
        Reply reply;
        if (SendAll(fd.get(), request, deadline)) {
            reply = ReadReply(fd.get(), deadline, carry);
        }
        if (reply.status == 0 || reply.close) {
            fd.reset();
        }
        if (reply.status != 0 || !reused || Clock::now() >= deadline) {
            return reply;
        }
    }
    return {};
}

struct Tally {
    std::vector<double> ms;  // every request, failed ones included
    long long failed = 0;
};

// Clients that each send requests[(first + i) % n] until `end` or the budget runs out. The
// result merges every client's tally.
Tally RunClients(int port, int clients, Clock::time_point end, std::atomic<long long>& budget,
                 const std::function<const std::string&(int client, std::size_t i)>& request,
                 const std::function<bool(int client)>& keepAlive) {
    std::vector<Tally> tallies(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            auto& mine = tallies[static_cast<std::size_t>(c)];
            UniqueFd fd;
            std::string carry;
            for (std::size_t i = static_cast<std::size_t>(c) * 7;
                 Clock::now() < end && budget.fetch_sub(1) > 0; ++i) {
                const auto t0 = Clock::now();
                const auto reply = Exchange(port, fd, carry, request(c, i));
                mine.ms.push_back(MsSince(t0));
                if (reply.status != 200) {
                    ++mine.failed;
                }
                if (!keepAlive(c)) {
                    fd.reset();
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    Tally all;
    for (auto& t : tallies) {
        all.ms.insert(all.ms.end(), t.ms.begin(), t.ms.end());
        all.failed += t.failed;
    }
    std::sort(all.ms.begin(), all.ms.end());
    return all;
}

// cpu: the service's processor time over the phase in seconds, 0 when unknown.
void Print(const char* phase, const Tally& t, double seconds, double cpu = 0) {
    auto pct = [&](double p) {
        return t.ms.empty()
                   ? 0.0
                   : t.ms[std::min(t.ms.size() - 1, static_cast<std::size_t>(p * t.ms.size()))];
    };
    std::printf(
        "%-22s %8zu requests %7.0f/s  %lld failed  ms: p50 %.2f p90 %.2f p99 %.2f max %.2f\n",
        phase, t.ms.size(), static_cast<double>(t.ms.size()) / seconds, t.failed, pct(0.5),
        pct(0.9), pct(0.99), t.ms.empty() ? 0.0 : t.ms.back());
    if (cpu > 0 && !t.ms.empty()) {
        std::printf("%-22s service processor time %.0f us a request\n", "",
                    cpu * 1e6 / static_cast<double>(t.ms.size()));
    }
    std::fflush(stdout);
}

Tally Searches(int port, int clients, double seconds, bool keepAlive, long long maxRequests,
               bool web = false) {
    static const auto kept = SearchRequests(true);
    static const auto closing = SearchRequests(false);
    static const auto webKept = SearchRequests(true, true);
    static const auto webClosing = SearchRequests(false, true);
    std::atomic<long long> budget{maxRequests};
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(seconds));
    return RunClients(
        port, clients, end, budget,
        [&](int, std::size_t i) -> const std::string& {
            const auto& list =
                web ? (keepAlive ? webKept : webClosing) : (keepAlive ? kept : closing);
            return list[i % list.size()];
        },
        [&](int) { return keepAlive; });
}

// The service in a child process, started before any thread of this one.
class ServiceProcess {
  public:
    ~ServiceProcess() { Stop(); }

    // db: the service's --db (empty: in memory); a database that holds entries is not filled.
    bool Spawn(long long entries, const tovik::service::ServerOptions& options, bool verbose,
               const std::string& db = {}) {
        int ready[2];
        int control[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0) {
            return false;
        }
        std::fflush(stdout);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            ::close(control[1]);
            Child(entries, options, verbose, db, ready[1], control[0]);
        }
        ::close(ready[1]);
        ::close(control[0]);
        control_ = UniqueFd(control[1]);
        UniqueFd readyFd(ready[0]);
        port_ = 0;
        const bool got = WaitFor(readyFd.get(), POLLIN, Clock::now() + 300s) &&
                         ::read(readyFd.get(), &port_, sizeof port_) == sizeof port_;
        return pid_ > 0 && got && port_ > 0;
    }

    int port() const { return port_; }

    // The wait status once the child has ended.
    std::optional<int> Ended() {
        if (pid_ <= 0) {
            return std::nullopt;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return status;
        }
        return std::nullopt;
    }

    void Kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        control_.reset();
    }

    // Asks the child to stop (it closes its server) and waits for it, killing it after 20 s.
    void Stop() {
        control_.reset();
        for (const auto end = Clock::now() + 20s; pid_ > 0 && Clock::now() < end;) {
            if (Ended()) {
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        Kill();
    }

    // Processor time the child has used, all threads, in seconds; 0 when it is not ours.
    double CpuSeconds() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string stat;
        std::getline(in, stat);            // one line
        const auto end = stat.rfind(')');  // the name may hold spaces
        if (pid_ <= 0 || end == std::string::npos) {
            return 0;
        }
        std::istringstream fields(stat.substr(end + 2));
        std::string field;
        double ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i >= 14) {  // utime, stime
                ticks += std::atof(field.c_str());
            }
        }
        return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    // Resident and peak resident memory of the child, in MB.
    std::pair<double, double> Memory() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        double rss = 0;
        double hwm = 0;
        while (std::getline(in, line)) {
            if (line.starts_with("VmRSS:")) {
                rss = std::atof(line.c_str() + 6) / 1024;
            } else if (line.starts_with("VmHWM:")) {
                hwm = std::atof(line.c_str() + 6) / 1024;
            }
        }
        return {rss, hwm};
    }

  private:
    [[noreturn]] static void Child(long long entries, const tovik::service::ServerOptions& options,
                                   bool verbose, const std::string& db, int readyFd,
                                   int controlFd) {
        ::signal(SIGPIPE, SIG_IGN);
        const auto start = Clock::now();
        tovik::service::Index index(db);
        if (index.Stats().entries == 0) {
            std::ostringstream catalog;
            tovik::service::GenerateCatalog(catalog, entries, 1);
            index.Import(std::string_view(catalog.str()));
        }
        if (verbose) {
            std::printf("catalog: %lld entries generated and indexed in %.1f s\n", entries,
                        MsSince(start) / 1000);
            // First searches rank every match; later pages and repeats come from the cache.
            std::vector<std::pair<double, const char*>> cold;
            for (const char* keyword : kKeywords) {
                const auto t0 = Clock::now();
                index.Search(keyword, 1);
                cold.emplace_back(MsSince(t0), keyword);
            }
            std::sort(cold.rbegin(), cold.rend());
            double sum = 0;
            for (const auto& c : cold) {
                sum += c.first;
            }
            std::printf("first search of a keyword: mean %.2f ms, slowest %.2f ms (\"%s\")\n",
                        sum / static_cast<double>(cold.size()), cold.front().first,
                        cold.front().second);
            std::fflush(stdout);
        }
        tovik::service::Server server(index, options);
        const int port = server.Start("127.0.0.1", 0).value_or(0);
        if (::write(readyFd, &port, sizeof port) != sizeof port || port == 0) {
            ::_exit(1);
        }
        char byte;
        for (;;) {  // until the parent closes the pipe or dies
            const ssize_t n = ::read(controlFd, &byte, 1);
            if (n == 0 || (n < 0 && errno != EINTR)) {
                break;
            }
        }
        server.Stop();
        ::_exit(0);
    }

    pid_t pid_ = -1;
    int port_ = 0;
    UniqueFd control_;
};

// Connections held open against the service on a thread of their own: silent ones, ones that
// sent one kept-alive search and then idle, or ones sending a header byte every `interval`.
// Whatever the service closes is opened again, as someone who means it would.
class Horde {
  public:
    enum class Kind { kSilent, kIdleAfterRequest, kTrickle };

    Horde(int port, int count, Kind kind, std::chrono::milliseconds interval)
        : port_(port), count_(count), kind_(kind), interval_(interval) {
        thread_ = std::thread([this] { Run(); });
    }
    ~Horde() {
        stop_ = true;
        thread_.join();
    }
    long long reopened() const { return reopened_; }
    int open() const { return open_; }
    // Waits until every connection is open, at most `within`.
    void WaitOpen(std::chrono::milliseconds within) const {
        for (const auto end = Clock::now() + within; open_ < count_ && Clock::now() < end;) {
            std::this_thread::sleep_for(10ms);
        }
    }

  private:
    struct Member {
        UniqueFd fd;
        Clock::time_point next;
        std::size_t sent = 0;
    };

    void Open(Member& m) {
        m.fd = Connect(port_, Clock::now() + 1s);
        m.sent = 0;
        if (m.fd && kind_ == Kind::kIdleAfterRequest) {
            static const std::string request = SearchRequest("target=sintel&currentPage=1", true);
            if (!SendAll(m.fd.get(), request, Clock::now() + 1s)) {
                m.fd.reset();
            }
        }
    }

    void Run() {
        static const std::string slow =
            "POST /search HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(1 << 16, 'a');
        std::vector<Member> members(static_cast<std::size_t>(count_));
        const auto start = Clock::now();
        for (std::size_t i = 0; i < members.size(); ++i) {
            members[i].next = start + interval_ * static_cast<long>(i) / count_;
        }
        std::vector<pollfd> fds;
        std::vector<std::size_t> which;
        while (!stop_) {
            int opened = 0;
            int open = 0;
            fds.clear();
            which.clear();
            for (std::size_t i = 0; i < members.size() && !stop_; ++i) {
                auto& m = members[i];
                if (!m.fd && opened < 50) {  // a bounded number per round keeps stop prompt
                    ++opened;
                    Open(m);
                }
                if (m.fd) {
                    ++open;
                    fds.push_back({m.fd.get(), POLLIN, 0});
                    which.push_back(i);
                }
            }
            open_ = open;
            ::poll(fds.data(), fds.size(), 10);
            const auto now = Clock::now();
            for (std::size_t k = 0; k < fds.size(); ++k) {
                auto& m = members[which[k]];
                if (fds[k].revents != 0) {
                    char buffer[4096];
                    const ssize_t n = ::recv(m.fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
                    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                        m.fd.reset();
                        ++reopened_;
                        continue;
                    }
                }
                if (kind_ == Kind::kTrickle && now >= m.next) {
                    m.next += interval_;
                    if (::send(m.fd.get(), slow.data() + m.sent % slow.size(), 1,
                               MSG_NOSIGNAL | MSG_DONTWAIT) != 1) {
                        m.fd.reset();
                        ++reopened_;
                    } else {
                        ++m.sent;
                    }
                }
            }
        }
    }

    int port_;
    int count_;
    Kind kind_;
    std::chrono::milliseconds interval_;
    std::atomic<bool> stop_{false};
    std::atomic<long long> reopened_{0};
    std::atomic<int> open_{0};
    std::thread thread_;
};

// A raw request on a new connection: the reply's status, or what happened instead.
std::string Try(int port, const std::string& bytes, bool halfClose = false) {
    const auto t0 = Clock::now();
    const auto deadline = t0 + kRequestDeadline;
    UniqueFd fd = Connect(port, deadline);
    if (!fd) {
        return "cannot connect";
    }
    SendAll(fd.get(), bytes, deadline);  // the service may answer before taking it all
    if (halfClose) {
        ::shutdown(fd.get(), SHUT_WR);
    }
    std::string carry;
    const auto reply = ReadReply(fd.get(), deadline, carry);
    char text[64];
    if (reply.status != 0) {
        std::snprintf(text, sizeof text, "%d in %.0f ms", reply.status, MsSince(t0));
    } else if (Clock::now() >= deadline) {
        std::snprintf(text, sizeof text, "no answer in %.0f s", MsSince(t0) / 1000);
    } else {
        std::snprintf(text, sizeof text, "closed after %.0f ms", MsSince(t0));
    }
    return text;
}

void Malformed(int port) {
    const std::string post = "POST /search HTTP/1.1\r\nHost: x\r\n";
    const std::string form = "target=sintel&currentPage=1";
    std::string manyHeaders = "GET / HTTP/1.1\r\n";
    for (int i = 0; i < 1000; ++i) {
        manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
    }
    std::string noise(4096, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) {
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    const std::pair<const char*, std::string> cases[] = {
        {"garbage line", "hello there\r\n\r\n"},
        {"binary noise", noise},
        {"HTTP/9.9", "GET / HTTP/9.9\r\n\r\n"},
        {"100 KB request line", "GET /" + std::string(100000, 'a') + " HTTP/1.1\r\n\r\n"},
        {"1000 headers", manyHeaders + "\r\n"},
        {"64 KB header", "GET / HTTP/1.1\r\nX-Big: " + std::string(65536, 'b') + "\r\n\r\n"},
        {"header without colon", "GET / HTTP/1.1\r\nNoColonHere\r\n\r\n"},
        {"negative length", post + "Content-Length: -5\r\n\r\n"},
        {"huge length", post + "Content-Length: 99999999999999999999999\r\n\r\n"},
        {"two lengths", post + "Content-Length: 27\r\nContent-Length: 5\r\n\r\n" + form},
        {"chunked and length", post + "Transfer-Encoding: chunked\r\nContent-Length: 27\r\n\r\n" +
                                   "1b\r\n" + form + "\r\n0\r\n\r\n"},
        {"unknown coding", post + "Transfer-Encoding: gzip\r\n\r\n"},
        {"bad chunk size", post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"},
        {"huge chunk size", post + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffffff\r\n"},
        {"2 MB body", post + "Content-Length: 2000000\r\n\r\n" + std::string(2000000, 'x')},
        {"valid chunked body", post + "Transfer-Encoding: chunked\r\n\r\n5\r\ntarge\r\n16\r\n" +
                                   "t=sintel&currentPage=1\r\n0\r\n\r\n"},
        {"HTTP/1.0, no Host", "GET / HTTP/1.0\r\n\r\n"},
    };
    for (const auto& [name, bytes] : cases) {
        std::printf("  %-22s %s\n", name, Try(port, bytes).c_str());
    }
    std::printf("  %-22s %s\n", "short body, then EOF",
                Try(port, post + "Content-Length: 100\r\n\r\nabc", true).c_str());
    std::printf("  %-22s %s\n", "head cut, then EOF", Try(port, post + "Content-Le", true).c_str());
    std::fflush(stdout);
}

void ChunkedBody(int port, ServiceProcess* service) {
    constexpr std::size_t kTotal = std::size_t{512} << 20;
    const auto t0 = Clock::now();
    const auto end = t0 + 60s;
    const auto before = service ? service->Memory() : std::pair<double, double>{};
    double peak = before.first;
    UniqueFd fd = Connect(port, t0 + kRequestDeadline);
    if (!fd) {
        std::printf("  cannot connect\n");
        return;
    }
    std::string head = "POST /search HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'a') + "\r\n";
    std::size_t sent = 0;
    std::size_t sentAtReply = 0;
    std::size_t offset = 0;  // into the chunk being sent
    std::string carry;
    int status = 0;
    bool ended = false;   // the service has shut its side (it may still read)
    bool closed = false;  // it reads no more
    auto lastSample = t0;
    SendAll(fd.get(), head, t0 + kRequestDeadline);
    while (sent < kTotal && !closed && Clock::now() < end) {
        pollfd p{fd.get(), static_cast<short>(POLLOUT | (ended ? 0 : POLLIN)), 0};
        ::poll(&p, 1, 50);
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buffer[4096];
            const ssize_t n = ::recv(fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                carry.append(buffer, static_cast<std::size_t>(n));
                if (status == 0 && carry.size() >= 12) {
                    status = std::atoi(carry.c_str() + 9);
                    sentAtReply = sent;
                }
            } else if (n == 0) {
                ended = true;
            } else if (errno != EAGAIN && errno != EINTR) {
                closed = true;
            }
        }
        if (!closed && (p.revents & POLLOUT)) {
            const ssize_t n = ::send(fd.get(), chunk.data() + offset, chunk.size() - offset,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
                offset = (offset + static_cast<std::size_t>(n)) % chunk.size();
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                closed = true;
            }
        }
        if (service && Clock::now() - lastSample > 50ms) {
            lastSample = Clock::now();
            peak = std::max(peak, service->Memory().first);
        }
    }
    if (!closed && status == 0) {
        SendAll(fd.get(), "0\r\n\r\n", Clock::now() + kRequestDeadline);
        ReadReply(fd.get(), Clock::now() + kRequestDeadline, carry);
        status = carry.size() >= 12 ? std::atoi(carry.c_str() + 9) : 0;
    }
    std::printf("  reply %d after %.1f MB; %.0f MB sent in %.1f s, %s\n", status,
                static_cast<double>(sentAtReply) / (1 << 20), static_cast<double>(sent) / (1 << 20),
                MsSince(t0) / 1000, closed ? "then the service closed" : "all of it");
    if (service) {
        std::this_thread::sleep_for(200ms);
        std::printf("  service memory: %.0f MB before, %.0f MB at the peak, %.0f MB after\n",
                    before.first, peak, service->Memory().first);
    }
    std::fflush(stdout);
}

bool Healthy(int port) {
    static const std::string request = SearchRequest("target=sintel&currentPage=1", false);
    UniqueFd fd;
    std::string carry;
    return Exchange(port, fd, carry, request).status == 200;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--new-connections") {
            o.newConnections = true;
            continue;
        }
        if (arg == "--abuse") {
            o.abuse = true;
            continue;
        }
        if (arg == "--web") {
            o.web = true;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "missing value for %s\n", arg.c_str());
            return 2;
        }
        const std::string v = argv[++i];
        if (arg == "--entries") {
            o.entries = std::stoll(v);
        } else if (arg == "--seconds") {
            o.seconds = std::clamp(std::stod(v), 0.1, 120.0);
        } else if (arg == "--clients") {
            o.clients = std::clamp(std::stoi(v), 1, 64);
        } else if (arg == "--max-requests") {
            o.maxRequests = std::stoll(v);
        } else if (arg == "--port") {
            o.port = std::stoi(v);
        } else if (arg == "--db") {
            o.db = v;
        } else if (arg == "--processes") {
            o.processes = std::clamp(std::stoi(v), 1, 8);
        } else if (arg == "--workers") {
            o.server.workers = std::clamp(std::stoi(v), 1, 64);
        } else if (arg == "--keep-alive-max") {
            o.server.keepAliveRequests = std::max(1, std::stoi(v));
        } else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Hundreds of held connections need a descriptor each, on both ends.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
        ::setrlimit(RLIMIT_NOFILE, &files);
    }

    ServiceProcess service;
    const bool own = o.port == 0;
    int port = o.port;
    if (own) {
        if (!service.Spawn(o.entries, o.server, true, o.db)) {
            std::fprintf(stderr, "cannot start the service\n");
            return 1;
        }
        port = service.port();
    }

    if (!o.abuse && own && o.processes > 1) {
        // One process, then several on the same database with the clients spread over them,
        // measured one after the other in this run.
        std::vector<ServiceProcess> more(static_cast<std::size_t>(o.processes - 1));
        std::vector<int> ports{port};
        for (auto& process : more) {
            if (!process.Spawn(o.entries, o.server, false, o.db)) {
                std::fprintf(stderr, "cannot start another service process\n");
                return 1;
            }
            ports.push_back(process.port());
        }
        // Every process has ranked the keywords once before anything is timed.
        for (const int p : ports) {
            Searches(p, o.clients, std::min(o.seconds, 2.0), !o.newConnections, o.maxRequests);
        }
        const auto one = Searches(port, o.clients, o.seconds, !o.newConnections, o.maxRequests);
        Print("one process", one, o.seconds);
        std::vector<Tally> each(ports.size());
        std::vector<std::thread> runs;
        for (std::size_t p = 0; p < ports.size(); ++p) {
            const int clients = std::max(1, o.clients / static_cast<int>(ports.size()));
            runs.emplace_back([&, p, clients] {
                each[p] = Searches(ports[p], clients, o.seconds, !o.newConnections,
                                   o.maxRequests / static_cast<long long>(ports.size()));
            });
        }
        for (auto& run : runs) {
            run.join();
        }
        Tally all;
        for (const auto& t : each) {
            all.ms.insert(all.ms.end(), t.ms.begin(), t.ms.end());
            all.failed += t.failed;
        }
        std::sort(all.ms.begin(), all.ms.end());
        const std::string name = std::to_string(ports.size()) + " processes";
        Print(name.c_str(), all, o.seconds);
        std::printf("throughput of %zu processes against one: %.2fx\n", ports.size(),
                    one.ms.empty()
                        ? 0.0
                        : static_cast<double>(all.ms.size()) / static_cast<double>(one.ms.size()));
        return one.failed + all.failed == 0 ? 0 : 1;
    }

    if (!o.abuse) {
        const bool keepAlive = !o.newConnections;
        if (o.web) {
            // Every search once first, so that both phases find the same rankings cached.
            std::atomic<long long> once{static_cast<long long>(SearchForms().size())};
            const auto all = SearchRequests(false);
            RunClients(
                port, 1, Clock::now() + 120s, once,
                [&](int, std::size_t i) -> const std::string& { return all[i % all.size()]; },
                [](int) { return false; });
        }
        double cpu = service.CpuSeconds();
        const auto t = Searches(port, o.clients, o.seconds, keepAlive, o.maxRequests);
        const double toolCpu = service.CpuSeconds() - cpu;
        Print(keepAlive ? "keep-alive" : "new connections", t, o.seconds, toolCpu);
        if (!o.web) {
            return t.failed == 0 ? 0 : 1;
        }
        cpu = service.CpuSeconds();
        const auto w = Searches(port, o.clients, o.seconds, keepAlive, o.maxRequests, true);
        const double webCpu = service.CpuSeconds() - cpu;
        Print("GET /?q= (web)", w, o.seconds, webCpu);
        auto p50 = [](const Tally& tally) {
            return tally.ms.empty() ? 0.0 : tally.ms[tally.ms.size() / 2];
        };
        if (toolCpu > 0 && webCpu > 0 && !t.ms.empty() && !w.ms.empty()) {
            std::printf(
                "results page / POST /search: service processor time a request %.2fx, "
                "p50 latency %.2fx\n",
                (webCpu / static_cast<double>(w.ms.size())) /
                    (toolCpu / static_cast<double>(t.ms.size())),
                p50(w) / p50(t));
        }
        return t.failed == 0 && w.failed == 0 ? 0 : 1;
    }

    int troubles = 0;
    // After each phase: is the service still there and answering? If not, say so and start it
    // again so that the later phases still measure something.
    auto check = [&](const char* phase) {
        std::string trouble;
        if (own) {
            if (const auto status = service.Ended()) {
                trouble = WIFSIGNALED(*status)
                              ? std::string("crashed: ") + strsignal(WTERMSIG(*status))
                              : "exited with " + std::to_string(WEXITSTATUS(*status));
            }
        }
        if (trouble.empty() && !Healthy(port)) {
            trouble = "stalled: a search after it got no answer in 5 s";
        }
        if (trouble.empty()) {
            return;
        }
        ++troubles;
        std::printf("  !! service %s after \"%s\"\n", trouble.c_str(), phase);
        if (own) {
            service.Kill();
            if (!service.Spawn(o.entries, o.server, false, o.db)) {
                std::fprintf(stderr, "cannot start the service again\n");
                std::exit(1);
            }
            port = service.port();
        }
    };

    const double s = o.seconds;
    double cpu = service.CpuSeconds();
    auto searches = Searches(port, o.clients, s, false, o.maxRequests);
    Print("new connections", searches, s, service.CpuSeconds() - cpu);
    check("new connections");
    cpu = service.CpuSeconds();
    searches = Searches(port, o.clients, s, true, o.maxRequests);
    Print("keep-alive", searches, s, service.CpuSeconds() - cpu);
    check("keep-alive");

    {
        const auto startKept = StartPageRequest(true);
        const auto startClosing = StartPageRequest(false);
        const auto kept = SearchRequests(true);
        const auto closing = SearchRequests(false);
        std::atomic<long long> budget{o.maxRequests};
        constexpr int kStartPage = 12;
        const auto t = RunClients(
            port, kStartPage + 4,
            Clock::now() +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)),
            budget,
            [&](int c, std::size_t i) -> const std::string& {
                if (c < kStartPage) {
                    return c % 2 ? startKept : startClosing;
                }
                return (c % 2 ? kept : closing)[i % kept.size()];
            },
            [](int c) { return c % 2 == 1; });
        Print("route mix", t, s);
        check("route mix");
    }

    {
        Horde silent(port, 200, Horde::Kind::kSilent, 1000ms);
        Horde idle(port, 200, Horde::Kind::kIdleAfterRequest, 1000ms);
        silent.WaitOpen(5s);
        idle.WaitOpen(5s);
        std::printf("idle connections: %d silent and %d idle kept-alive ones open\n", silent.open(),
                    idle.open());
        const auto opened = Clock::now();
        Print("  searches meanwhile", Searches(port, o.clients, s, false, o.maxRequests), s);
        // A service with deadlines closes each of them once at least.
        const auto closed = [&] { return silent.reopened() + idle.reopened(); };
        while (closed() < 400 && Clock::now() - opened < std::chrono::duration<double>(s) + 5s) {
            std::this_thread::sleep_for(50ms);
        }
        std::printf("  the service closed %lld of them in %.1f s (and they were reopened)\n",
                    closed(), MsSince(opened) / 1000);
    }
    check("idle connections");

    {
        Horde slow(port, 500, Horde::Kind::kTrickle, 2000ms);
        slow.WaitOpen(5s);
        std::printf("slow clients: %d connections sending a header byte every 2 s\n", slow.open());
        const auto opened = Clock::now();
        Print("  searches meanwhile", Searches(port, o.clients, s, false, o.maxRequests), s);
        while (slow.reopened() < 500 &&
               Clock::now() - opened < std::chrono::duration<double>(s) + 5s) {
            std::this_thread::sleep_for(50ms);
        }
        std::printf("  the service closed %lld of them in %.1f s (and they were reopened)\n",
                    slow.reopened(), MsSince(opened) / 1000);
    }
    check("slow clients");

    std::printf("malformed requests:\n");
    Malformed(port);
    check("malformed requests");

    std::printf("chunked body of 512 MB:\n");
    ChunkedBody(port, own ? &service : nullptr);
    check("chunked body");

    std::printf("%s\n", troubles == 0 ? "the service came through every phase"
                                      : "the service failed in some phases (marked !!)");
    return troubles == 0 ? 0 : 1;
}
