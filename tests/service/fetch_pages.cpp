// The tool's side of the fail-over test (nginx_failover.sh): pages fetched, decoded and split
// exactly as the search worker does it, through the tool's own HTTP client.
//   tovik_fetch_pages free-port                  prints a loopback port that was free just now
//   tovik_fetch_pages wait URL                   waits (30 s at most) until GET URL answers
//   tovik_fetch_pages same URL1 URL2 KEYWORD     pages 1-3 of KEYWORD alike from both
//   tovik_fetch_pages pages URL KEYWORD N K PID  pages 1..N, killing PID after page K; every
//                                                page must arrive whole (20 hits, none twice)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "app/search_protocol.h"
#include "http/http.h"
#include "regex/regex_object.h"
#include "text/text.h"

namespace {

using namespace tovik;

Text Ansi(const std::string& utf8) {
    return WideToAnsi(AnsiToWide(utf8, 65001), 0);
}

Bytes Page(const std::string& url, const std::string& keyword, int page) {
    return HttpRequest(Text(url), {.method = 1, .bodyText = SearchFormBody(Ansi(keyword), page)});
}

// The magnet links of a page, as the tool's list would show them.
std::vector<std::string> Links(const Bytes& body) {
    RegexObject regex;
    regex.Create(Text(kHitPattern), UnescapeUnicode(BytesToText(body)));
    std::vector<std::string> links;
    for (int j = 1; j <= regex.MatchCount(); ++j) {
        links.push_back(std::string(regex.SubmatchText(j, kGroupMagnet)));
    }
    return links;
}

int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        return 1;
    }
    std::printf("%d\n", ntohs(address.sin_port));
    close(fd);
    return 0;
}

// Until the killed process has let go of its sockets (a zombie has), 10 s at most.
void WaitGone(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidText, name, state;
        if (!(stat >> pidText >> name >> state) || state == "Z" || state == "X") {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const HttpSetup http;
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "free-port") {
        return FreePort();
    }
    if (args.size() == 2 && args[0] == "wait") {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (HttpRequest(Text(args[1]), {}).empty()) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "%s did not answer\n", args[1].c_str());
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return 0;
    }
    if (args.size() == 4 && args[0] == "same") {
        for (int page = 1; page <= 3; ++page) {
            const auto a = Page(args[1], args[3], page);
            const auto b = Page(args[2], args[3], page);
            if (a != b || Links(a).size() != 20) {
                std::fprintf(stderr, "page %d differs between the two instances\n", page);
                return 1;
            }
        }
        return 0;
    }
    if (args.size() == 6 && args[0] == "pages") {
        const int pages = std::stoi(args[3]);
        const int killAfter = std::stoi(args[4]);
        const auto victim = static_cast<pid_t>(std::stol(args[5]));
        std::set<std::string> seen;
        int whole = 0;
        for (int page = 1; page <= pages; ++page) {
            const auto links = Links(Page(args[1], args[2], page));
            seen.insert(links.begin(), links.end());
            if (links.size() == 20) {
                ++whole;
            } else {
                std::fprintf(stderr, "page %d: %zu hits\n", page, links.size());
            }
            if (page == killAfter) {
                kill(victim, SIGKILL);
                WaitGone(victim);
            }
        }
        std::printf("%d of %d pages whole, %zu distinct hits\n", whole, pages, seen.size());
        return whole == pages && seen.size() == static_cast<std::size_t>(pages) * 20 ? 0 : 1;
    }
    std::fprintf(stderr, "usage: see the top of fetch_pages.cpp\n");
    return 2;
}
