// The searchable index: entries in SQLite with an FTS5 word table, imports, and the paged search
// the HTTP layer serves. Safe to search from many threads at once; imports happen before serving.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <iosfwd>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "service/catalog.h"

struct sqlite3;
struct sqlite3_stmt;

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

class Index {
  public:
    static constexpr int kPageSize = 20;
    // Keywords longer than this many bytes are refused rather than searched.
    static constexpr std::size_t kMaxKeywordBytes = 1024;

    // path empty: a private in-memory database. Throws std::runtime_error when it cannot open.
    explicit Index(const std::string& path = {});
    ~Index();
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // Adds or updates (by info-hash) the entries of a catalog; one transaction per call.
    ImportReport Import(std::istream& catalog);
    ImportReport Import(std::string_view catalogText);
    // The same for entries from any source: next fills in the next entry and returns true, or
    // returns false at the end; it counts what it skips or cuts in the report itself.
    using EntrySource = std::function<bool(Entry& entry, ImportReport& report)>;
    ImportReport ImportEntries(const EntrySource& next);

    // As of the last import (or opening): a copy, safe from any thread.
    IndexStats Stats() const;

    // page counts from 1. keyword is UTF-8 (the caller has checked it). An empty or blank keyword
    // lists the newest entries. Matches come best first: whole words before word beginnings,
    // then shorter titles, then newer ones.
    SearchPage Search(std::string_view keyword, std::int64_t page);

    // How many times matches were read from the word table: for a keyword, once for its first
    // page and once more each time a page lies past what was read (at least 1,000 matches, then
    // twice as far), however many ask.
    std::uint64_t RankingsRun() const { return rankingsRun_.load(); }

  private:
    struct Connection;
    struct Query;
    // The matches of a keyword in rank order: all of them, or the first ones when incomplete,
    // with where reading stopped so that a later page reads on from there.
    struct Ranking {
        std::vector<std::int64_t> ids;
        bool complete = false;
        bool wider = false;         // reading word beginnings (after all whole words)
        std::int64_t lastKey = -1;  // the word key read last in the current expression
    };
    // Where each page of the empty keyword starts in the newest-first order (date, id).
    struct PageStart {
        std::array<char, 10> date;
        std::int64_t id;
    };
    using PageStarts = std::vector<PageStart>;

    std::unique_ptr<Connection> Open(bool readOnly);
    std::unique_ptr<Connection> Acquire();
    void Release(std::unique_ptr<Connection> connection);
    // Counts on the writer, so only the constructor and the import call it.
    void CountEntries();
    void FindPageStarts(sqlite3* db);
    SearchPage Newest(Connection& connection, std::int64_t page);
    std::shared_ptr<const Ranking> Rank(Connection& connection, const Query& query,
                                        std::int64_t need);
    std::shared_ptr<Ranking> ReadOn(Connection& connection, const Query& query, const Ranking* from,
                                    std::int64_t limit);

    // Rankings kept for later pages: the tool asks for pages 1..N one after another. Page 1 of a
    // new keyword reads only its first matches; a later page reads on, enough for many pages at
    // once, so that each match is read once. Whoever asks for a keyword that is being read
    // waits for that reading rather than starting another.
    static constexpr std::size_t kCachedIdsMax = 4'000'000;
    static constexpr std::size_t kRankedMax = kCachedIdsMax / 4;
    static constexpr std::int64_t kReadAhead = 1000;  // matches read at least past page 1
    struct Slot {
        std::shared_ptr<const Ranking> ranking;
        std::shared_ptr<std::shared_future<void>> running;  // set while one is being ranked
        std::list<std::string>::iterator lru;               // valid while ranking is set
    };
    std::mutex cacheMutex_;
    std::list<std::string> lru_;
    std::unordered_map<std::string, Slot> slots_;
    std::size_t cachedIds_ = 0;
    std::uint64_t generation_ = 0;  // imports so far: a ranking from before one is dropped
    std::atomic<std::uint64_t> rankingsRun_{0};
    std::shared_ptr<const PageStarts> pageStarts_;

    mutable std::mutex statsMutex_;
    IndexStats stats_;

    std::string uri_;
    std::unique_ptr<Connection> writer_;  // Import's alone: opened without SQLite's mutex
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace tovik::service
