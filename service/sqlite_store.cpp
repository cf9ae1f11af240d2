// The SQLite store. In-memory indexes use the memdb VFS under a process-unique name so that
// every connection of the pool sees the same database; each connection serves one thread at a
// time with its own prepared statements.
//
// An entry's rowid in the word table is its word key: the word table returns matches in rowid
// order, so a search reads its best matches first, stops when the page is full, and never sorts.
#include <array>
#include <atomic>
#include <mutex>

#include "service/pool.h"
#include "service/sqlite_db.h"
#include "service/store.h"
#include "service/word_key.h"

namespace tovik::service {

namespace {

using namespace sqlite;

// ReadEntry reads these columns by position, so every statement that selects kColumns keeps this
// order.
constexpr const char* kColumns = "e.title, e.size, e.date, e.files, e.hash";

Entry ReadEntry(sqlite3_stmt* stmt) {  // the kColumns of a row
    Entry e;
    e.title = ColumnText(stmt, 0);
    e.size = sqlite3_column_int64(stmt, 1);
    e.date = ColumnText(stmt, 2);
    e.files = sqlite3_column_int64(stmt, 3);
    e.hash = ColumnText(stmt, 4);
    return e;
}

// An FTS5 string; tokens hold no quotes, but doubling them keeps it so.
std::string Quote(std::string_view token) {
    // Example: ab"c becomes "ab""c", which FTS5 reads as the single token ab"c.
    std::string out(1, '"');
    for (const char c : token) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    out += '"';
    return out;
}

// The phrases as an FTS5 expression, with word beginnings when wider.
std::string Expression(const Query& query, bool wider) {
    // Phrases are joined by AND and the words of a phrase by +, FTS5's phrase operator. The
    // phrases {big cat} and {red} give "big" + "cat" AND "red"; when wider, with cat a beginning,
    // "cat"* matches any word starting with cat.
    std::string expression;
    for (const auto& phrase : query.phrases) {
        expression += expression.empty() ? "" : " AND ";
        for (std::size_t i = 0; i < phrase.size(); ++i) {
            expression += i == 0 ? "" : " + ";
            expression += Quote(phrase[i].text);
            if (wider && phrase[i].beginning) {
                expression += '*';
            }
        }
    }
    return expression;
}

// Atomic, so stores created on different threads still get distinct in-memory names.
std::atomic<std::uint64_t> gMemoryCounter{0};

// The statements are prepared on db and declared after it, so they are finalized before the
// connection closes.
struct Connection {
    DbPtr db;
    StmtPtr newestAt, newestBefore, matches, row;
};

// Where each page of the newest-first order (date, id) starts.
struct PageStart {
    // Ten bytes, the length of a YYYY-MM-DD date.
    std::array<char, 10> date;
    std::int64_t id;
};
using PageStarts = std::vector<PageStart>;

class SqliteStore final : public Store {
  public:
    // An empty path names a memdb database whose name begins with a slash, which SQLite shares
    // among all connections of the process, as the pooled readers need. The writer is opened in
    // the body, and its Open runs Migrate, so the schema exists before any reader can be asked
    // for. Count then fills in the stats and the page starts.
    explicit SqliteStore(const std::string& path)
        : uri_(path.empty() ? "file:/tovik-index-" + std::to_string(gMemoryCounter.fetch_add(1)) +
                                  "?vfs=memdb"
                            : path),
          pool_([this] { return Open(true); }) {
        writer_ = Open(false);
        Count();
    }

    // The pool is cleared first so that the writer is the last connection to close.
    ~SqliteStore() override {
        pool_.Clear();
        writer_.reset();  // the last connection of a memdb database frees it
    }

    std::unique_ptr<StoreReader> Reader() override;
    ImportReport Import(const EntrySource& next) override;
    IndexStats Stats() override {
        std::lock_guard lock(mutex_);
        return stats_;
    }

    // Hands out the current snapshot; a reader keeps the one it got even after an import replaces
    // it.
    std::shared_ptr<const PageStarts> Starts() {
        std::lock_guard lock(mutex_);
        return pageStarts_;
    }

  private:
    std::unique_ptr<Connection> Open(bool readOnly);
    // Counts and finds where pages start, on the writer: only the constructor and imports call it.
    void Count();

