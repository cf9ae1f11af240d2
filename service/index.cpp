// SQLite storage and search. In-memory indexes use the memdb VFS under a process-unique name so
// that every connection of the pool sees the same database; each connection serves one thread
// at a time with its own prepared statements.
//
// An entry's rowid in the word table is its place in the rank order (shorter titles first, then
// newer): the word table returns matches in rowid order, so a search reads its best matches
// first, stops when the page is full, and never sorts.
#include "service/index.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <istream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "common/free.h"
#include "service/utf8.h"

namespace tovik::service {

namespace {

using DbPtr = std::unique_ptr<sqlite3, Free<sqlite3_close_v2>>;
using StmtPtr = std::unique_ptr<sqlite3_stmt, Free<sqlite3_finalize>>;

// 1: the first layout (folded titles, one word column ranked by bm25). 2: word keys and marks.
constexpr int kSchemaVersion = 2;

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

constexpr const char* kColumns = "e.title, e.size, e.date, e.files, e.hash";

// Word keys: title length in tokens (10 bits), then the date (22 bits, newest first), then the
// id (31 bits, highest first). Unique because the id is in it.
constexpr int kIdBits = 31;
constexpr int kDayBits = 22;
constexpr std::int64_t kMaxId = (std::int64_t{1} << kIdBits) - 1;
constexpr std::int64_t kMaxDay = (std::int64_t{1} << kDayBits) - 1;
constexpr std::int64_t kMaxLength = (std::int64_t{1} << (63 - kIdBits - kDayBits)) - 1;

// Days from 0000-01-01 to a YYYY-MM-DD date (at most 3,652,424 for 9999-12-31).
std::int64_t DayNumber(std::string_view date) {
    auto number = [&](std::size_t at, std::size_t length) {
        std::int64_t n = 0;
        for (std::size_t i = at; i < at + length && i < date.size(); ++i) {
            n = n * 10 + (date[i] >= '0' && date[i] <= '9' ? date[i] - '0' : 0);
        }
        return n;
    };
    std::int64_t y = number(0, 4);
    const std::int64_t m = std::clamp<std::int64_t>(number(5, 2), 1, 12);
    const std::int64_t d = std::clamp<std::int64_t>(number(8, 2), 1, 31);
    // Days from civil, counted from 0000-03-01 of the proleptic Gregorian calendar.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return std::clamp<std::int64_t>(era * 146097 + doe + 60, 0, kMaxDay);
}

std::int64_t WordKey(std::size_t tokens, std::string_view date, std::int64_t id) {
    const auto length = std::min(static_cast<std::int64_t>(tokens), kMaxLength);
    return (length << (kIdBits + kDayBits)) | ((kMaxDay - DayNumber(date)) << kIdBits) |
           (kMaxId - id);
}

std::int64_t IdOfWordKey(std::int64_t key) {
    return kMaxId - (key & kMaxId);
}

[[noreturn]] void Fail(sqlite3* db, const std::string& what) {
    throw std::runtime_error(what + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

void Exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        Fail(db, "index");
    }
}

StmtPtr Prepare(sqlite3* db, const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) !=
        SQLITE_OK) {
        Fail(db, "prepare");
    }
    return StmtPtr(stmt);
}

void BindText(sqlite3_stmt* stmt, int index, std::string_view text) {
    sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
    const auto* text = sqlite3_column_text(stmt, column);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)))
                : std::string();
}

Entry ReadEntry(sqlite3_stmt* stmt) {  // the kColumns of a row
    Entry e;
    e.title = ColumnText(stmt, 0);
    e.size = sqlite3_column_int64(stmt, 1);
    e.date = ColumnText(stmt, 2);
    e.files = sqlite3_column_int64(stmt, 3);
    e.hash = ColumnText(stmt, 4);
    return e;
}

std::string JoinTokens(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& t : tokens) {
        if (!out.empty()) {
            out.push_back(' ');
        }
        out += t;
    }
    return out;
}

// Neighbouring marks of a run as one token each ("§2e§2e"), distinct: a run of common marks
// that is itself rare is found through its rarest pair rather than by reading every title that
// holds the marks.
std::vector<std::string> MarkPairs(const std::vector<std::string>& marks) {
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
        const std::string_view gap = "\xC2\xA7";
        if (marks[i] != gap && marks[i + 1] != gap) {
            auto pair = marks[i] + marks[i + 1];
            if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) {
                pairs.push_back(std::move(pair));
            }
        }
    }
    return pairs;
}

