// The searchable index: entries in a store (SQLite in a file or in memory, or PostgreSQL), imports,
// and the paged search the HTTP layer serves. Safe to search from many threads at once, also
// while an import runs; a search after an import has returned sees what it added.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "service/catalog.h"
#include "service/ranking_cache.h"
#include "service/store.h"

namespace tovik::service {

class Index {
  public:
    static constexpr int kPageSize = service::kPageSize;
    // Keywords longer than this many bytes are refused rather than searched.
    static constexpr std::size_t kMaxKeywordBytes = 1024;

    // address empty: a private in-memory SQLite database; postgresql://... or postgres://...:
    // PostgreSQL, with searches sent to the replicas while one answers; anything else: an SQLite
    // file. Throws std::runtime_error when it cannot open (IndexUnavailable when PostgreSQL
    // cannot be reached).
    explicit Index(const std::string& address = {}, const std::vector<std::string>& replicas = {});
    ~Index();
    Index(const Index&) = delete;
    Index& operator=(const Index&) = delete;

    // Adds or updates (by info-hash) the entries of a catalog; one transaction per call.
    ImportReport Import(std::istream& catalog);
    ImportReport Import(std::string_view catalogText);
    // The same for entries from any source: next fills in the next entry and returns true, or
    // returns false at the end; it counts what it skips or cuts in the report itself.
    using EntrySource = service::EntrySource;
    ImportReport ImportEntries(const EntrySource& next);

    // As of the last import this process knows of: a copy, safe from any thread.
    IndexStats Stats() const;

    // page counts from 1. keyword is UTF-8 (the caller has checked it). An empty or blank keyword
    // lists the newest entries. Matches come best first: whole words before word beginnings,
    // then shorter titles, then newer ones. Throws IndexUnavailable when the database cannot
    // be reached.
    SearchPage Search(std::string_view keyword, std::int64_t page);

    // How many times matches were read from the word table: for a keyword, once for its first
    // page and once more each time a page lies past what was read (at least 1,000 matches, then
    // twice as far), however many ask.
    std::uint64_t RankingsRun() const { return cache_.RankingsRun(); }

  private:
    SearchPage SearchOnce(std::string_view keyword, std::int64_t page);
    std::shared_ptr<Ranking> ReadOn(StoreReader& reader, const Query& query, const Ranking* from,
                                    std::int64_t limit);

    std::unique_ptr<Store> store_;
    RankingCache cache_;
};

}  // namespace tovik::service
