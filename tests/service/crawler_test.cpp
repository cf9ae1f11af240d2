// The crawler against a swarm of libtorrent sessions on 127.0.0.1: the swarm seeds generated
// torrents and announces them on its DHT, the crawler joins through one node and must find them
// and store exactly what they describe. Hostile peers serve metadata that does not match its
// hash, or too much of it. Every session here is checked to stay on loopback.
#include <gtest/gtest.h>
#include <httplib.h>
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/disabled_disk_io.hpp>
#include <libtorrent/hasher.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_info.hpp>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "postgres_fixture.h"
#include "service/crawler.h"
#include "service/index.h"
#include "service/server.h"
#include "service/torrent.h"

namespace tovik::service {
namespace {

using Clock = std::chrono::steady_clock;
using S = lt::settings_pack;

// Polls a condition until it holds or the deadline passes; true when it held.
template <typename Predicate>
bool PollUntil(Clock::time_point deadline, Predicate done) {
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

bool IsLoopbackHostPort(const std::string& item) {
    return item.starts_with("127.0.0.1:") || item.starts_with("[::1]:");
}

std::vector<std::string> SplitList(const std::string& list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start < list.size()) {
        auto end = list.find(',', start);
        if (end == std::string::npos) {
            end = list.size();
        }
        if (end > start) {
            items.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return items;
}

// Nothing of a session with these settings can leave 127.0.0.1.
void ExpectLoopbackOnly(const lt::settings_pack& s) {
    const auto interfaces = SplitList(s.get_str(S::listen_interfaces));
    ASSERT_FALSE(interfaces.empty());
    for (const auto& item : interfaces) {
        EXPECT_TRUE(IsLoopbackHostPort(item)) << item;
    }
    for (const auto& item : SplitList(s.get_str(S::dht_bootstrap_nodes))) {
        EXPECT_TRUE(IsLoopbackHostPort(item)) << item;
    }
    EXPECT_FALSE(s.get_bool(S::enable_lsd));
    EXPECT_FALSE(s.get_bool(S::enable_upnp));
    EXPECT_FALSE(s.get_bool(S::enable_natpmp));
}

// A swarm node: DHT on, the restrictions a one-address swarm trips off, samples recomputed on
// every request (a node that holds more than one sample's worth would otherwise show the same
// ones for hours).
lt::settings_pack SwarmSettings(const std::string& bootstrap) {
    S s;
    s.set_str(S::listen_interfaces, "127.0.0.1:0");
    s.set_bool(S::enable_dht, true);
    s.set_str(S::dht_bootstrap_nodes, bootstrap);
    s.set_bool(S::enable_lsd, false);
    s.set_bool(S::enable_upnp, false);
    s.set_bool(S::enable_natpmp, false);
    s.set_bool(S::dht_restrict_routing_ips, false);
    s.set_bool(S::dht_restrict_search_ips, false);
    s.set_bool(S::dht_enforce_node_id, false);
    s.set_bool(S::dht_prefer_verified_node_ids, false);
    s.set_int(S::dht_block_ratelimit, 1'000'000);
    s.set_int(S::dht_sample_infohashes_interval, 0);
    s.set_bool(S::allow_multiple_connections_per_ip, true);
    s.set_int(S::alert_mask, static_cast<int>(static_cast<std::uint32_t>(
                                 lt::alert_category::status | lt::alert_category::error)));
    return s;
}

// The port a session listens on once both its TCP and its UDP (DHT) sockets are up; 0 when one
// of them could not be opened.
int ListeningPort(lt::session& session) {
    int tcpPort = 0;
    bool udp = false;  // the UDP socket, which uTP and the DHT share
    bool failed = false;
    PollUntil(Clock::now() + std::chrono::seconds(20), [&] {
        session.wait_for_alert(std::chrono::milliseconds(100));
        std::vector<lt::alert*> alerts;
        session.pop_alerts(&alerts);
        for (const lt::alert* a : alerts) {
            if (const auto* ok = lt::alert_cast<lt::listen_succeeded_alert>(a)) {
                tcpPort = ok->socket_type == lt::socket_type_t::tcp ? ok->port : tcpPort;
                udp = udp || ok->socket_type == lt::socket_type_t::utp;
            }
            failed = failed || lt::alert_cast<lt::listen_failed_alert>(a) != nullptr;
        }
        return failed || (tcpPort != 0 && udp);
    });
    return !failed && udp ? tcpPort : 0;
}

class SwarmNode {
  public:
    explicit SwarmNode(const std::string& bootstrap) {
        const auto settings = SwarmSettings(bootstrap);
        ExpectLoopbackOnly(settings);
        // A port that TCP got may be taken for UDP, by another test's socket: then another.
        for (int attempt = 0; attempt < 3 && port_ == 0; ++attempt) {
            lt::session_params params(settings);
            params.disk_io_constructor = lt::disabled_disk_io_constructor;
            session_ = std::make_unique<lt::session>(std::move(params));
            port_ = ListeningPort(*session_);
        }
        EXPECT_NE(port_, 0) << "a swarm node could not listen";
        ExpectLoopbackOnly(session_->get_settings());
    }

    int Port() const { return port_; }
    lt::session& Session() { return *session_; }

    // Seeds a torrent (nothing is on disk: no piece is ever asked for).
    void Seed(std::shared_ptr<const lt::torrent_info> info) {
        lt::add_torrent_params params;
        params.ti = std::const_pointer_cast<lt::torrent_info>(std::move(info));
        params.save_path = ".";
        params.flags |= lt::torrent_flags::seed_mode | lt::torrent_flags::upload_mode;
        params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::paused);
        handles_.push_back(session_->add_torrent(std::move(params)));
    }

    // libtorrent announces one torrent every dht_announce_interval / count seconds: too slow
    // for a test.
    void AnnounceAll() {
        for (auto& handle : handles_) {
            handle.force_dht_announce();
        }
    }

  private:
    std::unique_ptr<lt::session> session_;
    int port_ = 0;
    std::vector<lt::torrent_handle> handles_;
};

struct Expected {
    std::string name;
    std::string word;  // in the name, and in no other torrent's
    std::int64_t size = 0;
    std::int64_t files = 0;
    std::string hash;  // hex
};

std::string Hex(const char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

enum class Kind { V1, Hybrid, V2 };

// A torrent of the given files (path, size). Piece hashes are made up: the metadata is all
// anyone fetches.
std::shared_ptr<const lt::torrent_info> MakeTorrent(
    const std::vector<std::pair<std::string, std::int64_t>>& files, Kind kind) {
    lt::file_storage storage;
    for (const auto& [path, size] : files) {
        storage.add_file(path, size);
    }
    lt::create_torrent creator(storage, 16 * 1024,
                               kind == Kind::V1   ? lt::create_torrent::v1_only
                               : kind == Kind::V2 ? lt::create_torrent::v2_only
                                                  : lt::create_flags_t{});
    if (kind != Kind::V2) {
        for (const auto piece : creator.piece_range()) {
            creator.set_hash(piece, lt::hasher("piece", 5).final());
        }
    }
    if (kind != Kind::V1) {
        const auto& fs = creator.files();
        for (const auto file : fs.file_range()) {
            if (fs.pad_file_at(file) || fs.file_size(file) == 0) {
                continue;
            }
            const auto pieces = (fs.file_size(file) + 16 * 1024 - 1) / (16 * 1024);
            for (std::int64_t p = 0; p < pieces; ++p) {
                creator.set_hash2(file, lt::piece_index_t::diff_type(static_cast<int>(p)),
                                  lt::hasher256("block", 5).final());
            }
        }
    }
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    return std::make_shared<const lt::torrent_info>(bytes, lt::from_span);
}

// The swarm's torrents: Chinese and Japanese names, single files, folders with an empty file,
// hybrid and v2-only torrents, each with a word of its own to search for.
std::vector<std::pair<Expected, std::shared_ptr<const lt::torrent_info>>> MakeSwarmTorrents(
    int count) {
    static const char* const kNames[] = {"唐诗三百首 朗读", "红楼梦 第一回", "東京の夜景 4K",
                                         "西游记 全集", "古典音乐合集 巴赫"};
    std::vector<std::pair<Expected, std::shared_ptr<const lt::torrent_info>>> torrents;
    for (int i = 0; i < count; ++i) {
        Expected e;
        e.word = std::string("swarm") + static_cast<char>('a' + i / 26) +
                 static_cast<char>('a' + i % 26);
        e.name = std::string(kNames[i % 5]) + " " + e.word;
        std::vector<std::pair<std::string, std::int64_t>> files;
        if (i % 3 == 0) {
            files = {{e.name, 100'000 + i * 7}};
        } else {
            files = {{e.name + "/第01集.mkv", 1'234'567 + i},
                     {e.name + "/字幕/中文.srt", 4'321},
                     {e.name + "/空文件.txt", 0}};
        }
        for (const auto& [path, size] : files) {
            e.size += size;
        }
        e.files = static_cast<std::int64_t>(files.size());
        const Kind kind = i % 4 == 1 ? Kind::Hybrid : i % 8 == 2 ? Kind::V2 : Kind::V1;
        auto info = MakeTorrent(files, kind);
        const auto& hashes = info->info_hashes();
        e.hash = kind == Kind::V2 ? Hex(hashes.v2.data(), hashes.v2.size())
                                  : Hex(hashes.v1.data(), hashes.v1.size());
        torrents.emplace_back(std::move(e), std::move(info));
    }
    return torrents;
}

CrawlOptions LoopbackCrawl(int bootstrapPort) {
    CrawlOptions options;
    options.listen = "127.0.0.1:0";
    options.bootstrap = "127.0.0.1:" + std::to_string(bootstrapPort);
    options.loopbackSwarm = true;
    options.queriesPerSecond = 50;
    options.batchDelay = std::chrono::milliseconds(200);
    return options;
}

std::optional<Entry> FindByWord(Index& index, const std::string& word) {
    const auto page = index.Search(word, 1);
    if (page.hits.size() != 1) {
        return std::nullopt;
    }
    return page.hits[0];
}

TEST(CrawlOptionsTest, AddressesAndLimitsAreChecked) {
    struct Case {
        const char* listen;
        const char* bootstrap;
        bool loopbackSwarm;
        int fetches;
        bool ok;
    };
    const Case cases[] = {
        {"127.0.0.1:0", "127.0.0.1:6881", true, 4, true},
        {"192.0.2.7:6881", "router.example:6881,192.0.2.1:6881", false, 4, true},
        {"[::1]:7000", "[::1]:7001", true, 4, true},
        {"127.0.0.1:0", "127.0.0.1:6881,192.0.2.1:6881", true, 4, false},  // one node off loopback
        {"127.0.0.1:0", "localhost:6881", true, 4, false},  // a name could resolve anywhere
        {"127.0.0.1:0", "", false, 4, false},
        {"127.0.0.1", "127.0.0.1:6881", false, 4, false},
        {"127.0.0.1:70000", "127.0.0.1:6881", false, 4, false},
        {"127.0.0.1:0", "127.0.0.1:0", false, 4, false},
        {"127.0.0.1:0", "127.0.0.1:6881", false, 0, false},
    };
    for (const auto& c : cases) {
        CrawlOptions options;
        options.listen = c.listen;
        options.bootstrap = c.bootstrap;
        options.loopbackSwarm = c.loopbackSwarm;
        options.maxFetches = c.fetches;
        EXPECT_EQ(!CheckCrawlOptions(options), c.ok) << c.listen << " " << c.bootstrap;
    }
    // Without the swarm option the DHT's own protections stay as libtorrent sets them.
    const auto plain = CrawlSettings(CrawlOptions{});
    const lt::settings_pack defaults;
    for (const int name : {S::dht_restrict_routing_ips, S::dht_restrict_search_ips,
                           S::dht_enforce_node_id, S::dht_prefer_verified_node_ids}) {
        EXPECT_EQ(plain.get_bool(name), lt::default_settings().get_bool(name));
    }
    EXPECT_EQ(plain.get_int(S::dht_block_ratelimit),
              lt::default_settings().get_int(S::dht_block_ratelimit));
    EXPECT_NE(plain.get_str(S::dht_bootstrap_nodes), "");
    EXPECT_EQ(plain.get_int(S::max_metadata_size), kMaxMetadataBytes);
}

// The swarm: node 0 is everyone's way in; all seed a share of the torrents.
class SwarmTest : public ::testing::Test {
  protected:
    static constexpr int kNodes = 8;
    static constexpr int kTorrents = 32;

    void SetUp() override {
        nodes_.push_back(std::make_unique<SwarmNode>(""));
        const std::string first = "127.0.0.1:" + std::to_string(nodes_[0]->Port());
        for (int i = 1; i < kNodes; ++i) {
            nodes_.push_back(std::make_unique<SwarmNode>(first));
        }
    }

    void Announce() {
        for (auto& node : nodes_) {
            node->AnnounceAll();
        }
    }

    std::vector<std::unique_ptr<SwarmNode>> nodes_;
};

TEST_F(SwarmTest, FindsTheSwarmsTorrentsAndStoresThemExactly) {
    const auto torrents = MakeSwarmTorrents(kTorrents);
    for (std::size_t i = 0; i < torrents.size(); ++i) {
        nodes_[i % nodes_.size()]->Seed(torrents[i].second);
    }
    Announce();

    // Served while it crawls, the start page showing how the crawl goes.
    Index index;
    Crawler crawler(index, LoopbackCrawl(nodes_[0]->Port()));
    Server server(index);
    server.SetStartPageNote([&] { return CrawlStatusHtml(crawler.Stats()); });
    const auto port = server.Start("127.0.0.1", 0);
    ASSERT_TRUE(port);
    ASSERT_EQ(crawler.Start(), std::nullopt);
    ExpectLoopbackOnly(crawler.SessionSettings());
    httplib::Client client("127.0.0.1", *port);

    std::size_t found = 0;
    auto lastAnnounce = Clock::now();
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    PollUntil(deadline, [&] {
        if (Clock::now() - lastAnnounce > std::chrono::seconds(3)) {
            Announce();  // the first announces may have gone out before the swarm knew itself
            lastAnnounce = Clock::now();
        }
        found = static_cast<std::size_t>(index.Stats().entries);
        // Searches go on while entries arrive.
        const auto reply =
            client.Post("/search", "target=" + torrents[0].first.word + "&currentPage=1",
                        "application/x-www-form-urlencoded");
        EXPECT_TRUE(reply && reply->status == 200);
        return found == torrents.size();
    });
    crawler.Stop();  // its figures hold still, and the service serves on
    found = static_cast<std::size_t>(index.Stats().entries);
    EXPECT_GE(found * 100, torrents.size() * 95) << FormatCrawlStatus(crawler.Stats());

    std::size_t exact = 0;
    const Expected* shown = nullptr;  // one that was found
    for (const auto& [expected, info] : torrents) {
        const auto entry = FindByWord(index, expected.word);
        if (!entry) {
            std::cout << "not found: " << expected.name << " " << expected.hash << '\n';
            continue;
        }
        shown = &expected;
        EXPECT_EQ(entry->title, expected.name);
        EXPECT_EQ(entry->size, expected.size) << expected.name;
        EXPECT_EQ(entry->files, expected.files) << expected.name;
        EXPECT_EQ(entry->hash, expected.hash) << expected.name;
        ++exact;
    }
    EXPECT_EQ(exact, found);
    const auto stats = crawler.Stats();
    EXPECT_EQ(stats.fetched, static_cast<std::int64_t>(found));
    EXPECT_EQ(stats.refused, 0);
    EXPECT_GT(stats.nodes, 0);
    EXPECT_GE(stats.sampled, static_cast<std::int64_t>(found));

    // What the tool reads: the reply holds the entry's hash, and the start page the figures.
    ASSERT_NE(shown, nullptr);
    const auto reply = client.Post("/search", "target=" + shown->word + "&currentPage=1",
                                   "application/x-www-form-urlencoded");
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->body.find(shown->hash), std::string::npos) << reply->body;
    const auto page = client.Get("/");
    ASSERT_TRUE(page);
    const auto now = crawler.Stats();
    EXPECT_NE(page->body.find(std::to_string(now.fetched) + " metadata fetched"), std::string::npos)
        << page->body;
    EXPECT_NE(page->body.find(std::to_string(now.nodes) + " nodes known"), std::string::npos);
}

// The same crawl into the other backend, while it serves.
TEST_F(SwarmTest, CrawlsIntoPostgreSQL) {
    const auto torrents = MakeSwarmTorrents(8);
    for (std::size_t i = 0; i < torrents.size(); ++i) {
        nodes_[i % nodes_.size()]->Seed(torrents[i].second);
    }
    Announce();
    testing::ThrowawayDatabase database;
    Index index(database.Uri());
    Crawler crawler(index, LoopbackCrawl(nodes_[0]->Port()));
    ASSERT_EQ(crawler.Start(), std::nullopt);
    ExpectLoopbackOnly(crawler.SessionSettings());

    auto lastAnnounce = Clock::now();
    PollUntil(Clock::now() + std::chrono::seconds(60), [&] {
        if (Clock::now() - lastAnnounce > std::chrono::seconds(3)) {
            Announce();
            lastAnnounce = Clock::now();
        }
        index.Search("", 1);  // searches go on meanwhile
        return index.Stats().entries == static_cast<std::int64_t>(torrents.size());
    });
    crawler.Stop();
    std::size_t exact = 0;
    for (const auto& [expected, info] : torrents) {
        const auto entry = FindByWord(index, expected.word);
        if (entry && entry->title == expected.name && entry->size == expected.size &&
            entry->files == expected.files && entry->hash == expected.hash) {
            ++exact;
        }
    }
    EXPECT_GE(exact * 100, torrents.size() * 95) << FormatCrawlStatus(crawler.Stats());
    EXPECT_EQ(index.Stats().entries, static_cast<std::int64_t>(exact));
}

// A peer that speaks just enough of the peer protocol and its metadata extension to serve
// whatever metadata it was given for an info-hash, and to claim any size for it.
class HostilePeer {
  public:
    struct Offer {
        std::string metadata;
        std::int64_t claimedSize;  // in the extension handshake
    };

    explicit HostilePeer(std::map<lt::sha1_hash, Offer> offers)
        : offers_(std::move(offers)),
          listener_(testing::LoopbackListener::Threads::PerConnection,
                    [this](int fd) { Serve(fd); }) {}

    int Port() const { return listener_.Port(); }

  private:
    static constexpr int kOurMetadataId = 3;

    static std::string Message(std::string payload) {
        const auto n = static_cast<std::uint32_t>(payload.size());
        std::string out{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                        static_cast<char>(n >> 8), static_cast<char>(n)};
        return out + payload;
    }

    // The integer after key in a bencoded dictionary, or -1.
    static std::int64_t IntAfter(const std::string& text, const std::string& key) {
        const auto at = text.find(key + "i");
        return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size() + 1);
    }

    void Serve(int fd) {
        std::string in;
        while (in.size() < 68) {
            if (!listener_.ReadSome(fd, in)) {
                return;
            }
        }
        // An encrypted handshake is refused by hanging up; the peer then tries in the clear.
        if (in.compare(0, 20,
                       "\x13"
                       "BitTorrent protocol") != 0) {
            return;
        }
        lt::sha1_hash hash;
        std::memcpy(hash.data(), in.data() + 28, 20);
        const auto offer = offers_.find(hash);
        if (offer == offers_.end()) {
            return;
        }
        in.erase(0, 68);
        std::string reserved(8, '\0');
        reserved[5] = 0x10;  // the extension protocol
        const std::string hello = "d1:md11:ut_metadatai" + std::to_string(kOurMetadataId) +
                                  "ee13:metadata_sizei" +
                                  std::to_string(offer->second.claimedSize) + "ee";
        if (!listener_.SendAll(fd,
                               "\x13"
                               "BitTorrent protocol" +
                                   reserved + std::string(hash.data(), 20) +
                                   "-TV0001-hostilepeer!" +
                                   Message(std::string("\x14\x00", 2) + hello))) {
            return;
        }
        std::int64_t theirId = -1;
        while (true) {
            while (in.size() < 4 || in.size() < 4 + Length(in)) {
                if (!listener_.ReadSome(fd, in)) {
                    return;
                }
            }
            const std::string message = in.substr(4, Length(in));
            in.erase(0, 4 + Length(in));
            if (message.size() < 2 || message[0] != 20) {
                continue;
            }
            if (message[1] == 0) {
                theirId = IntAfter(message, "11:ut_metadata");
            } else if (message[1] == kOurMetadataId && theirId > 0) {
                const auto piece = IntAfter(message, "5:piece");
                const auto& data = offer->second.metadata;
                const auto from = static_cast<std::size_t>(piece) * 16384;
                if (piece < 0 || from >= data.size()) {
                    continue;
                }
                const std::string head = "d8:msg_typei1e5:piecei" + std::to_string(piece) +
                                         "e10:total_sizei" +
                                         std::to_string(offer->second.claimedSize) + "ee";
                std::string payload{static_cast<char>(20), static_cast<char>(theirId)};
                if (!listener_.SendAll(fd, Message(payload + head + data.substr(from, 16384)))) {
                    return;
                }
            }
        }
    }

    static std::size_t Length(const std::string& in) {
        return (std::size_t{static_cast<unsigned char>(in[0])} << 24) |
               (std::size_t{static_cast<unsigned char>(in[1])} << 16) |
               (std::size_t{static_cast<unsigned char>(in[2])} << 8) |
               std::size_t{static_cast<unsigned char>(in[3])};
    }

    const std::map<lt::sha1_hash, Offer> offers_;
    testing::LoopbackListener listener_;
};

std::string Bytes(const std::string& text) {
    return std::to_string(text.size()) + ":" + text;
}

// A single-file info dictionary; extra goes in as more keys, sorted after the others.
std::string InfoDict(const std::string& name, std::int64_t length, const std::string& extra = "") {
    const auto pieces = (length + 16383) / 16384;
    return "d6:lengthi" + std::to_string(length) + "e4:name" + Bytes(name) +
           "12:piece lengthi16384e6:pieces" +
           Bytes(std::string(static_cast<std::size_t>(pieces) * 20, 'p')) + extra + "e";
}

lt::sha1_hash Sha1(const std::string& bytes) {
    return lt::hasher(bytes.data(), static_cast<int>(bytes.size())).final();
}

// The entry an import of the same metadata as a .torrent file makes.
std::optional<Entry> Imported(const std::string& info) {
    const auto path = std::filesystem::temp_directory_path() /
                      ("tovik-crawl-" + std::to_string(::getpid()) + ".torrent");
    std::ofstream(path, std::ios::binary) << "d4:info" << info << "e";
    auto entry = ReadTorrent(path);
    std::filesystem::remove(path);
    return entry;
}

TEST_F(SwarmTest, HostilePeersAndBadMetadataChangeNothingButCounters) {
    // Honest torrents beside the hostile ones: the crawl goes on around them.
    const auto honest = MakeSwarmTorrents(4);
    for (std::size_t i = 0; i < honest.size(); ++i) {
        nodes_[1 + i]->Seed(honest[i].second);
    }

    std::map<lt::sha1_hash, HostilePeer::Offer> offers;
    // Metadata of another torrent than the hash asks for.
    const auto asked = InfoDict("asked for hostilemismatch", 50'000);
    offers[Sha1(asked)] = {
        InfoDict("served instead hostilemismatch", 60'000),
        static_cast<std::int64_t>(InfoDict("served instead hostilemismatch", 60'000).size())};
    // More than any metadata may be: never even asked for, so its fetch runs out of time.
    const auto huge =
        InfoDict("hostilehuge", 1, "1:x" + Bytes(std::string(kMaxMetadataBytes, 'x')));
    offers[Sha1(huge)] = {huge, static_cast<std::int64_t>(huge.size())};
    // A nesting bomb that matches its hash.
    const auto bomb =
        InfoDict("hostilebomb", 1000, "1:x" + std::string(20'000, 'l') + std::string(20'000, 'e'));
    offers[Sha1(bomb)] = {bomb, static_cast<std::int64_t>(bomb.size())};
    // More files than any torrent should hold.
    std::string fileList;
    for (std::int64_t i = 0; i <= kMaxCrawledFiles; ++i) {
        fileList += "d6:lengthi1e4:pathl" + Bytes(std::to_string(i)) + "ee";
    }
    const auto many = "d5:filesl" + fileList + "e4:name" + Bytes("hostilemany") +
                      "12:piece lengthi16384e6:pieces" +
                      Bytes(std::string(((kMaxCrawledFiles + 1 + 16383) / 16384) * 20, 'p')) + "e";
    offers[Sha1(many)] = {many, static_cast<std::int64_t>(many.size())};
    // A name of broken UTF-8, control characters and far too many bytes: stored, cleaned as an
    // import cleans it.
    const auto dirty =
        InfoDict("hostiledirty \xff\xfe\x01\x07\xc3 " + std::string(3000, 'z'), 12'345);
    offers[Sha1(dirty)] = {dirty, static_cast<std::int64_t>(dirty.size())};
    std::set<std::string> hostileNames = {"hostilemismatch", "hostilehuge", "hostilebomb",
                                          "hostilemany"};

    HostilePeer peer(offers);
    auto announce = [&] {
        Announce();
        for (const auto& [hash, offer] : offers) {
            nodes_[0]->Session().dht_announce(hash, peer.Port());
        }
    };
    announce();

    Index index;
    auto options = LoopbackCrawl(nodes_[0]->Port());
    options.fetchTimeout = std::chrono::seconds(8);
    Crawler crawler(index, options);
    ASSERT_EQ(crawler.Start(), std::nullopt);
    ExpectLoopbackOnly(crawler.SessionSettings());

    auto lastAnnounce = Clock::now();
    const auto expectedEntries = static_cast<std::int64_t>(honest.size()) + 1;
    const bool settled = PollUntil(Clock::now() + std::chrono::seconds(60), [&] {
        if (Clock::now() - lastAnnounce > std::chrono::seconds(3)) {
            announce();
            lastAnnounce = Clock::now();
        }
        const auto stats = crawler.Stats();
        return index.Stats().entries == expectedEntries && stats.refused >= 3 && stats.failed >= 1;
    });
    crawler.Stop();
    const auto stats = crawler.Stats();
    EXPECT_TRUE(settled) << FormatCrawlStatus(stats) << ", " << index.Stats().entries << " entries";
    // The other hash, the bomb and the file count; timed-out fetches (the oversize one, lookups
    // of hashes that are no torrents) are failures.
    EXPECT_EQ(stats.refused, 3) << FormatCrawlStatus(stats);

    for (const auto& [expected, info] : honest) {
        const auto entry = FindByWord(index, expected.word);
        ASSERT_TRUE(entry) << expected.name;
        EXPECT_EQ(entry->hash, expected.hash);
    }
    for (const auto& name : hostileNames) {
        EXPECT_TRUE(index.Search(name, 1).hits.empty()) << name;
    }
    const auto cleaned = FindByWord(index, "hostiledirty");
    const auto imported = Imported(dirty);
    ASSERT_TRUE(cleaned);
    ASSERT_TRUE(imported);
    EXPECT_EQ(cleaned->title, imported->title);
    EXPECT_LE(cleaned->title.size(), kMaxTitleBytes);
    EXPECT_EQ(cleaned->title.find_first_of("\x01\x07"), std::string::npos);
    EXPECT_EQ(cleaned->hash, imported->hash);
    EXPECT_EQ(cleaned->size, 12'345);
}

}  // namespace
}  // namespace tovik::service
