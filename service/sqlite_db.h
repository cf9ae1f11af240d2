// What the SQLite store's files share: owned handles, statement helpers, the writer of entries
// and the schema.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/free.h"
#include "service/catalog.h"

namespace tovik::service::sqlite {

using DbPtr = std::unique_ptr<sqlite3, Free<sqlite3_close_v2>>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, Free<sqlite3_finalize>>;

[[noreturn]] void Fail(sqlite3* db, const std::string& what);
void Exec(sqlite3* db, const char* sql);
StmtPtr Prepare(sqlite3* db, const std::string& sql);
void BindText(sqlite3_stmt* stmt, int index, std::string_view text);
std::string ColumnText(sqlite3_stmt* stmt, int column);

// Creates the tables, or rebuilds those of an older layout in place (titles are tokenized
// again). A database already at this version is left untouched.
void Migrate(sqlite3* db);

// Adds or updates entries by info-hash, inside the caller's transaction. The word table takes
// its rows at the end, in rowid order: FTS5 writes out what it holds each time a rowid comes
// lower than the one before, and word keys in arrival order would make that nearly every row.
class Writer {
  public:
    explicit Writer(sqlite3* db);
    // True when an entry with the same info-hash was there and is now updated.
    bool Put(const Entry& entry);
    // Brings the word table in step: the old rows out, then the new ones in, each in rowid order.
    void Finish();

  private:
    // Runs a statement that returns at most one row; true when it did. Left unreset when true.
    bool Step(const StmtPtr& stmt);

    sqlite3* db_;
    StmtPtr find_, insert_, update_, dropNew_, gone_, add_;
    std::int64_t nextId_ = 1;
};

}  // namespace tovik::service::sqlite
