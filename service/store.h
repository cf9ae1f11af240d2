// The seam under the index: one interface for the store of entries, one implementation per
// backend (SQLite in a file or in memory, PostgreSQL), chosen by the database address. The
// query building, the ranking cache and the routes above it never ask which one they got.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "service/catalog.h"
#include "service/query.h"

namespace tovik::service {

struct ImportReport {
    static constexpr std::size_t kMaxErrors = 20;
    std::int64_t added = 0;
    std::int64_t updated = 0;
    std::int64_t rejected = 0;  // lines or files skipped
    std::int64_t cut = 0;       // entries whose title was cut to kMaxTitleBytes
    // The first kMaxErrors of the skipped ones, "line N: why" or "PATH: why".
    std::vector<std::string> errors;

    void Reject(std::string why);
};

struct IndexStats {
    std::int64_t entries = 0;
    std::string newestDate;  // empty when there are no entries
};

struct SearchPage {
    std::vector<Entry> hits;
    bool more = false;  // a later page has hits
};

// Fills in the next entry and returns true, or returns false at the end; counts what it skips
// or cuts in the report itself.
using EntrySource = std::function<bool(Entry& entry, ImportReport& report)>;

// The database cannot be reached or did not answer in time: a search is answered 503 rather
// than as if nothing matched.
class IndexUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

inline constexpr int kPageSize = 20;

// One connection, borrowed by one search on one thread; given back when destroyed.
class StoreReader {
  public:
    virtual ~StoreReader() = default;
    // The version of the data this connection sees: every import makes a new one, so a ranking
    // read at one version is never served at another.
    virtual std::uint64_t Version() = 0;
    // Appends to ids the matches after lastKey in word-key order until ids holds limit, moving
    // lastKey on; true when the matches ran out first. wider: words also as beginnings, minus
    // the whole-word matches.
    virtual bool Matches(const Query& query, bool wider, std::int64_t& lastKey, std::int64_t limit,
                         std::vector<std::int64_t>& ids) = 0;
    // The entries of these ids in the same order; ids no longer there are left out.
    virtual std::vector<Entry> Rows(const std::vector<std::int64_t>& ids) = 0;
    // A page of all entries, newest first (date, then id), with one entry more than a page
    // when a later page follows.
    virtual std::vector<Entry> Newest(std::int64_t page) = 0;
};

class Store {
  public:
    virtual ~Store() = default;
    virtual std::unique_ptr<StoreReader> Reader() = 0;
    // Adds or updates entries by info-hash, all of them or none; imports run one at a time.
    virtual ImportReport Import(const EntrySource& next) = 0;
    // As of the last import this process knows of; safe from any thread, never throws.
    virtual IndexStats Stats() = 0;
};

// path empty: a private in-memory database. Throws std::runtime_error when it cannot open.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path);
// primary: a libpq connection URI; searches go to the replicas while one answers. Throws
// IndexUnavailable, naming the address, when the primary cannot be reached.
std::unique_ptr<Store> OpenPostgresStore(const std::string& primary,
                                         const std::vector<std::string>& replicas);

// postgresql:// and postgres:// addresses; everything else is an SQLite file.
bool IsPostgresAddress(std::string_view address);

}  // namespace tovik::service
