// Torrent files to entries. libtorrent decodes and checks the file; only its findings are used.
#include "service/torrent.h"

#include <libtorrent/error_code.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/info_hash.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <system_error>
#include <vector>

namespace tovik::service {

namespace {

// Two lowercase digits per byte, high half first: the byte 0x3f gives "3f", so a 20-byte hash
// gives 40 characters.
std::string Hex(const char* bytes, std::size_t size) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 15]);
    }
    return out;
}

// YYYY-MM-DD of a point in time, UTC; nullopt outside the years a catalog date can hold.
std::optional<std::string> UtcDate(std::chrono::sys_seconds when) {
    // Checked on the seconds: a year_month_day wraps its year past 32767, so a far-off date
    // would come back as some year in range.
    using namespace std::chrono;
    // A catalog date has four digits for the year, so only years 1 to 9999 pass; kEnd itself is
    // excluded.
    constexpr sys_days kFirst = year{1} / January / 1;
    constexpr sys_days kEnd = year{10000} / January / 1;
    if (when < kFirst || when >= kEnd) {
        return std::nullopt;
    }
    // floor to days gives the UTC day the second falls in.
    const year_month_day day{floor<days>(when)};
    char text[16];
    // Zero padding makes the text sort as the dates do, and 16 bytes hold the 10 characters and
    // the terminator.
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

}  // namespace

bool IsTorrentPath(const std::filesystem::path& path) {
    // Lowercased through unsigned char, so .TORRENT and .Torrent match too; a name without an
    // extension gives an empty string.
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".torrent";
}

// Each failure stores its reason in error, when given, and returns nullopt. The size limit is
// checked before any byte is read, so an oversized file is never loaded.
std::optional<Entry> ReadTorrent(const std::filesystem::path& path, std::string* error,
                                 bool* titleCut) {
    auto fail = [&](const std::string& why) -> std::optional<Entry> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(path, ec);
    if (ec) {
        return fail(ec.message());
    }
    if (bytes > kMaxTorrentBytes) {
        return fail("larger than any torrent file should be");
    }
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (ec) {
        return fail(ec.message());
    }
    std::vector<char> buffer(static_cast<std::size_t>(bytes));
    std::ifstream in(path, std::ios::binary);
    // peek must reach end of file, so a file that grew after its size was taken is refused rather
    // than read in part.
    if (!in || !in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) ||
        in.peek() != std::char_traits<char>::eof()) {
        return fail("cannot be read whole");
    }

    // libtorrent gets the same byte limit; the from_span constructor throws on an invalid torrent,
    // and its message becomes the reason.
    lt::load_torrent_limits limits;
    limits.max_buffer_size = static_cast<int>(kMaxTorrentBytes);
    std::optional<lt::torrent_info> info;
    try {
        info.emplace(lt::span<const char>(buffer.data(), static_cast<std::ptrdiff_t>(bytes)),
                     limits, lt::from_span);
    } catch (const std::exception& e) {
        return fail(std::string("not a valid torrent: ") + e.what());
    }

    auto entry = EntryOfTorrent(*info, path.stem().string(), error, titleCut);
    if (!entry) {
        return entry;
    }
    std::optional<std::string> date;
    // The torrent's own creation date, when it has one within range; otherwise the file's
    // modification time, taken from the file clock; 1970-01-01 only when neither fits.
    if (info->creation_date() > 0) {
        date = UtcDate(std::chrono::sys_seconds(std::chrono::seconds(info->creation_date())));
    }
    if (!date) {
        date = UtcDate(
            std::chrono::floor<std::chrono::seconds>(std::chrono::file_clock::to_sys(modified)));
    }
    entry->date = date.value_or("1970-01-01");
    return entry;
}

// The hash is the v1 info-hash in hex when there is one, otherwise the v2 one.
std::optional<Entry> EntryOfTorrent(const lt::torrent_info& info, std::string_view fallbackTitle,
                                    std::string* error, bool* titleCut) {
    auto fail = [&](const std::string& why) -> std::optional<Entry> {
        if (error) {
            *error = why;
        }
        return std::nullopt;
    };
    Entry entry;
    const auto& hashes = info.info_hashes();
    entry.hash = hashes.has_v1() ? Hex(hashes.v1.data(), hashes.v1.size())
                                 : Hex(hashes.v2.data(), hashes.v2.size());
    const lt::file_storage& files = info.files();
    entry.files = 0;
    entry.size = 0;
    for (const auto file : files.file_range()) {
        // Pad files only fill space between files, so they count neither as files nor in the size.
        if (!(files.file_flags(file) & lt::file_storage::flag_pad_file)) {
            ++entry.files;
            entry.size += files.file_size(file);
        }
    }
    if (entry.files == 0) {
        return fail("not a valid torrent: it holds no files");
    }
    // The torrent's name comes first, then the fallback (the file's stem when called from
    // ReadTorrent); either call may set titleCut.
    entry.title = MakeTitle(info.name(), titleCut);
    if (entry.title.empty()) {
        entry.title = MakeTitle(fallbackTitle, titleCut);
    }
    if (entry.title.empty()) {
        return fail("the torrent has no name");
    }
    return entry;
}

std::string TodayUtc() {
    return UtcDate(std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()))
        .value_or("1970-01-01");
}

// The paths come first: a directory's .torrent files, sorted so that every import runs in the same
// order, or the path itself, whose errors ReadTorrent reports. Walk errors wait in problems until
// the source runs, since only it has the report.
ImportReport ImportTorrents(Index& index, const std::filesystem::path& path) {
    std::vector<std::filesystem::path> paths;
    std::vector<std::string> problems;
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        // Links to folders are not followed: a link back up would never end.
        std::filesystem::recursive_directory_iterator it(
            path, std::filesystem::directory_options::skip_permission_denied, ec);
        for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code typeError;
            // is_regular_file follows a link to a file; typeError is kept separate so that a file
            // whose type cannot be read is skipped without ending the walk.
            if (IsTorrentPath(it->path()) && it->is_regular_file(typeError)) {
                paths.push_back(it->path());
            }
        }
        // An error ends the walk; the files found before it are still imported.
        if (ec) {
            problems.push_back(path.string() + ": " + ec.message());
        }
        std::sort(paths.begin(), paths.end());
    } else {
        paths.push_back(path);
    }

    std::size_t next = 0;
    // The source is called again and again. Its first call passes on the walk problems, and each
    // call rejects unreadable files with their paths until one reads or the paths run out; next
    // lives outside the lambda so each call resumes where the last one stopped.
    return index.ImportEntries([&](Entry& entry, ImportReport& report) {
        for (auto& problem : problems) {
            report.Reject(std::move(problem));
        }
        problems.clear();
        while (next < paths.size()) {
            const auto& file = paths[next++];
            std::string why;
            bool cut = false;
            auto read = ReadTorrent(file, &why, &cut);
            if (!read) {
                report.Reject(file.string() + ": " + why);
                continue;
            }
            report.cut += cut ? 1 : 0;
            entry = std::move(*read);
            return true;
        }
        return false;
    });
}

}  // namespace tovik::service