    std::string uri_;
    ConnectionPool<Connection> pool_;
    std::mutex importMutex_;
    std::unique_ptr<Connection> writer_;  // imports' alone: opened without SQLite's mutex
    std::mutex mutex_;
    IndexStats stats_;
    std::shared_ptr<const PageStarts> pageStarts_;
};

class SqliteReader final : public StoreReader {
  public:
    SqliteReader(SqliteStore& store, ConnectionPool<Connection>::Lease lease)
        : store_(store), c_(std::move(lease)) {}

    // Imports clear the process's rankings themselves, and only this process writes the file.
    std::uint64_t Version() override { return 0; }

    // When wider, the expression is (words with beginnings) NOT (whole words), so no match of the
    // whole-word search comes again. The size is checked before each step, so no row is read past
    // limit: with limit 20 and 15 ids, at most five rows are read. When the limit ends the loop,
    // rc stays SQLITE_ROW and false is returned, since more may follow.
    bool Matches(const Query& query, bool wider, std::int64_t& lastKey, std::int64_t limit,
                 std::vector<std::int64_t>& ids) override {
        sqlite3_stmt* stmt = c_->matches.get();
        std::string expression;
        if (wider) {
            expression += '(';
            expression += Expression(query, true);
            expression += ") NOT (";
            expression += Expression(query, false);
            expression += ')';
        } else {
            expression = Expression(query, false);
        }
        BindText(stmt, 1, expression);
        sqlite3_bind_int64(stmt, 2, lastKey);
        int rc = SQLITE_ROW;
        while (static_cast<std::int64_t>(ids.size()) < limit &&
               (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            // lastKey moves with each row, so the next call resumes after it through rowid > ?2.
            lastKey = sqlite3_column_int64(stmt, 0);
            ids.push_back(IdOfWordKey(lastKey));
        }
        // Reset and cleared before rc is checked, so the statement is ready for the next search
        // even when this one throws.
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            Fail(c_->db.get(), "search");
        }
        return rc == SQLITE_DONE;
    }

    // Looks up each id alone, in the given order; an id without a row adds nothing, so the result
    // can be shorter than ids.
    std::vector<Entry> Rows(const std::vector<std::int64_t>& ids) override {
        std::vector<Entry> rows;
        sqlite3_stmt* row = c_->row.get();
        for (const auto id : ids) {
            sqlite3_bind_int64(row, 1, id);
            if (sqlite3_step(row) == SQLITE_ROW) {
                rows.push_back(ReadEntry(row));
            }
            sqlite3_reset(row);
        }
        return rows;
    }

    // Pages count from 1; a page beyond the recorded starts, or no starts at all, gives an empty
    // result.
    std::vector<Entry> Newest(std::int64_t page) override {
        std::vector<Entry> rows;
        const auto starts = store_.Starts();
        if (!starts || page > static_cast<std::int64_t>(starts->size())) {
            return rows;
        }
        // Starts were taken every kPageSize rows of the (date desc, id desc) order, so this one is
        // the first row of the page.
        const PageStart& start = (*starts)[static_cast<std::size_t>(page - 1)];
        const std::string_view date(start.date.data(), start.date.size());
        // The rest of the start's date, then the dates before it, each a seek in the index.
        for (sqlite3_stmt* stmt : {c_->newestAt.get(), c_->newestBefore.get()}) {
            // One row beyond a page is asked for, to show that a later page exists. If newestAt
            // returns 5 rows of the start's date, newestBefore is asked for 21 - 5 = 16; if
            // newestAt already returned 21, the second query is skipped.
            const int want = kPageSize + 1 - static_cast<int>(rows.size());
            if (want == 0) {
                break;
            }
            BindText(stmt, 1, date);
            // Only newestAt has ?2; binding ?3 on newestBefore works because SQLite numbers
            // parameters up to the largest index written.
            if (stmt == c_->newestAt.get()) {
                sqlite3_bind_int64(stmt, 2, start.id);
            }
            sqlite3_bind_int64(stmt, 3, want);
            int rc;
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                rows.push_back(ReadEntry(stmt));
            }
            sqlite3_reset(stmt);
            if (rc != SQLITE_DONE) {
                Fail(c_->db.get(), "search");
            }
        }
        return rows;
    }

