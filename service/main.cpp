// tovikbt-index: the local search service the tool is built against by default.
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "service/catalog.h"
#include "service/crawler.h"
#include "service/index.h"
#include "service/server.h"
#include "service/torrent.h"

namespace {

constexpr const char* kUsage =
    R"(usage: tovikbt-index [--listen HOST:PORT] [--db FILE|URI] [--db-replica URI]...
                     [--import PATH]...
       tovikbt-index --crawl [crawl options] [--listen HOST:PORT] [--db FILE|URI] [--import PATH]...
       tovikbt-index --generate COUNT [--seed N]

  --listen HOST:PORT  address to serve on (default 127.0.0.1:18089; with --crawl the service
                      serves only when --listen is given)
  --db FILE           keep the index in FILE (default: in memory)
  --db URI            keep the index in PostgreSQL: postgresql://USER[:PASSWORD]@HOST[:PORT]/DB
                      (any libpq connection URI); many service processes may share it
  --db-replica URI    send searches to this read replica of the --db database while it
                      answers (imports go to --db); may be repeated
  --import PATH       add or update entries from a catalog file, a .torrent file, or every
                      *.torrent in a folder and the folders below it; may be repeated
  --generate COUNT    write COUNT generated catalog lines to standard output and exit
  --seed N            seed for --generate (default 1)

