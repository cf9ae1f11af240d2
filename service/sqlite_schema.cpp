// The SQLite layout, its version and the upgrade of older ones, and the writer that fills it.
#include <stdexcept>
#include <vector>

#include "service/query.h"
#include "service/sqlite_db.h"
#include "service/utf8.h"
#include "service/word_key.h"

namespace tovik::service::sqlite {

namespace {

// 1: the first layout (folded titles, one word column ranked by bm25). 2: word keys and marks.
constexpr int kSchemaVersion = 2;

// The word table keeps no link to entry: its rowid is the word key. prefix = '1 2 3' adds prefix
// indexes for beginnings of one to three characters. entry_newest serves the newest-first seeks.
// Migrate rebuilds whenever user_version is below kSchemaVersion, so the version written here has
// to equal it.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS entry(
    id INTEGER PRIMARY KEY,
    hash TEXT NOT NULL UNIQUE,
    title TEXT NOT NULL,
    size INTEGER NOT NULL,
    date TEXT NOT NULL,
    files INTEGER NOT NULL,
    wordkey INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS entry_newest ON entry(date DESC, id DESC);
CREATE VIRTUAL TABLE IF NOT EXISTS entry_words
    USING fts5(words, marks, tokenize = 'ascii', prefix = '1 2 3');
PRAGMA user_version = 2;
)sql";

// Joins with single spaces and none at either end: {"big", "cat"} gives "big cat", and an empty
// list gives an empty string.
std::string Join(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out += t;
    }
    return out;
}

}  // namespace

// sqlite3_errmsg needs a handle, and sqlite3_open_v2 leaves a null one only when it cannot
// allocate, hence the fixed text.
void Fail(sqlite3* db, const std::string& what) {
    throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Runs one or more statements separated by ';' in order; sqlite3_exec stops at the first that
// fails, and its message is thrown.
void Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        Fail(db, "index");
    }
}

// PERSISTENT tells SQLite that the statement is kept and run many times; a statement that does not
// compile throws.
StmtPtr Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
        Fail(db, "prepare");
    }
    return StmtPtr(stmt);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes before it returns, so the view may point into a
// temporary, as Put's Join results do.
void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The length comes from sqlite3_column_bytes, read after the text in the order SQLite documents,
// so bytes after an embedded NUL are kept; a NULL value becomes an empty string.
std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const auto* text = sqlite3_column_text(stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string();
}

// The temp tables belong to this connection and queue word-table changes until Finish; they are
// emptied first so each writer starts from nothing.
Writer::Writer(sqlite3* db) : db_(db) {
    Exec(db,
         "CREATE TEMP TABLE IF NOT EXISTS words_gone(key INTEGER PRIMARY KEY);"
         "CREATE TEMP TABLE IF NOT EXISTS words_new(key INTEGER PRIMARY KEY, words, marks);"
         "DELETE FROM words_gone; DELETE FROM words_new;");
    find_ = Prepare(db, "SELECT id, wordkey FROM entry WHERE hash = ?1");
    insert_ = Prepare(db,
                      "INSERT INTO entry(id, hash, title, size, date, files, wordkey)"
                      " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    update_ = Prepare(db,
                      "UPDATE entry SET title = ?3, size = ?4, date = ?5, files = ?6,"
                      " wordkey = ?7 WHERE id = ?1");
    dropNew_ = Prepare(db, "DELETE FROM words_new WHERE key = ?1");
    gone_ = Prepare(db, "INSERT OR IGNORE INTO words_gone(key) VALUES(?1)");
    add_ = Prepare(db, "INSERT INTO words_new(key, words, marks) VALUES(?1, ?2, ?3)");
    // New ids continue after the largest: with ids up to 41 the first new entry gets 42, and an
    // empty table starts at 1.
    auto last = Prepare(db, "SELECT coalesce(max(id), 0) FROM entry");
    Step(last);
    nextId_ = sqlite3_column_int64(last.get(), 0) + 1;
}