// The marks column: the marks in order, then after a gap their pairs.
std::string MarksColumn(std::string_view title) {
    const auto marks = MarkTokens(title);
    auto column = JoinTokens(marks);
    if (const auto pairs = MarkPairs(marks); !pairs.empty()) {
        column += " \xC2\xA7 " + JoinTokens(pairs);
    }
    return column;
}

// Adds or updates entries by info-hash. The word table takes its rows at the end, in rowid
// order: FTS5 writes out what it holds each time a rowid comes lower than the one before, and
// word keys in arrival order would make that nearly every row.
class Writer {
  public:
    explicit Writer(sqlite3* db) : db_(db) {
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
        auto last = Prepare(db, "SELECT coalesce(max(id), 0) FROM entry");
        Step(last);
        nextId_ = sqlite3_column_int64(last.get(), 0) + 1;
    }

    // True when an entry with the same info-hash was there and is now updated.
    bool Put(const Entry& entry) {
        BindText(find_.get(), 1, entry.hash);
        const bool exists = Step(find_);
        const std::int64_t id = exists ? sqlite3_column_int64(find_.get(), 0) : nextId_;
        const std::int64_t oldKey = exists ? sqlite3_column_int64(find_.get(), 1) : 0;
        sqlite3_reset(find_.get());
        if (!exists && nextId_++ > kMaxId) {
            throw std::runtime_error("index: no more entries fit");
        }
        const auto words = Tokenize(entry.title);
        const std::int64_t key = WordKey(words.size(), entry.date, id);
        if (exists) {
            // Added earlier in this import, or already in the word table.
            sqlite3_bind_int64(dropNew_.get(), 1, oldKey);
            Step(dropNew_);
            if (sqlite3_changes(db_) == 0) {
                sqlite3_bind_int64(gone_.get(), 1, oldKey);
                Step(gone_);
            }
        }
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
        sqlite3_bind_int64(add_.get(), 1, key);
        BindText(add_.get(), 2, JoinTokens(words));
        BindText(add_.get(), 3, MarksColumn(entry.title));
        Step(add_);
        return exists;
    }

    // Brings the word table in step: the old rows out, then the new ones in, each in rowid order.
    void Finish() {
        Exec(db_,
             "DELETE FROM entry_words WHERE rowid IN (SELECT key FROM words_gone);"
             "INSERT INTO entry_words(rowid, words, marks)"
             " SELECT key, words, marks FROM words_new ORDER BY key;"
             "DELETE FROM words_gone; DELETE FROM words_new;");
    }

