// Fills the index from the BitTorrent DHT: a libtorrent session that learns info-hashes from the
// nodes it meets (BEP 51 samples, and the get_peers/announce_peer queries it answers), fetches
// each new torrent's metadata from its peers (BEP 9) and adds what it describes to the index in
// batches. No piece of any torrent's content is requested or stored.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "service/index.h"

namespace libtorrent {
struct settings_pack;
}

namespace tovik::service {

// The DHT's well-known public routers, the default way in.
inline constexpr std::string_view kDefaultDhtRouters =
    "router.bittorrent.com:6881,router.utorrent.com:6881,dht.transmissionbt.com:6881,"
    "dht.libtorrent.org:25401";

// Metadata larger than this is refused; it also bounds what a fetch can make us hold.
inline constexpr int kMaxMetadataBytes = 4 << 20;
// Torrents with more files than this are refused.
inline constexpr std::int64_t kMaxCrawledFiles = 100'000;

struct CrawlOptions {
    std::string listen = "0.0.0.0:6881";        // HOST:PORT of the DHT (UDP) and peer (TCP) port
    std::string bootstrap{kDefaultDhtRouters};  // HOST:PORT[,HOST:PORT...]
    int queriesPerSecond = 20;                  // sample requests sent, at most
    int maxFetches = 32;                        // metadata fetches at once
    std::chrono::seconds fetchTimeout{60};
    // Relaxes the per-IP protections a swarm whose nodes share one address would trip; refused
    // unless every bootstrap address is loopback.
    bool loopbackSwarm = false;

    // Bounds that keep memory flat however fast hashes arrive.
    std::size_t maxQueued = 10'000;  // hashes waiting for a fetch; more are dropped
    std::size_t maxNodes = 10'000;   // nodes kept for sampling
    std::size_t maxSeen = 250'000;   // hashes remembered as done, oldest forgotten first
    std::size_t batchSize = 200;     // entries per import, at most
    std::chrono::milliseconds batchDelay{2000};  // an entry waits this long for its batch, at most
};

struct CrawlStats {
    std::int64_t nodes = 0;  // in the DHT routing table
    // Distinct info-hashes learned from samples and announces, and those of the lookups seen
    // that turned out to be torrents.
    std::int64_t sampled = 0;
    std::int64_t fetched = 0;   // metadata received and stored
    std::int64_t refused = 0;   // metadata that failed its hash, was too large or was no torrent
    std::int64_t failed = 0;    // fetches that timed out
    std::int64_t dropped = 0;   // hashes not fetched because the queue was full
    std::int64_t fetching = 0;  // fetches under way
    std::int64_t queued = 0;    // hashes waiting for a fetch
    double fetchedPerMinute = 0;
};

// "dht: 312 nodes, 5210 hashes sampled, 1024 fetched, 3 refused, 77 failed, 61.2/min"
std::string FormatCrawlStatus(const CrawlStats& stats);

// The same figures as a paragraph of the start page.
std::string CrawlStatusHtml(const CrawlStats& stats);

// Checks the options; a reason when they cannot be used (a bad address, a loopback swarm with a
// bootstrap node off loopback, limits below 1).
std::optional<std::string> CheckCrawlOptions(const CrawlOptions& options);

// The session settings the crawler runs with.
libtorrent::settings_pack CrawlSettings(const CrawlOptions& options);

class Crawler {
  public:
    // Throws std::invalid_argument when CheckCrawlOptions finds fault with the options.
    Crawler(Index& index, CrawlOptions options);
    ~Crawler();  // stops the crawl
    Crawler(const Crawler&) = delete;
    Crawler& operator=(const Crawler&) = delete;

    // Starts the session, waits until it listens, and crawls on a thread of its own. The reason
    // when it cannot listen.
    std::optional<std::string> Start();
    // Ends the crawl, stores what was fetched and closes the session. Idempotent.
    void Stop();

    CrawlStats Stats() const;
    // The port the session listens on, once it does; 0 before.
    int ListenPort() const;
    // The settings of the running session, for checks that it stays where it was told to; from
    // the thread that starts and stops the crawl.
    libtorrent::settings_pack SessionSettings() const;

  private:
    struct Run;
    void Loop(std::stop_token stop);

    Index& index_;
    const CrawlOptions options_;
    std::unique_ptr<Run> run_;
    mutable std::mutex statsMutex_;
    CrawlStats stats_;
    int listenPort_ = 0;
    std::jthread thread_;
};

}  // namespace tovik::service
