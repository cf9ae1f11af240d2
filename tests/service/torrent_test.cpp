// Torrents made by tools nobody here wrote (mktorrent, transmission-create; v2 and hybrid ones by
// libtorrent's own creator, as neither tool makes them), imported from a folder and checked
// against what transmission-show reads in the same files, or for v2 and hybrid torrents, which it
// cannot read, against hashes worked out here. Broken files are reported and skipped.
#include <gtest/gtest.h>
#include <unistd.h>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/hasher.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>

#include "service/index.h"
#include "service/torrent.h"

namespace tovik::service {
namespace {

namespace fs = std::filesystem;

// Standard output of a shell command; *status gets its exit status.
std::string Output(const std::string& command, int* status = nullptr) {
    // The deleter stores pclose's result, which is zero when the command exits with status 0. A
    // unique_ptr never calls its deleter on null, so when popen fails *status keeps the caller's
    // value (-1 in every caller here).
    struct Close {
        int* status;
        void operator()(FILE* f) const {
            const int rc = pclose(f);
            if (status) {
                *status = rc;
            }
        }
    };
    std::string out;
    {
        // The pipe is closed at the end of this block, before returning, so *status is set by the
        // time the caller reads it.
        std::unique_ptr<FILE, Close> pipe(popen(command.c_str(), "r"), Close{status});
        if (!pipe) {
            return out;
        }
        char buffer[4096];
        // The loop reads until fread returns 0, at end of output or on a read error.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) {
            out.append(buffer, n);
        }
    }
    return out;
}

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'";  // the test's own paths hold no quotes
}