  --crawl             fill the index from the BitTorrent DHT until stopped (Ctrl-C): torrents'
                      names, sizes, file counts and info-hashes, never their content
  --crawl-listen HOST:PORT   the crawl's UDP (DHT) and TCP (peer) port (default 0.0.0.0:6881)
  --dht-bootstrap HOST:PORT[,HOST:PORT...]   nodes to join the DHT through (default: the
                      DHT's public routers)
  --dht-rate N        sample requests sent a second, at most (default 20)
  --crawl-fetches N   metadata fetches at once, at most (default 32)
  --dht-loopback-swarm  for a swarm on one host: lift the per-address protections that nodes
                      sharing 127.0.0.1 would trip; only with loopback bootstrap addresses

A database that is empty after the imports is filled with the built-in sample catalog, unless
it is crawled into.
Catalog files are UTF-8 text, one entry a line, five tab-separated fields:
  title, size in bytes, date (YYYY-MM-DD), file count,
  info-hash (40 hex digits, or 64 for a v2-only torrent)
Empty lines and lines starting with # are skipped. Titles longer than 1024 bytes are cut.
)";

int Usage(const std::string& problem) {
    std::cerr << "tovikbt-index: " << problem << "\n\n" << kUsage;
    return 2;
}

void Report(const std::string& source, const tovik::service::ImportReport& r) {
    std::cerr << "tovikbt-index: " << source << ": " << r.added << " added, " << r.updated
              << " updated";
    if (r.cut > 0) {
        std::cerr << ", " << r.cut << " titles cut to " << tovik::service::kMaxTitleBytes
                  << " bytes";
    }
    if (r.rejected > 0) {
        std::cerr << ", " << r.rejected << " skipped:";
    }
    std::cerr << '\n';
    for (const auto& error : r.errors) {
        std::cerr << "  " << error << '\n';
    }
    if (r.rejected > static_cast<std::int64_t>(r.errors.size())) {
        std::cerr << "  ... and " << r.rejected - static_cast<std::int64_t>(r.errors.size())
                  << " more\n";
    }
}

// Every open connection takes a descriptor: the soft limit goes as far as the hard one allows
// (the usual 1,024 is soon reached by idle clients), and connections stay below it with room
// for the database and the listener.
tovik::service::ServerOptions ServerOptionsForThisProcess() {
    tovik::service::ServerOptions options;
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0) {
        return options;
    }
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 65536);
        if (setrlimit(RLIMIT_NOFILE, &files) != 0) {
            getrlimit(RLIMIT_NOFILE, &files);
        }
    }
    const auto limit = static_cast<std::size_t>(files.rlim_cur);
    const auto usable = limit > 128 ? limit - 64 : limit / 2;
    options.maxConnections = std::min(options.maxConnections, usable);
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    std::string listen = "127.0.0.1:18089";
    std::string db;
    std::vector<std::string> imports;
    bool listenGiven = false;
    std::vector<std::string> replicas;
    std::optional<long long> generate;
    unsigned long long seed = 1;
    bool crawl = false;
    tovik::service::CrawlOptions crawlOptions;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) {
                return std::nullopt;
            }
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--listen" && (v = value())) {
            listen = *v;
            listenGiven = true;
        } else if (arg == "--crawl") {
            crawl = true;
        } else if (arg == "--crawl-listen" && (v = value())) {
            crawlOptions.listen = *v;
        } else if (arg == "--dht-bootstrap" && (v = value())) {
            crawlOptions.bootstrap = *v;
        } else if (arg == "--dht-loopback-swarm") {
            crawlOptions.loopbackSwarm = true;
        } else if ((arg == "--dht-rate" || arg == "--crawl-fetches") && (v = value())) {
            int n = 0;
            try {
                std::size_t used = 0;
                n = std::stoi(*v, &used);
                if (used != v->size() || n < 1) {
                    return Usage(arg + " wants a whole number from 1, got " + *v);
                }
            } catch (const std::exception&) {
                return Usage(arg + " wants a whole number from 1, got " + *v);
            }
            (arg == "--dht-rate" ? crawlOptions.queriesPerSecond : crawlOptions.maxFetches) = n;
        } else if (arg == "--db" && (v = value())) {
            db = *v;
        } else if (arg == "--db-replica" && (v = value())) {
            replicas.push_back(*v);
        } else if (arg == "--import" && (v = value())) {
            imports.push_back(*v);
        } else if ((arg == "--generate" || arg == "--seed") && (v = value())) {
            try {
                std::size_t used = 0;
                const auto n = std::stoull(*v, &used);
                if (used != v->size()) {
                    return Usage("not a number: " + *v);
                }
                if (arg == "--seed") {
                    seed = n;
                } else {
                    generate = static_cast<long long>(n);
                }
            } catch (const std::exception&) {
                return Usage("not a number: " + *v);
            }
        } else {
            return Usage("unknown or incomplete option: " + arg);
        }
    }

    if (generate) {
        tovik::service::GenerateCatalog(std::cout, *generate, seed);
        return std::cout.flush() ? 0 : 1;
    }

    const auto colon = listen.rfind(':');
    int port = -1;
    try {
        port = colon == std::string::npos ? -1 : std::stoi(listen.substr(colon + 1));
    } catch (const std::exception&) {
    }
    if (colon == std::string::npos || colon == 0 || port < 0 || port > 65535) {
        return Usage("--listen wants HOST:PORT, got " + listen);
    }
    const std::string host = listen.substr(0, colon);
    if (!replicas.empty() && !tovik::service::IsPostgresAddress(db)) {
        return Usage("--db-replica wants --db to be a postgresql:// address");
    }
    for (const auto& replica : replicas) {
        if (!tovik::service::IsPostgresAddress(replica)) {
            return Usage("--db-replica wants a postgresql:// address, got " + replica);
        }
    }
    if (crawl) {
        if (const auto problem = tovik::service::CheckCrawlOptions(crawlOptions)) {
            return Usage(*problem);
        }
    }
    const bool serve = !crawl || listenGiven;

    try {
        tovik::service::Index index(db, replicas);
        for (const auto& path : imports) {
            std::error_code ec;
            const bool folder = std::filesystem::is_directory(path, ec);
            if (folder || (tovik::service::IsTorrentPath(path) &&
                           std::filesystem::is_regular_file(path, ec))) {
                const auto report = tovik::service::ImportTorrents(index, path);
                if (folder && report.added + report.updated + report.rejected == 0) {
                    std::cerr << "tovikbt-index: " << path << ": no .torrent files there\n";
                } else {
                    Report(path, report);
                }
                continue;
            }
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                std::cerr << "tovikbt-index: cannot read " << path << ": " << std::strerror(errno)
                          << '\n';
                return 1;
            }
            Report(path, index.Import(in));
        }
        bool sampleImported = false;
        if (!crawl && index.Stats().entries == 0) {
            sampleImported = true;
            Report("sample catalog", index.Import(tovik::service::SampleCatalog()));
        }
        const auto importedAt = std::chrono::system_clock::now();
        const bool imported = !imports.empty() || sampleImported;

        // Signals are taken by sigwait below, so every thread started from here blocks them.
        sigset_t signals;
        sigemptyset(&signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        sigaddset(&signals, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);
        signal(SIGPIPE, SIG_IGN);

        std::optional<tovik::service::Crawler> crawler;
        if (crawl) {
            crawler.emplace(index, crawlOptions);
            if (const auto problem = crawler->Start()) {
                std::cerr << "tovikbt-index: " << *problem << '\n';
                return 1;
            }
            std::cerr << "tovikbt-index: crawling the DHT from port " << crawler->ListenPort()
                      << " (UDP and TCP)\n";
        }
        std::optional<tovik::service::Server> server;
        if (serve) {
            server.emplace(index, ServerOptionsForThisProcess());
            if (imported) {
                server->NoteImport(importedAt);
            }
            if (crawler) {
                server->SetStartPageNote(
                    [&crawler] { return tovik::service::CrawlStatusHtml(crawler->Stats()); });
            }
            const auto bound = server->Start(host, port);
            if (!bound) {
                std::cerr << "tovikbt-index: cannot listen on " << listen << '\n';
                return 1;
            }
            const auto stats = index.Stats();
            std::cerr << "tovikbt-index: " << stats.entries << " entries, serving on http://"
                      << host << ':' << *bound << "/\n";
        }
        // Waits for a signal; while crawling, says how it goes every 10 seconds.
        while (true) {
            if (!crawler) {
                int received = 0;
                sigwait(&signals, &received);
                break;
            }
            const timespec every{10, 0};
            if (sigtimedwait(&signals, nullptr, &every) >= 0) {
                break;
            }
            std::cerr << "tovikbt-index: " << tovik::service::FormatCrawlStatus(crawler->Stats())
                      << '\n';
        }
        std::cerr << "tovikbt-index: stopping\n";
        if (server) {
            server->Stop();
        }
        if (crawler) {
            crawler->Stop();
            std::cerr << "tovikbt-index: " << tovik::service::FormatCrawlStatus(crawler->Stats())
                      << ", " << index.Stats().entries << " entries\n";
        }
    } catch (const std::exception& e) {
        std::cerr << "tovikbt-index: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