  private:
    // Runs a statement that returns at most one row; true when it did. Left unreset when true.
    bool Step(const StmtPtr& stmt) {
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

    sqlite3* db_;
    StmtPtr find_, insert_, update_, dropNew_, gone_, add_;
    std::int64_t nextId_ = 1;
};

// Creates the tables, or rebuilds those of an older layout in place (titles are tokenized again).
void Migrate(sqlite3* db) {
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
    const bool old = version < kSchemaVersion &&
                     ask("SELECT count(*) FROM sqlite_master WHERE name = 'entry'") > 0;
    if (!old) {
        Exec(db, kSchema);
        return;
    }
    Exec(db, "BEGIN IMMEDIATE");
    try {
        Exec(db,
             "DROP INDEX IF EXISTS entry_newest; DROP TABLE IF EXISTS entry_words;"
             " ALTER TABLE entry RENAME TO entry_old;");
        Exec(db, kSchema);
        {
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
        Exec(db, "DROP TABLE entry_old; COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// An FTS5 string; the tokens put in it hold no quotes, but doubling them keeps it so.
std::string Quote(std::string_view token) {
    std::string out = "\"";
    for (const char c : token) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + '"';
}

// Blanks include the ideographic space, which folding turns into a plain one.
bool IsBlank(std::string_view text) {
    return FoldText(text).find_first_not_of(" \t\r\n") == std::string::npos;
}

std::atomic<std::uint64_t> gIndexCounter{0};

}  // namespace

// What a keyword asks the word table. Each blank-separated part of the keyword is one phrase of
// its tokens, all parts required; a keyword without letters, digits or CJK looks for its runs of
// punctuation instead. Only tokens go into the expression, quoted, so no keyword can inject FTS5
// syntax.
struct Index::Query {
    std::string exact;  // whole words
    std::string wider;  // words also as beginnings of longer ones; empty when the same as exact
    std::string key;    // for the cache

    // Word beginnings are tried for this many words at most: each costs a merge of all the
    // words it begins.
    static constexpr int kMaxBeginnings = 8;

    static std::optional<Query> Of(std::string_view keyword) {
        std::vector<std::string> parts{std::string()};
        std::size_t pos = 0;
        while (pos < keyword.size()) {
            const std::size_t start = pos;
            const auto cp = NextCodePoint(keyword, pos);
            if (cp &&
                (FoldCodePoint(*cp) == U' ' || *cp == U'\t' || *cp == U'\r' || *cp == U'\n')) {
                if (!parts.back().empty()) {
                    parts.emplace_back();
                }
            } else {
                parts.back().append(keyword.substr(start, pos - start));
            }
        }
        Query query;
        int beginnings = 0;
        auto add = [](std::string& expression, const std::string& phrase) {
            expression += (expression.empty() ? "" : " AND ") + phrase;
        };
        for (const auto& part : parts) {
            const auto tokens = TokenizeWords(part);
            if (tokens.empty()) {
                continue;
            }
            std::string exact, wider;
            for (const auto& token : tokens) {
                exact += (exact.empty() ? "" : " + ") + Quote(token.text);
                wider += (wider.empty() ? "" : " + ") + Quote(token.text);
                if (token.word && beginnings < kMaxBeginnings) {
                    wider += '*';
                    ++beginnings;
                }
            }
            add(query.exact, exact);
            add(query.wider, wider);
        }
        if (query.exact.empty()) {
            for (const auto& part : parts) {
                const auto marks = MarkTokens(part);
                std::string phrase;
                for (const auto& token : marks) {
                    phrase += (phrase.empty() ? "" : " + ") + Quote(token);
                }
                if (!phrase.empty()) {
                    add(query.exact, phrase);
                }
                for (const auto& pair : MarkPairs(marks)) {
                    add(query.exact, Quote(pair));
                }
            }
            query.wider.clear();
        }
        if (query.exact.empty()) {
            return std::nullopt;
        }
        if (beginnings == 0) {
            query.wider.clear();
        }
        query.key = query.exact + '\n' + query.wider;
        return query;
    }
};

struct Index::Connection {
    DbPtr db;
    StmtPtr newestAt, newestBefore, matches, row;
};

Index::Index(const std::string& path) {
    if (path.empty()) {
        uri_ = "file:/tovik-index-" + std::to_string(gIndexCounter.fetch_add(1)) + "?vfs=memdb";
    } else {
        uri_ = path;
    }
    writer_ = Open(false);
    CountEntries();
    FindPageStarts(writer_->db.get());
}

Index::~Index() {
    idle_.clear();
    writer_.reset();  // the last connection of a memdb database frees it
}

std::unique_ptr<Index::Connection> Index::Open(bool readOnly) {
    sqlite3* raw = nullptr;
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(uri_.c_str(), &raw, flags, nullptr);
    auto connection = std::make_unique<Connection>();
    connection->db.reset(raw);
    if (rc != SQLITE_OK) {
        Fail(raw, "cannot open " + uri_);
    }
    sqlite3_busy_timeout(raw, 5000);
    if (!readOnly) {
        Migrate(raw);
    }
    // A page of the newest-first listing starts at a known (date, id): the rest of that date,
    // then the dates before it, each a seek in the index.
    connection->newestAt = Prepare(raw, std::string("SELECT ") + kColumns +
                                            " FROM entry e WHERE e.date = ?1 AND e.id <= ?2"
                                            " ORDER BY e.date DESC, e.id DESC LIMIT ?3");
    connection->newestBefore = Prepare(raw, std::string("SELECT ") + kColumns +
                                                " FROM entry e WHERE e.date < ?1"
                                                " ORDER BY e.date DESC, e.id DESC LIMIT ?3");
    connection->matches = Prepare(raw,
                                  "SELECT rowid FROM entry_words WHERE entry_words MATCH ?1"
                                  " AND rowid > ?2 ORDER BY rowid");
    connection->row =
        Prepare(raw, std::string("SELECT ") + kColumns + " FROM entry e WHERE e.id = ?1");
    return connection;
}

std::unique_ptr<Index::Connection> Index::Acquire() {
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
    }
    return Open(true);
}

void Index::Release(std::unique_ptr<Connection> connection) {
    std::lock_guard lock(mutex_);
    idle_.push_back(std::move(connection));
}

void ImportReport::Reject(std::string why) {
    ++rejected;
    if (errors.size() < kMaxErrors) {
        errors.push_back(std::move(why));
    }
}

ImportReport Index::Import(std::string_view catalogText) {
    std::istringstream in{std::string(catalogText)};
    return Import(in);
}

ImportReport Index::Import(std::istream& catalog) {
    std::string line;
    std::int64_t number = 0;
    return ImportEntries([&](Entry& entry, ImportReport& report) {
        bool titleCut = false;
        bool tooLong = false;
        while (ReadCatalogLine(catalog, line, &titleCut, &tooLong)) {
            ++number;
            if (number == 1 && line.starts_with("\xEF\xBB\xBF")) {
                line.erase(0, 3);
            }
            if (line.empty() || line == "\r" || line.starts_with('#')) {
                continue;
            }
            const std::string where = "line " + std::to_string(number) + ": ";
            if (tooLong) {
                report.Reject(where + "longer than any entry can be");
                continue;
            }
            std::string why;
            bool cut = false;
            auto parsed = ParseCatalogLine(line, &why, &cut);
            if (!parsed) {
                report.Reject(where + why);
                continue;
            }
            report.cut += (cut || titleCut) ? 1 : 0;
            entry = std::move(*parsed);
            return true;
        }
        return false;
    });
}

ImportReport Index::ImportEntries(const EntrySource& next) {
    sqlite3* db = writer_->db.get();
    ImportReport report;
    Exec(db, "BEGIN");
    try {
        Writer writer(db);
        Entry entry;
        while (next(entry, report)) {
            ++(writer.Put(entry) ? report.updated : report.added);
        }
        writer.Finish();
        Exec(db, "COMMIT");
    } catch (...) {
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    CountEntries();
    FindPageStarts(db);
    std::lock_guard lock(cacheMutex_);
    lru_.clear();
    slots_.clear();
    cachedIds_ = 0;
    ++generation_;
    return report;
}

void Index::CountEntries() {
    auto stmt = Prepare(writer_->db.get(), "SELECT count(*), coalesce(max(date), '') FROM entry");
    IndexStats stats;
    if (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        stats.entries = sqlite3_column_int64(stmt.get(), 0);
        stats.newestDate = ColumnText(stmt.get(), 1);
    }
    std::lock_guard lock(statsMutex_);
    stats_ = std::move(stats);
}

IndexStats Index::Stats() const {
    std::lock_guard lock(statsMutex_);
    return stats_;
}

void Index::FindPageStarts(sqlite3* db) {
    auto stmt = Prepare(db, "SELECT date, id FROM entry ORDER BY date DESC, id DESC");
    auto starts = std::make_shared<PageStarts>();
    std::int64_t row = 0;
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        if (row++ % kPageSize == 0) {
            PageStart start{};
            const auto date = ColumnText(stmt.get(), 0);
            date.copy(start.date.data(), start.date.size());
            start.id = sqlite3_column_int64(stmt.get(), 1);
            starts->push_back(start);
        }
    }
    if (rc != SQLITE_DONE) {
        Fail(db, "index");
    }
    std::lock_guard lock(cacheMutex_);
    pageStarts_ = std::move(starts);
}

std::shared_ptr<Index::Ranking> Index::ReadOn(Connection& connection, const Query& query,
                                              const Ranking* from, std::int64_t limit) {
    auto ranking = std::make_shared<Ranking>(from ? *from : Ranking());
    auto& ids = ranking->ids;
    // Appends the matches of an expression after the last key read; true when it ran out before
    // the limit.
    auto read = [&](const std::string& expression) {
        sqlite3_stmt* stmt = connection.matches.get();
        BindText(stmt, 1, expression);
        sqlite3_bind_int64(stmt, 2, ranking->lastKey);
        int rc = SQLITE_ROW;
        while (static_cast<std::int64_t>(ids.size()) < limit &&
               (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            ranking->lastKey = sqlite3_column_int64(stmt, 0);
            ids.push_back(IdOfWordKey(ranking->lastKey));
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            Fail(connection.db.get(), "search");
        }
        return rc == SQLITE_DONE;
    };
    if (!ranking->wider) {
        if (!read(query.exact)) {
            return ranking;
        }
        if (query.wider.empty()) {
            ranking->complete = true;
            return ranking;
        }
        ranking->wider = true;
        ranking->lastKey = -1;
    }
    ranking->complete = read("(" + query.wider + ") NOT (" + query.exact + ")");
    return ranking;
}

std::shared_ptr<const Index::Ranking> Index::Rank(Connection& connection, const Query& query,
                                                  std::int64_t need) {
    std::unique_lock lock(cacheMutex_);
    std::shared_ptr<const Ranking> previous;
    while (true) {
        const auto found = slots_.find(query.key);
        if (found == slots_.end()) {
            break;
        }
        Slot& slot = found->second;
        if (slot.ranking && (slot.ranking->complete ||
                             static_cast<std::int64_t>(slot.ranking->ids.size()) >= need)) {
            lru_.splice(lru_.begin(), lru_, slot.lru);
            return slot.ranking;
        }
        previous = slot.ranking;
        if (!slot.running) {
            break;
        }
        const auto running = slot.running;
        lock.unlock();
        running->wait();
        lock.lock();
    }
    std::promise<void> done;
    const auto running = std::make_shared<std::shared_future<void>>(done.get_future().share());
    slots_[query.key].running = running;
    const auto generation = generation_;
    lock.unlock();

    // Page 1 of a new keyword needs only its first matches; later pages read on, at least twice
    // as far as read before.
    const auto read = previous ? static_cast<std::int64_t>(previous->ids.size()) : 0;
    const std::int64_t limit =
        !previous && need <= kPageSize + 1 ? need : std::max({need, 2 * read, kReadAhead});
    std::shared_ptr<const Ranking> ranking;
    std::exception_ptr failure;
    ++rankingsRun_;
    try {
        ranking = ReadOn(connection, query, previous.get(), limit);
    } catch (...) {
        failure = std::current_exception();
    }

    lock.lock();
    const auto found = slots_.find(query.key);
    if (found != slots_.end() && found->second.running == running) {
        Slot& slot = found->second;
        slot.running.reset();
        if (ranking && generation == generation_ && ranking->ids.size() <= kRankedMax) {
            if (slot.ranking) {
                cachedIds_ -= slot.ranking->ids.size();
                lru_.erase(slot.lru);
            }
            slot.ranking = ranking;
            lru_.push_front(query.key);
            slot.lru = lru_.begin();
            cachedIds_ += ranking->ids.size();
            while (cachedIds_ > kCachedIdsMax || lru_.size() > 4096) {
                const auto last = slots_.find(lru_.back());
                cachedIds_ -= last->second.ranking->ids.size();
                lru_.pop_back();
                if (last->second.running) {
                    last->second.ranking.reset();
                } else {
                    slots_.erase(last);
                }
            }
        } else if (!slot.ranking) {
            slots_.erase(found);
        }
    }
    done.set_value();
    lock.unlock();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return ranking;
}

SearchPage Index::Newest(Connection& connection, std::int64_t page) {
    SearchPage result;
    std::shared_ptr<const PageStarts> starts;
    {
        std::lock_guard lock(cacheMutex_);
        starts = pageStarts_;
    }
    if (!starts || page > static_cast<std::int64_t>(starts->size())) {
        return result;
    }
    const PageStart& start = (*starts)[static_cast<std::size_t>(page - 1)];
    const std::string_view date(start.date.data(), start.date.size());
    // One row more than a page tells whether another page follows.
    for (sqlite3_stmt* stmt : {connection.newestAt.get(), connection.newestBefore.get()}) {
        const int want = kPageSize + 1 - static_cast<int>(result.hits.size());
        if (want == 0) {
            break;
        }
        BindText(stmt, 1, date);
        if (stmt == connection.newestAt.get()) {
            sqlite3_bind_int64(stmt, 2, start.id);
        }
        sqlite3_bind_int64(stmt, 3, want);
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            result.hits.push_back(ReadEntry(stmt));
        }
        sqlite3_reset(stmt);
        if (rc != SQLITE_DONE) {
            Fail(connection.db.get(), "search");
        }
    }
    if (static_cast<int>(result.hits.size()) > kPageSize) {
        result.hits.pop_back();
        result.more = true;
    }
    return result;
}

SearchPage Index::Search(std::string_view keyword, std::int64_t page) {
    SearchPage result;
    // Pages far past any catalog are empty without asking the database.
    if (page < 1 || page > (std::int64_t{1} << 40)) {
        return result;
    }
    auto connection = Acquire();
    struct Return {
        Index* index;
        std::unique_ptr<Connection>& connection;
        ~Return() { index->Release(std::move(connection)); }
    } giveBack{this, connection};

    if (IsBlank(keyword)) {
        return Newest(*connection, page);
    }
    const auto query = Query::Of(keyword);
    if (!query) {
        return result;
    }
    const std::int64_t offset = (page - 1) * kPageSize;
    const auto ranking = Rank(*connection, *query, offset + kPageSize + 1);
    const auto total = static_cast<std::int64_t>(ranking->ids.size());
    sqlite3_stmt* row = connection->row.get();
    for (std::int64_t i = offset; i < total && i < offset + kPageSize; ++i) {
        sqlite3_bind_int64(row, 1, ranking->ids[static_cast<std::size_t>(i)]);
        if (sqlite3_step(row) == SQLITE_ROW) {
            result.hits.push_back(ReadEntry(row));
        }
        sqlite3_reset(row);
    }
    result.more = total > offset + kPageSize;
    return result;
}

}  // namespace tovik::service