// A linear congruential step gives pseudo-random bytes that depend only on seed and size. The same
// call always writes the same file, so torrent hashes and sizes repeat from run to run. Parent
// folders are created as needed.
void WriteFile(const fs::path& path, std::size_t size, unsigned seed) {
    fs::create_directories(path.parent_path());
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadAll(const fs::path& path) {
    std::string bytes(fs::file_size(path), '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), std::ssize(bytes));
    return bytes;
}

// What transmission-show prints about a torrent. Sizes come as "71.23 kB": the test data keeps
// every total a multiple of 10 bytes below 100 kB, so the printed figure is exact.
struct Shown {
    std::string name, hash, created;
    // The size stays -1 unless a "Total Size" line is parsed, so a missing line fails the size
    // comparison instead of matching 0.
    std::int64_t size = -1;
    int files = 0;
};

Shown Show(const fs::path& torrent) {
    int status = -1;
    std::istringstream out(
        Output("TZ=UTC " TOVIK_TRANSMISSION_SHOW " " + Quoted(torrent), &status));
    EXPECT_EQ(status, 0) << torrent;
    Shown shown;
    bool inFiles = false;
    for (std::string line; std::getline(out, line);) {
        auto field = [&](const char* name) -> std::optional<std::string> {
            const std::string prefix = std::string("  ") + name + ": ";
            if (!line.starts_with(prefix)) {
                return std::nullopt;
            }
            return line.substr(prefix.size());
        };
        if (line == "FILES") {
            inFiles = true;
        } else if (inFiles) {
            // After the FILES heading, each indented line is one file.
            shown.files += line.starts_with("  ") ? 1 : 0;
        } else if (auto name = field("Name"); name && shown.name.empty()) {
            shown.name = *name;
        } else if (auto hash = field("Hash")) {
            shown.hash = *hash;
        } else if (auto created = field("Created on")) {
            shown.created = *created;
        } else if (auto total = field("Total Size")) {
            std::istringstream size(*total);
            double value = 0;
            std::string unit;
            size >> value >> unit;
            // Worked example: "71.23 kB" gives 71.23 × 1e3. llround turns a product such as
            // 71229.9999 into 71230.
            const double scale = unit == "kB" ? 1e3 : unit == "MB" ? 1e6 : 1;
            shown.size = std::llround(value * scale);
        }
    }
    return shown;
}

// "Sat Dec 12 15:48:24 2026" to "2026-12-12".
std::string IsoDate(const std::string& shown) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::istringstream in(shown);
    std::string weekday, month, time;
    int day = 0, year = 0;
    in >> weekday >> month >> day >> time >> year;
    // The index found in kMonths becomes the month: "Dec" is index 11 and prints as 12. The
    // weekday and time are read only to reach the year.
    const auto m = std::find(std::begin(kMonths), std::end(kMonths), month) - std::begin(kMonths);
    char iso[16];
    std::snprintf(iso, sizeof iso, "%04d-%02d-%02d", year, static_cast<int>(m + 1), day);
    return iso;
}

// A torrent made with libtorrent's creator: hybrid unless flags say v2 only.
void Create(const fs::path& content, const fs::path& torrent, lt::create_flags_t flags) {
    lt::file_storage files;
    lt::add_files(files, content.string());
    // 16 KiB pieces. set_piece_hashes reads from the folder above content, because the paths added
    // to the file storage begin with content's own name.
    lt::create_torrent creator(files, 16 * 1024, flags);
    lt::set_piece_hashes(creator, content.parent_path().string());
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    fs::create_directories(torrent.parent_path());
    std::ofstream(torrent, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// SHA-1 (v1) or SHA-256 (v2) of the bencoded info dictionary, worked out apart from the
// reading under test.
std::string InfoHash(const fs::path& torrent, bool v2) {
    const std::string bytes = ReadAll(torrent);
    lt::error_code ec;
    const auto root = lt::bdecode(lt::span<const char>(bytes.data(), std::ssize(bytes)), ec);
    // data_section gives the info dictionary's bytes exactly as they appear in the file. The hash
    // therefore covers the original encoding rather than a re-encoding.
    const auto info = root.dict_find_dict("info").data_section();
    const int size = static_cast<int>(info.size());
    const std::string digest = v2 ? lt::hasher256(info.data(), size).final().to_string()
                                  : lt::hasher(info.data(), size).final().to_string();
    std::string hex;
    for (const char c : digest) {
        char two[3];
        // Each digest byte becomes two lower-case hex digits, the same form compared with
        // transmission-show's hash.
        std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
        hex += two;
    }
    return hex;
}

class TorrentImport : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool :
             {TOVIK_MKTORRENT, TOVIK_TRANSMISSION_CREATE, TOVIK_TRANSMISSION_SHOW}) {
            ASSERT_TRUE(fs::exists(tool)) << tool << ": install the packages in scripts/deps.sh";
        }
        // The process id in the name keeps concurrent runs from sharing or deleting each other's
        // folder. Anything left by an earlier run is removed first.
        dir_ = fs::temp_directory_path() / ("tovik-torrent-test-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    void Tool(const std::string& command) {
        int status = -1;
        // stderr is merged into the output, so a failing tool's message appears in the assertion.
        const auto out = Output(command + " 2>&1", &status);
        ASSERT_EQ(status, 0) << command << "\n" << out;
    }

    // Every entry of the index by info-hash.
    std::map<std::string, Entry> Entries() {
        std::map<std::string, Entry> all;
        // Pages through the empty search until "more" is false. Keying by hash makes any hit that
        // appears on two pages count once.
        for (std::int64_t page = 1;; ++page) {
            const auto result = index_.Search("", page);
            for (const auto& e : result.hits) {
                all[e.hash] = e;
            }
            if (!result.more) {
                return all;
            }
        }
    }

    fs::path dir_;
    Index index_;
};

TEST_F(TorrentImport, FolderOfTorrentsMatchesWhatTransmissionShows) {
    const fs::path src = dir_ / "src";
    const fs::path torrents = dir_ / "torrents";
    const fs::path tang = src / "唐诗三百首";
    WriteFile(tang / "卷一" / "静夜思.txt", 70000, 1);
    WriteFile(tang / "卷二" / "春晓.txt", 1230, 2);
    // The three files total 70000 + 1230 + 4560 = 75790 bytes, a multiple of 10 below 100 kB. This
    // is the size the hybrid and v2 torrents must report.
    WriteFile(tang / "序.txt", 4560, 3);
    std::int64_t manySize = 0;
    for (int n = 0; n < 150; ++n) {
        // File sizes cycle from 10 to 370 bytes in steps of 10, which keeps the 150-file total
        // exact in transmission-show's kB figure.
        const std::size_t size = 10 * static_cast<std::size_t>(n % 37 + 1);
        char name[32];
        std::snprintf(name, sizeof name, "part-%03d.dat", n);
        WriteFile(src / "many files" / name, size, static_cast<unsigned>(n));
        manySize += static_cast<std::int64_t>(size);
    }
    WriteFile(src / "Café Society.txt", 2500, 4);

    fs::create_directories(torrents / "sub" / "deeper");
    Tool(TOVIK_MKTORRENT " -o " + Quoted(torrents / "tang-mk.torrent") + " " + Quoted(tang));
    Tool(TOVIK_TRANSMISSION_CREATE " -o " + Quoted(torrents / "sub" / "tang-tr.torrent") + " " +
         Quoted(tang));
    // No creation date in this one: the file's own date stands in.
    const fs::path many = torrents / "sub" / "deeper" / "many.torrent";
    Tool(TOVIK_MKTORRENT " -d -o " + Quoted(many) + " " + Quoted(src / "many files"));
    const std::chrono::sys_seconds noon =
        std::chrono::sys_days{std::chrono::year{2001} / 2 / 3} + std::chrono::hours(12);
    // The creation date is dropped, so the expected date becomes the file's modification time:
    // noon on 2001-02-03 UTC.
    fs::last_write_time(many, std::chrono::file_clock::from_sys(noon));
    Tool(TOVIK_TRANSMISSION_CREATE " -o " + Quoted(torrents / "café.torrent") + " " +
         Quoted(src / "Café Society.txt"));
    Create(tang, torrents / "lt" / "hybrid.torrent", {});
    Create(tang, torrents / "lt" / "v2.torrent", lt::create_torrent::v2_only);
    // Same bytes under an upper-case extension: the copy is still read, and because its hash
    // repeats an entry it counts as updated, not added.
    fs::copy_file(torrents / "tang-mk.torrent", torrents / "sub" / "copy.TORRENT");

    const fs::path bad = torrents / "bad";
    fs::create_directories(bad);
    // A negative piece length in the info dictionary makes this file fail to read.
    std::ofstream(bad / "corrupt.torrent") << "d4:infod4:name3:abc12:piece lengthi-5eee";
    const std::string whole = ReadAll(torrents / "sub" / "tang-tr.torrent");
    std::ofstream(bad / "truncated.torrent") << whole.substr(0, whole.size() / 2);
    std::ofstream(bad / "notes.torrent") << "not a torrent, only named like one\n";
    // Files without the .torrent extension are passed over entirely, neither read nor rejected.
    std::ofstream(torrents / "readme.txt") << "skipped: not named .torrent\n";

    const auto report = ImportTorrents(index_, torrents);
    // Six distinct torrents are added: two of 唐诗三百首 from different tools, many, café, hybrid and
    // v2. The copy is the single update.
    EXPECT_EQ(report.added, 6);
    EXPECT_EQ(report.updated, 1);  // the copy
    EXPECT_EQ(report.rejected, 3);
    ASSERT_EQ(report.errors.size(), 3u);
    for (const char* name : {"corrupt.torrent", "notes.torrent", "truncated.torrent"}) {
        const auto path = (bad / name).string();
        // Each error message begins with the rejected file's full path and ": ".
        EXPECT_TRUE(std::any_of(report.errors.begin(), report.errors.end(), [&](const auto& e) {
            return e.starts_with(path + ": ");
        })) << name;
    }

    const auto entries = Entries();
    ASSERT_EQ(entries.size(), 6u);
    for (const auto& made : {torrents / "tang-mk.torrent", torrents / "sub" / "tang-tr.torrent",
                             many, torrents / "café.torrent"}) {
        const auto shown = Show(made);
        ASSERT_EQ(shown.hash.size(), 40u) << made;
        const auto found = entries.find(shown.hash);
        ASSERT_NE(found, entries.end()) << made;
        const Entry& e = found->second;
        EXPECT_EQ(e.title, shown.name) << made;
        EXPECT_EQ(e.date, shown.created == "Unknown" ? "2001-02-03" : IsoDate(shown.created))
            << made;
        EXPECT_EQ(e.size, shown.size) << made;
        EXPECT_EQ(e.files, shown.files) << made;
    }
    EXPECT_EQ(entries.at(Show(many).hash).files, 150);
    EXPECT_EQ(entries.at(Show(many).hash).size, manySize);

    // Hybrid and v2-only, which transmission-show 3.00 cannot read: the v1 hash of a hybrid, the
    // v2 hash when there is no v1. libtorrent's creator pads files apart: no content.
    const auto hybridHash = InfoHash(torrents / "lt" / "hybrid.torrent", false);
    ASSERT_EQ(entries.count(hybridHash), 1u);
    const Entry& hybrid = entries.at(hybridHash);
    // 75790 is the three files' total, so libtorrent's padding files are neither counted in the
    // size nor counted as files.
    EXPECT_EQ(hybrid.size, 75790);
    EXPECT_EQ(hybrid.files, 3);
    EXPECT_TRUE(MagnetLink(hybrid).starts_with("magnet:?xt=urn:btih:" + hybridHash + "&dn="));
    const auto v2hash = InfoHash(torrents / "lt" / "v2.torrent", true);
    ASSERT_EQ(entries.count(v2hash), 1u);
    const Entry& v2 = entries.at(v2hash);
    EXPECT_EQ(v2.size, 75790);
    EXPECT_EQ(v2.files, 3);
    EXPECT_EQ(v2.title, "唐诗三百首");
    EXPECT_TRUE(MagnetLink(v2).starts_with("magnet:?xt=urn:btmh:1220" + v2hash + "&dn="));

    // Four entries carry the 唐诗三百首 name: the mktorrent, transmission-create, hybrid and v2
    // torrents.
    EXPECT_EQ(index_.Search("唐诗", 1).hits.size(), 4u);
    // "Café Society.txt" is found by "cafe soc", with the accent folded and "soc" used as a word
    // beginning.
    EXPECT_EQ(index_.Search("cafe soc", 1).hits.size(), 1u);

    // Imported again: the same entries, updated.
    const auto again = ImportTorrents(index_, torrents);
    EXPECT_EQ(again.added, 0);
    // Seven readable files, the copy included, all hit existing entries, so the second import
    // updates every one and adds none.
    EXPECT_EQ(again.updated, 7);
    EXPECT_EQ(Entries().size(), 6u);

    // A single file path is imported like a folder holding only that file.
    const auto one = ImportTorrents(index_, bad / "notes.torrent");
    EXPECT_EQ(one.rejected, 1);
    EXPECT_EQ(one.added + one.updated, 0);
}

// The creation date as stored; out of the years a catalog date holds, the file's date instead.
// The year 67536 once wrapped to 2000-06-15.
TEST_F(TorrentImport, CreationDatesOutOfRangeGiveTheFilesDate) {
    const std::chrono::sys_seconds fileTime =
        std::chrono::sys_days{std::chrono::year{2001} / 2 / 3} + std::chrono::hours(12);
    const struct {
        const char* seconds;
        const char* date;
    } cases[] = {
        {"1700000000", "2023-11-14"},
        {"253402300799", "9999-12-31"},  // the last second of the year 9999
        {"253402300800", "2001-02-03"},  // the year 10000
        {"2069077392000", "2001-02-03"},
        {"9223372036854775807", "2001-02-03"},
        {"-62135596801", "2001-02-03"},  // before the year 1 (and not positive)
    };
    // Each case writes the same one-file torrent with a different creation date, over one path,
    // resetting the file time each time. 1700000000 seconds falls on 2023-11-14 UTC. Anything past
    // 9999-12-31 or before the year 1 falls back to 2001-02-03.
    for (const auto& c : cases) {
        // One file of one byte; piece hashes are not checked on import.
        const std::string torrent = std::string("d13:creation datei") + c.seconds +
                                    "e4:infod6:lengthi1e4:name1:a12:piece lengthi16384e"
                                    "6:pieces20:" +
                                    std::string(20, '\0') + "ee";
        const fs::path path = dir_ / "dated.torrent";
        std::ofstream(path, std::ios::binary) << torrent;
        fs::last_write_time(path, std::chrono::file_clock::from_sys(fileTime));
        std::string error;
        // On failure, error receives the reason, which the assertion prints.
        const auto entry = ReadTorrent(path, &error);
        ASSERT_TRUE(entry) << c.seconds << ": " << error;
        EXPECT_EQ(entry->date, c.date) << c.seconds;
    }
}

TEST_F(TorrentImport, EmptyFolderAddsNothing) {
    fs::create_directories(dir_ / "nothing" / "here");
    const auto report = ImportTorrents(index_, dir_ / "nothing");
    // Empty nested folders yield no entries and no errors, and the index stays empty.
    EXPECT_EQ(report.added + report.updated + report.rejected, 0);
    EXPECT_TRUE(report.errors.empty());
    EXPECT_TRUE(index_.Search("", 1).hits.empty());
}

}  // namespace
}  // namespace tovik::service