bool Writer::Put(const Entry& entry) {
    BindText(find_.get(), 1, entry.hash);
    const bool exists = Step(find_);
    const std::int64_t id = exists ? sqlite3_column_int64(find_.get(), 0) : nextId_;
    const std::int64_t oldKey = exists ? sqlite3_column_int64(find_.get(), 1) : 0;
    sqlite3_reset(find_.get());
    // The post-increment compares the id just handed out, so the last id allowed is kMaxEntryId
    // itself, and only new entries use one up.
    if (!exists && nextId_++ > kMaxEntryId) {
        throw std::runtime_error("index: no more entries fit");
    }
    const auto words = Tokenize(entry.title);
    // The key depends on the word count and the date, so a changed title or date moves the entry
    // in the search order.
    const std::int64_t key = WordKey(words.size(), entry.date, id);
    if (exists) {
        // Added earlier in this import, or already in the word table.
        sqlite3_bind_int64(dropNew_.get(), 1, oldKey);
        // If the old key still waits in words_new, the entry came in earlier in this import, and
        // dropping that row is enough.
        Step(dropNew_);
        // No row deleted means the old key is in entry_words, so it is queued for deletion at
        // Finish.
        if (sqlite3_changes(db_) == 0) {
            sqlite3_bind_int64(gone_.get(), 1, oldKey);
            Step(gone_);
        }
    }
    // update_ has no ?2 because the hash never changes, so only insert_ gets it.
    auto& target = exists ? update_ : insert_;
    sqlite3_bind_int64(target.get(), 1, id);
    if (!exists) {
        BindText(target.get(), 2, entry.hash);
    }
    BindText(target.get(), 3, entry.title);
    sqlite3_bind_int64(target.get(), 4, entry.size);
    BindText(target.get(), 5, entry.date);
    sqlite3_bind_int64(target.get(), 6, entry.files);
    sqlite3_bind_int64(target.get(), 7, key);
    Step(target);
    // Queued even when the new key equals the old: Finish deletes before it inserts, so the row is
    // replaced, not lost.
    sqlite3_bind_int64(add_.get(), 1, key);
    BindText(add_.get(), 2, Join(words));
    BindText(add_.get(), 3, Join(MarksColumnTokens(entry.title)));
    Step(add_);
    return exists;
}

// Deleting first lets a key that was both retired and queued again end with its new words;
// emptying the queues lets the same writer gather another batch.
void Writer::Finish() {
    Exec(db_,
         "DELETE FROM entry_words WHERE rowid IN (SELECT key FROM words_gone);"
         "INSERT INTO entry_words(rowid, words, marks)"
         " SELECT key, words, marks FROM words_new ORDER BY key;"
         "DELETE FROM words_gone; DELETE FROM words_new;");
}

// On SQLITE_DONE or an error the statement is reset at once, so callers reset only after a row; an
// error throws with the connection's message.
bool Writer::Step(const StmtPtr& stmt) {
    const int rc = sqlite3_step(stmt.get());
    if (rc == SQLITE_ROW) {
        return true;
    }
    sqlite3_reset(stmt.get());
    if (rc != SQLITE_DONE) {
        Fail(db_, "import");
    }
    return false;
}

// Decided from user_version: a newer version throws, an equal one returns without writing, and an
// older one is either created fresh or rebuilt.
void Migrate(sqlite3* db) {
    // Yields 0 when the statement returns no row.
    auto ask = [&](const char* sql) {
        auto stmt = Prepare(db, sql);
        return sqlite3_step(stmt.get()) == SQLITE_ROW ? sqlite3_column_int64(stmt.get(), 0) : 0;
    };
    const auto version = ask("PRAGMA user_version");
    if (version > kSchemaVersion) {
        throw std::runtime_error("index: the database was written by a newer tovikbt-index");
    }
    if (version == kSchemaVersion) {
        return;  // nothing to write: a database that only serves stays untouched
    }
    // A database without an entry table, such as a new file, only gets the schema; IF NOT EXISTS
    // lets kSchema run over any part that is already there.
    const bool old = version < kSchemaVersion &&
                     ask("SELECT count(*) FROM sqlite_master WHERE name = 'entry'") > 0;
    if (!old) {
        Exec(db, kSchema);
        return;
    }
    // IMMEDIATE takes the write lock at once. kSchema sets user_version inside this transaction,
    // so a rollback also leaves the old version.
    Exec(db, "BEGIN IMMEDIATE");
    try {
        Exec(db,
             "DROP INDEX IF EXISTS entry_newest; DROP TABLE IF EXISTS entry_words;"
             " ALTER TABLE entry RENAME TO entry_old;");
        Exec(db, kSchema);
        {
            // The new entry table is empty, so the writer numbers the entries again from 1 in
            // their old id order, each with a word key of the new layout.
            Writer writer(db);
            auto rows =
                Prepare(db, "SELECT title, size, date, files, hash FROM entry_old ORDER BY id");
            int rc;
            while ((rc = sqlite3_step(rows.get())) == SQLITE_ROW) {
                Entry e;
                e.title = ColumnText(rows.get(), 0);
                e.size = sqlite3_column_int64(rows.get(), 1);
                e.date = ColumnText(rows.get(), 2);
                e.files = sqlite3_column_int64(rows.get(), 3);
                e.hash = ColumnText(rows.get(), 4);
                writer.Put(e);
            }
            if (rc != SQLITE_DONE) {
                Fail(db, "upgrading the index");
            }
            writer.Finish();
        }
        // The block above has destroyed the writer and the read of entry_old, so their statements
        // are finalized before the old table is dropped.
        Exec(db, "DROP TABLE entry_old; COMMIT");
    } catch (...) {
        // The result of ROLLBACK is ignored so that the original exception is the one rethrown.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

}  // namespace tovik::service::sqlite
