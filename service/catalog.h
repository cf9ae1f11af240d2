// Catalog entries: the tab-separated catalog file format, the generated catalogs (the shipped
// sample and the large ones for load tests), and how an entry is shown: size text and magnet link.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace tovik::service {

// Titles are cut to this many bytes of UTF-8 (at a character boundary): every reply that holds a
// title carries all of it.
inline constexpr std::size_t kMaxTitleBytes = 1024;

struct Entry {
    std::string title;      // UTF-8, no control characters, at most kMaxTitleBytes
    std::int64_t size = 0;  // bytes
    std::string date;       // YYYY-MM-DD
    std::int64_t files = 1;
    // Lower-case hex: 40 digits for a v1 or hybrid torrent (SHA-1), 64 for a v2-only one
    // (SHA-256).
    std::string hash;
};

// A title from raw UTF-8: control characters and line separators become spaces, spaces at the
// ends go, and the rest is cut to kMaxTitleBytes (*cut tells). Empty when nothing is left.
std::string MakeTitle(std::string_view raw, bool* cut = nullptr);

// One catalog line: title, size in bytes, date, file count, info-hash, separated by tabs.
// nullopt with a reason in *error when the line is not a valid entry; *cut tells whether the
// title was cut.
std::optional<Entry> ParseCatalogLine(std::string_view line, std::string* error = nullptr,
                                      bool* cut = nullptr);

// Reads the next catalog line (without its line feed) in bounded memory whatever the input: of
// the first field only the start is kept when it is far longer than any title can be
// (*titleCut), and a line whose other fields run past kMaxFieldBytes is marked *tooLong. False at
// the end of the input.
inline constexpr std::size_t kMaxFieldBytes = 4096;
bool ReadCatalogLine(std::istream& in, std::string& line, bool* titleCut, bool* tooLong);

// The line ParseCatalogLine reads back as the same entry.
std::string FormatCatalogLine(const Entry& entry);

// "734 MB", "1.2 GB", "512 B": binary units, at most three significant places.
std::string FormatSize(std::int64_t bytes);

// magnet:?xt=urn:btih:<hash>&dn=<percent-encoded UTF-8 title>&xl=<bytes>, or xt=urn:btmh:1220<hash>
// (a SHA-256 multihash) for a v2-only torrent.
std::string MagnetLink(const Entry& entry);

// Writes `count` plausible entries (invented titles of free works, fake info-hashes) as catalog
// lines; the same count and seed always give the same bytes.
void GenerateCatalog(std::ostream& out, std::int64_t count, std::uint64_t seed);

// The sample catalog compiled into the program.
std::string_view SampleCatalog();

}  // namespace tovik::service
