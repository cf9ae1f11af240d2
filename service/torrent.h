// Index entries from .torrent files, read with libtorrent: a single file, or every *.torrent in a
// folder and the folders below it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "service/catalog.h"
#include "service/index.h"

namespace libtorrent {
class torrent_info;
}

namespace tovik::service {

// Torrents larger than this are refused unread.
inline constexpr std::uintmax_t kMaxTorrentBytes = 64 << 20;

// Whether the name ends in ".torrent", in any case.
bool IsTorrentPath(const std::filesystem::path& path);

// The entry a torrent file describes: its name as title (*titleCut when that was cut), the size
// and number of its files (padding files left out), the v1 info-hash, or the v2 one when it has
// no v1, and its creation date, or the file's modification date when it has none (UTC).
// nullopt with the reason in *error when the file cannot be read or is no valid torrent.
std::optional<Entry> ReadTorrent(const std::filesystem::path& path, std::string* error = nullptr,
                                 bool* titleCut = nullptr);

// The entry of a torrent's metadata as ReadTorrent makes it, with fallbackTitle when its name
// leaves no title and the date left empty for the caller.
std::optional<Entry> EntryOfTorrent(const libtorrent::torrent_info& info,
                                    std::string_view fallbackTitle, std::string* error = nullptr,
                                    bool* titleCut = nullptr);

// Today's date, YYYY-MM-DD, UTC.
std::string TodayUtc();

// Adds or updates (by info-hash) the torrent at path, or every *.torrent below the folder at
// path, in one transaction, in path order. Files that cannot be read or are no valid torrents
// are reported by path and skipped.
ImportReport ImportTorrents(Index& index, const std::filesystem::path& path);

}  // namespace tovik::service
