// The crawl runs on one thread that owns every queue; libtorrent's network thread talks to it
// only through alerts. Each fetch is a torrent added by info-hash in upload mode with nothing to
// download, over a disk layer that stores nothing, and removed as soon as its metadata arrives or
// its time is up.
#include "service/crawler.h"

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/address.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/disabled_disk_io.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "service/torrent.h"

namespace tovik::service {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kBootstrapAgain = std::chrono::seconds(5);

struct HostPort {
    std::string host;
    int port = -1;
};

// "HOST:PORT" or "[V6]:PORT".
std::optional<HostPort> ParseHostPort(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == text.size() ||
        colon + 6 < text.size()) {
        return std::nullopt;
    }
    int port = 0;
    for (const char c : text.substr(colon + 1)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + (c - '0');
    }
    if (port > 65535) {
        return std::nullopt;
    }
    std::string host(text.substr(0, colon));
    if (host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) {
        return std::nullopt;
    }
    return HostPort{host, port};
}

std::vector<std::string_view> SplitList(std::string_view list) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= list.size()) {
        auto end = list.find(',', start);
        if (end == std::string_view::npos) {
            end = list.size();
        }
        if (end > start) {
            parts.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

// Only address literals count: a name could resolve anywhere.
bool IsLoopbackLiteral(const std::string& host) {
    lt::error_code ec;
    const auto address = lt::make_address(host, ec);
    return !ec && address.is_loopback();
}

// The v1 info-hash of a fetch's torrent; nullopt once libtorrent has let go of the torrent.
std::optional<lt::sha1_hash> FetchKey(const lt::torrent_handle& handle) {
    try {
        return handle.info_hashes().v1;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Removing a torrent that libtorrent has already let go of is no fault here.
void Remove(lt::session& session, const lt::torrent_handle& handle) {
    try {
        session.remove_torrent(handle);
    } catch (const std::exception&) {
    }
}

lt::sha1_hash RandomTarget(std::mt19937_64& random) {
    lt::sha1_hash target;
    for (auto& byte : target) {
        byte = static_cast<char>(random() & 0xFF);
    }
    return target;
}

}  // namespace

std::string FormatCrawlStatus(const CrawlStats& s) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", s.fetchedPerMinute);
    return "dht: " + std::to_string(s.nodes) + " nodes, " + std::to_string(s.sampled) +
           " hashes sampled, " + std::to_string(s.fetched) + " fetched, " +
           std::to_string(s.refused) + " refused, " + std::to_string(s.failed) + " failed, " +
           rate + "/min";
}

std::string CrawlStatusHtml(const CrawlStats& s) {
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.1f", s.fetchedPerMinute);
    auto figure = [](std::int64_t n) { return "<b>" + std::to_string(n) + "</b>"; };
    return "<p class=\"stats\">DHT 爬取中：已知节点 " + figure(s.nodes) + " 个，采样到 " +
           figure(s.sampled) + " 个 info-hash，取得元数据 " + figure(s.fetched) + " 个，拒收 " +
           figure(s.refused) + " 个，失败 " + figure(s.failed) + " 个，每分钟 <b>" + rate +
           "</b> 个。<br>\n<small>Crawling the DHT: " + std::to_string(s.nodes) + " nodes known, " +
           std::to_string(s.sampled) + " info-hashes sampled, " + std::to_string(s.fetched) +
           " metadata fetched, " + std::to_string(s.refused) + " refused, " +
           std::to_string(s.failed) + " failed, " + rate + " a minute.</small></p>\n";
}

std::optional<std::string> CheckCrawlOptions(const CrawlOptions& options) {
    if (!ParseHostPort(options.listen)) {
        return "--crawl-listen wants HOST:PORT, got " + options.listen;
    }
    const auto nodes = SplitList(options.bootstrap);
    if (nodes.empty()) {
        return std::string("--dht-bootstrap names no node");
    }
    for (const auto node : nodes) {
        const auto parsed = ParseHostPort(node);
        if (!parsed || parsed->port == 0) {
            return "--dht-bootstrap wants HOST:PORT[,HOST:PORT...], got " + std::string(node);
        }
        if (options.loopbackSwarm && !IsLoopbackLiteral(parsed->host)) {
            return "--dht-loopback-swarm takes only loopback bootstrap addresses, got " +
                   std::string(node);
        }
    }
    if (options.queriesPerSecond < 1 || options.maxFetches < 1 ||
        options.fetchTimeout.count() < 1 || options.maxQueued < 1 || options.maxNodes < 1 ||
        options.maxSeen < 1 || options.batchSize < 1) {
        return std::string("the crawl's limits must be at least 1");
    }
    return std::nullopt;
}

lt::settings_pack CrawlSettings(const CrawlOptions& options) {
    using S = lt::settings_pack;
    S s;
    s.set_str(S::listen_interfaces, options.listen);
    // The port asked for, or a failure: never another port behind the user's back.
    s.set_bool(S::listen_system_port_fallback, false);
    s.set_int(S::max_retry_port_bind, 0);
    s.set_bool(S::enable_dht, true);
    s.set_str(S::dht_bootstrap_nodes, options.bootstrap);
    s.set_bool(S::enable_lsd, false);
    s.set_bool(S::enable_upnp, false);
    s.set_bool(S::enable_natpmp, false);
    s.set_int(S::max_metadata_size, kMaxMetadataBytes);
    s.set_int(S::connections_limit, std::max(200, options.maxFetches * 8));
    // A fetch lasts a minute at most: a peer whose connection failed is tried again within it.
    s.set_int(S::min_reconnect_time, 5);
    s.set_int(S::alert_queue_size, 20'000);
    s.set_int(S::alert_mask, static_cast<int>(static_cast<std::uint32_t>(
                                 lt::alert_category::dht | lt::alert_category::dht_operation |
                                 lt::alert_category::status | lt::alert_category::error)));
    if (options.loopbackSwarm) {
        // Every node of such a swarm shares one address.
        s.set_bool(S::dht_restrict_routing_ips, false);
        s.set_bool(S::dht_restrict_search_ips, false);
        s.set_bool(S::dht_enforce_node_id, false);
        s.set_bool(S::dht_prefer_verified_node_ids, false);
        s.set_int(S::dht_block_ratelimit, 1'000'000);
        s.set_bool(S::allow_multiple_connections_per_ip, true);
    }
    return s;
}

struct Crawler::Run {
    explicit Run(lt::session_params params) : session(std::move(params)) {}
    lt::session session;
};

Crawler::Crawler(Index& index, CrawlOptions options) : index_(index), options_(std::move(options)) {
    if (const auto problem = CheckCrawlOptions(options_)) {
        throw std::invalid_argument(*problem);
    }
}

Crawler::~Crawler() {
    Stop();
}

std::optional<std::string> Crawler::Start() {
    if (run_) {
        return std::nullopt;
    }
    // Waits for the peer port and the DHT's UDP port (the same number) before the crawl begins,
    // so that a port in use is reported rather than a crawl that never finds a node. Asked for
    // any port, one found taken for UDP after TCP had it is tried again with another.
    const bool anyPort = options_.listen.ends_with(":0");
    std::optional<std::string> failure;
    for (int attempt = 0; attempt < (anyPort ? 3 : 1); ++attempt) {
        lt::session_params params(CrawlSettings(options_));
        params.disk_io_constructor = lt::disabled_disk_io_constructor;
        run_ = std::make_unique<Run>(std::move(params));
        failure.reset();
        int tcpPort = 0;
        bool udp = false;  // the UDP socket, which uTP and the DHT share
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (!(tcpPort != 0 && udp) && !failure && Clock::now() < deadline) {
            run_->session.wait_for_alert(std::chrono::milliseconds(200));
            std::vector<lt::alert*> alerts;
            run_->session.pop_alerts(&alerts);
            for (const lt::alert* a : alerts) {
                if (const auto* ok = lt::alert_cast<lt::listen_succeeded_alert>(a)) {
                    if (ok->socket_type == lt::socket_type_t::tcp) {
                        tcpPort = ok->port;
                    } else if (ok->socket_type == lt::socket_type_t::utp) {
                        udp = true;
                    }
                } else if (const auto* bad = lt::alert_cast<lt::listen_failed_alert>(a)) {
                    failure = "cannot listen on " + options_.listen + ": " + bad->error.message();
                }
            }
        }
        if (!failure && !(tcpPort != 0 && udp)) {
            failure = "cannot listen on " + options_.listen;
        }
        if (!failure) {
            std::lock_guard lock(statsMutex_);
            listenPort_ = tcpPort;
            break;
        }
        run_.reset();
    }
    if (failure) {
        return failure;
    }
    thread_ = std::jthread([this](std::stop_token stop) { Loop(stop); });
    return std::nullopt;
}

void Crawler::Stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
    run_.reset();
}

CrawlStats Crawler::Stats() const {
    std::lock_guard lock(statsMutex_);
    return stats_;
}

int Crawler::ListenPort() const {
    std::lock_guard lock(statsMutex_);
    return listenPort_;
}

lt::settings_pack Crawler::SessionSettings() const {
    return run_ ? run_->session.get_settings() : lt::settings_pack();
}

void Crawler::Loop(std::stop_token stop) {
    lt::session& session = run_->session;
    std::mt19937_64 random{std::random_device{}()};
    const auto started = Clock::now();

    // Nodes to sample: when each is due, and how many queries in a row went unanswered.
    struct Node {
        Clock::time_point due;
        int misses = 0;
    };
    std::map<lt::udp::endpoint, Node> nodes;
    auto addNode = [&](const lt::udp::endpoint& endpoint, Clock::time_point due) {
        if (nodes.size() < options_.maxNodes && endpoint.port() != 0) {
            nodes.try_emplace(endpoint, Node{due, 0});
        }
    };

    // Hashes met so far, remembered up to maxSeen (oldest forgotten first).
    std::unordered_set<lt::sha1_hash> seen;
    std::deque<lt::sha1_hash> seenOrder;
    // Hashes from samples and announces name torrents that someone has; a get_peers query may
    // be any lookup (nodes look up random targets to fill their tables), so its hashes wait
    // until the others are served and take at most half of the fetches.
    std::deque<lt::sha1_hash> queue;
    std::deque<lt::sha1_hash> maybeQueue;
    // Hashes whose metadata arrived lately: a copy may still wait in a queue (a torrent with two
    // hashes, or one learned from a lookup and then from a sample).
    std::unordered_set<lt::sha1_hash> finished;
    std::deque<lt::sha1_hash> finishedOrder;
    CrawlStats counts;
    auto remember = [&](const lt::sha1_hash& hash) {
        if (hash.is_all_zeros() || !seen.insert(hash).second) {
            return false;
        }
        seenOrder.push_back(hash);
        if (seenOrder.size() > options_.maxSeen) {
            seen.erase(seenOrder.front());
            seenOrder.pop_front();
        }
        return true;
    };
    std::unordered_set<lt::sha1_hash> maybeQueued;  // what of maybeQueue is still to be fetched
    auto learn = [&](const lt::sha1_hash& hash, bool surely) {
        if (!remember(hash)) {
            // Seen in a lookup first, now known to be a torrent: it moves up.
            if (surely && maybeQueued.erase(hash) > 0 && !finished.contains(hash)) {
                queue.push_back(hash);
                ++counts.sampled;
            }
            return;
        }
        // Lookup targets are counted once they are known to be torrents.
        counts.sampled += surely ? 1 : 0;
        if (queue.size() + maybeQueue.size() >= options_.maxQueued) {
            if (!surely || maybeQueue.empty()) {
                ++counts.dropped;
                return;
            }
            maybeQueued.erase(maybeQueue.front());
            maybeQueue.pop_front();
            ++counts.dropped;
        }
        if (surely) {
            queue.push_back(hash);
        } else {
            maybeQueue.push_back(hash);
            maybeQueued.insert(hash);
        }
    };

    struct Fetch {
        lt::torrent_handle handle;
        Clock::time_point deadline;
        Clock::time_point lookup;  // when to look for its peers again
        bool surely = true;        // from the first queue
        bool refused = false;      // a peer offered metadata that was refused
    };
    std::size_t maybeFetches = 0;
    std::unordered_map<lt::sha1_hash, Fetch> fetches;
    auto finish = [&](std::unordered_map<lt::sha1_hash, Fetch>::iterator it) {
        Remove(session, it->second.handle);
        maybeFetches -= it->second.surely ? 0 : 1;
        return fetches.erase(it);
    };
    auto refuse = [&](const lt::torrent_handle& handle) {
        const auto key = FetchKey(handle);
        const auto it = key ? fetches.find(*key) : fetches.end();
        if (it != fetches.end()) {
            it->second.refused = true;
        }
    };

    std::vector<Entry> batch;
    Clock::time_point batchStarted{};
    auto store = [&] {
        if (batch.empty()) {
            return;
        }
        std::size_t next = 0;
        try {
            index_.ImportEntries([&](Entry& entry, ImportReport&) {
                if (next == batch.size()) {
                    return false;
                }
                entry = std::move(batch[next++]);
                return true;
            });
        } catch (const std::exception& e) {
            std::cerr << "tovikbt-index: crawl: cannot store " << batch.size()
                      << " entries: " << e.what() << '\n';
        }
        batch.clear();
    };

    // Metadata that libtorrent has checked against the hash it was fetched by. A torrent with a
    // v2 hash is also announced under that hash cut to 20 bytes, and fetched by it as any other
    // (libtorrent takes either); its two fetches end together, as one torrent.
    auto received = [&](const std::shared_ptr<const lt::torrent_info>& info) {
        if (!info || !info->is_valid()) {
            return;
        }
        const auto& hashes = info->info_hashes();
        // Both when it has both.
        const lt::sha1_hash cut = hashes.has_v2() ? hashes.get_best() : lt::sha1_hash();
        const lt::sha1_hash first = hashes.has_v1() ? hashes.v1 : cut;
        const std::array<lt::sha1_hash, 2> keys{first, first == cut ? lt::sha1_hash() : cut};
        bool ours = false;
        bool counted = false;  // among the sampled hashes
        for (const auto& key : keys) {
            if (key.is_all_zeros()) {
                continue;
            }
            remember(key);
            if (const auto it = fetches.find(key); it != fetches.end()) {
                counted = counted || it->second.surely;
                finish(it);
                ours = true;
            }
            if (finished.insert(key).second) {
                finishedOrder.push_back(key);
                if (finishedOrder.size() > options_.maxQueued) {
                    finished.erase(finishedOrder.front());
                    finishedOrder.pop_front();
                }
            }
        }
        if (!ours) {
            return;
        }
        counts.sampled += counted ? 0 : 1;  // a lookup's target, now known to be a torrent
        std::optional<Entry> entry;
        if (info->num_files() <= kMaxCrawledFiles) {
            entry = EntryOfTorrent(*info, {});
        }
        if (entry) {
            entry->date = TodayUtc();
            if (batch.empty()) {
                batchStarted = Clock::now();
            }
            batch.push_back(std::move(*entry));
            ++counts.fetched;
        } else {
            ++counts.refused;
        }
    };
    // A copy of its own: the torrent's object stays libtorrent's, which may let go of it at any
    // time on its own threads.
    auto metadataOf =
        [](const lt::torrent_handle& handle) -> std::shared_ptr<const lt::torrent_info> {
        try {
            return handle.torrent_file_with_hashes();
        } catch (const std::exception&) {
            return nullptr;
        }
    };

    lt::sha1_hash nodeId;
    bool haveNodeId = false;
    double tokens = 0;
    auto lastTick = Clock::now();
    auto nextStats = lastTick;
    auto nextLiveNodes = lastTick;
    auto nextBootstrap = lastTick + kBootstrapAgain;
    // A node that asks for no pause is still not asked more often than this.
    constexpr auto kMinResample = std::chrono::seconds(5);
    constexpr auto kMaxResample = std::chrono::hours(6);
    constexpr auto kRetry = std::chrono::seconds(30);
    constexpr int kMaxMisses = 3;
    constexpr auto kLookupAgain = std::chrono::seconds(10);

    std::vector<lt::alert*> alerts;
    while (!stop.stop_requested()) {
        session.wait_for_alert(std::chrono::milliseconds(100));
        session.pop_alerts(&alerts);
        const auto now = Clock::now();
        for (const lt::alert* a : alerts) {
            if (const auto* sample = lt::alert_cast<lt::dht_sample_infohashes_alert>(a)) {
                for (const auto& hash : sample->samples()) {
                    learn(hash, true);
                }
                for (const auto& [id, endpoint] : sample->nodes()) {
                    addNode(endpoint, now);
                }
                const auto it = nodes.find(sample->endpoint);
                if (it != nodes.end()) {
                    const auto wait = std::clamp<Clock::duration>(
                        std::chrono::duration_cast<Clock::duration>(sample->interval), kMinResample,
                        kMaxResample);
                    it->second = Node{now + wait, 0};
                }
            } else if (const auto* getPeers = lt::alert_cast<lt::dht_get_peers_alert>(a)) {
                learn(getPeers->info_hash, false);
            } else if (const auto* announce = lt::alert_cast<lt::dht_announce_alert>(a)) {
                learn(announce->info_hash, true);
            } else if (const auto* live = lt::alert_cast<lt::dht_live_nodes_alert>(a)) {
                for (const auto& [id, endpoint] : live->nodes()) {
                    addNode(endpoint, now);
                }
            } else if (const auto* dhtStats = lt::alert_cast<lt::dht_stats_alert>(a)) {
                std::int64_t known = 0;
                for (const auto& bucket : dhtStats->routing_table) {
                    known += bucket.num_nodes;
                }
                counts.nodes = known;
                nodeId = dhtStats->nid;
                haveNodeId = true;
            } else if (const auto* got = lt::alert_cast<lt::metadata_received_alert>(a)) {
                received(metadataOf(got->handle));
            } else if (const auto* conflict = lt::alert_cast<lt::torrent_conflict_alert>(a)) {
                // Both hashes of one torrent were being fetched, and one of them got it.
                received(conflict->metadata);
            } else if (const auto* bad = lt::alert_cast<lt::metadata_failed_alert>(a)) {
                refuse(bad->handle);
            }
        }

        if (now >= nextStats) {
            session.post_dht_stats();
            nextStats = now + std::chrono::seconds(1);
        }
        // A table still empty asks its bootstrap nodes again: a first answer lost (a busy node,
        // a router away a moment) would otherwise leave the crawl with no one to ask, for good.
        if (counts.nodes == 0 && now >= nextBootstrap) {
            for (const auto node : SplitList(options_.bootstrap)) {
                if (const auto parsed = ParseHostPort(node)) {
                    session.add_dht_node({parsed->host, parsed->port});
                }
            }
            nextBootstrap = now + kBootstrapAgain;
        }
        if (haveNodeId && now >= nextLiveNodes) {
            session.dht_live_nodes(nodeId);
            nextLiveNodes = now + std::chrono::seconds(5);
        }

        // Sample requests, at most queriesPerSecond of them, to the nodes that are due.
        const double rate = options_.queriesPerSecond;
        tokens =
            std::min(rate, tokens + rate * std::chrono::duration<double>(now - lastTick).count());
        lastTick = now;
        for (auto it = nodes.begin(); it != nodes.end() && tokens >= 1;) {
            Node& node = it->second;
            if (node.due > now) {
                ++it;
                continue;
            }
            if (node.misses >= kMaxMisses) {
                it = nodes.erase(it);
                continue;
            }
            session.dht_sample_infohashes(it->first, RandomTarget(random));
            ++node.misses;  // until its answer comes
            node.due = now + kRetry;
            tokens -= 1;
            ++it;
        }

        // Fetches: the ones out of time end, new ones start.
        for (auto it = fetches.begin(); it != fetches.end();) {
            if (it->second.deadline <= now) {
                ++(it->second.refused ? counts.refused : counts.failed);
                it = finish(it);
            } else if (it->second.lookup <= now) {
                // libtorrent looks a torrent's peers up on its own schedule, one torrent every
                // few seconds at best; a fetch cannot wait that long.
                try {
                    it->second.handle.force_dht_announce();
                } catch (const std::exception&) {
                }
                it->second.lookup = now + kLookupAgain;
                ++it;
            } else {
                ++it;
            }
        }
        const auto maxFetches = static_cast<std::size_t>(options_.maxFetches);
        while (fetches.size() < maxFetches &&
               (!queue.empty() || (!maybeQueue.empty() && maybeFetches < (maxFetches + 1) / 2))) {
            const bool surely = !queue.empty();
            auto& from = surely ? queue : maybeQueue;
            const auto hash = from.front();
            from.pop_front();
            const bool movedUp = !surely && maybeQueued.erase(hash) == 0;
            if (movedUp || finished.contains(hash)) {
                continue;
            }
            lt::add_torrent_params params;
            params.info_hashes = lt::info_hash_t(hash);
            params.save_path = std::filesystem::temp_directory_path().string();
            // Nothing to download: metadata comes over the extension protocol alone.
            params.flags |=
                lt::torrent_flags::upload_mode | lt::torrent_flags::default_dont_download;
            params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
            lt::error_code ec;
            auto handle = session.add_torrent(std::move(params), ec);
            if (ec) {
                ++counts.failed;
                continue;
            }
            fetches.emplace(hash,
                            Fetch{std::move(handle), now + options_.fetchTimeout, now, surely});
            maybeFetches += surely ? 0 : 1;
        }

        if (!batch.empty() &&
            (batch.size() >= options_.batchSize || now - batchStarted >= options_.batchDelay)) {
            store();
        }

        counts.fetching = static_cast<std::int64_t>(fetches.size());
        counts.queued = static_cast<std::int64_t>(queue.size() + maybeQueue.size());
        const double minutes = std::chrono::duration<double>(now - started).count() / 60;
        counts.fetchedPerMinute = minutes > 0 ? static_cast<double>(counts.fetched) / minutes : 0;
        std::lock_guard lock(statsMutex_);
        stats_ = counts;
    }
    store();
    for (auto& [hash, fetch] : fetches) {
        Remove(session, fetch.handle);
    }
}

}  // namespace tovik::service