  private:
    SqliteStore& store_;
    ConnectionPool<Connection>::Lease c_;
};

std::unique_ptr<StoreReader> SqliteStore::Reader() {
    // Each reader leases one pooled connection for the whole search and gives it back when
    // destroyed.
    return std::make_unique<SqliteReader>(*this, pool_.Acquire());
}

// Every connection is NOMUTEX, so SQLite does no locking of its own and each one must stay with
// one thread at a time. Readers open read-only; only the writer may create the file and run
// Migrate.
std::unique_ptr<Connection> SqliteStore::Open(bool readOnly) {
    sqlite3* raw = nullptr;
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(uri_.c_str(), &raw, flags, nullptr);
    // The handle is owned before rc is checked: sqlite3_open_v2 usually returns one even on
    // failure, and it still has to be closed.
    auto connection = std::make_unique<Connection>();
    connection->db.reset(raw);
    if (rc != SQLITE_OK) {
        Fail(raw, "cannot open " + uri_);
    }
    // Waits up to 5 s for a lock held by another connection before a statement fails with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(raw, 5000);
    if (!readOnly) {
        Migrate(raw);
    }
    connection->newestAt = Prepare(raw, std::string("SELECT ") + kColumns +
                                            " FROM entry e WHERE e.date = ?1 AND e.id <= ?2"
                                            " ORDER BY e.date DESC, e.id DESC LIMIT ?3");
    connection->newestBefore = Prepare(raw, std::string("SELECT ") + kColumns +
                                                " FROM entry e WHERE e.date < ?1"
                                                " ORDER BY e.date DESC, e.id DESC LIMIT ?3");
    // Ordered by rowid, the word key, so the best matches come first and a search stops at a full
    // page without sorting.
    connection->matches = Prepare(raw,
                                  "SELECT rowid FROM entry_words WHERE entry_words MATCH ?1"
                                  " AND rowid > ?2 ORDER BY rowid");
    connection->row =
        Prepare(raw, std::string("SELECT ") + kColumns + " FROM entry e WHERE e.id = ?1");
    return connection;
}

ImportReport SqliteStore::Import(const EntrySource& next) {
    // Imports run one at a time on the single writer connection, while readers use their own
    // pooled ones.
    std::lock_guard importing(importMutex_);
    sqlite3* db = writer_->db.get();
    ImportReport report;
    // One transaction for the whole import: any exception, from the source or from SQLite, rolls
    // everything back and is rethrown.
    Exec(db, "BEGIN");
    try {
        Writer writer(db);
        Entry entry;
        while (next(entry, report)) {
            // Put tells an update from an addition, so each entry counts in exactly one of the
            // two.
            ++(writer.Put(entry) ? report.updated : report.added);
        }
        writer.Finish();
        Exec(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // Counted again after the commit, so the stats and the page starts include the new rows; a
    // failed import never gets here and leaves them as they were.
    Count();
    return report;
}

// The new stats and starts are built without the lock and only swapped in under mutex_, so Stats
// and Starts never wait on the scan.
void SqliteStore::Count() {
    sqlite3* db = writer_->db.get();
    IndexStats stats;
    {
        auto stmt = Prepare(db, "SELECT count(*), coalesce(max(date), '') FROM entry");
        if (sqlite3_step(stmt.get()) == SQLITE_ROW) {
            stats.entries = sqlite3_column_int64(stmt.get(), 0);
            stats.newestDate = ColumnText(stmt.get(), 1);
        }
    }
    auto stmt = Prepare(db, "SELECT date, id FROM entry ORDER BY date DESC, id DESC");
    auto starts = std::make_shared<PageStarts>();
    std::int64_t row = 0;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        // A start every kPageSize rows: with kPageSize at 20 and 45 entries, rows 0, 20 and 40
        // begin pages 1 to 3.
        if (row++ % kPageSize == 0) {
            PageStart start{};
            const auto date = ColumnText(stmt.get(), 0);
            // Copies at most 10 bytes and adds no terminator; bytes a shorter text leaves stay
            // zero from the brace initialization.
            date.copy(start.date.data(), start.date.size());
            start.id = sqlite3_column_int64(stmt.get(), 1);
            starts->push_back(start);
        }
    }
    if (rc != SQLITE_DONE) {
        Fail(db, "index");
    }
    std::lock_guard lock(mutex_);
    stats_ = std::move(stats);
    pageStarts_ = std::move(starts);
}

}  // namespace

std::unique_ptr<Store> OpenSqliteStore(const std::string& path) {
    return std::make_unique<SqliteStore>(path);
}

bool IsPostgresAddress(std::string_view address) {
    // A case-sensitive prefix test; any other address is taken as an SQLite path.
    return address.starts_with("postgresql://") || address.starts_with("postgres://");
}

}  // namespace tovik::service
