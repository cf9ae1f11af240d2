// The PostgreSQL store: many service processes over one database, searches on replicas while
// one answers, imports into the primary.
//
// Each import bumps a generation in the database in the same transaction, and every search reads
// it first: rankings are cached under the generation they were read at, so no process serves a
// ranking from before another process's import.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <mutex>
#include <unordered_map>

#include "service/postgres_reader.h"
#include "service/store.h"
#include "service/utf8.h"
#include "service/word_key.h"

namespace tovik::service {

namespace {

using namespace postgres;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kBatch = 20'000;                  // entries per COPY
constexpr std::int64_t kAnalyzeAfter = 5'000;           // entries imported
constexpr auto kReplicaRest = std::chrono::seconds(5);  // a replica found down is left alone

class PostgresStore final : public Store, public Health {
  public:
    PostgresStore(const std::string& primary, const std::vector<std::string>& replicas)
        : primary_(primary), writerAddress_(primary) {
        for (const auto& replica : replicas) {
            replicas_.push_back(std::make_unique<Source>(replica));
        }
        writer_ = Connect(primary, 0);
        Migrate(writer_.get());
        PrepareWriter();
        stats_ = ReadStats();
    }

    std::unique_ptr<StoreReader> Reader() override { return Read(); }

    // Replicas in turn, skipping those found down lately; the primary when none answers.
    std::unique_ptr<postgres::Reader> Read() {
        const auto now = Clock::now().time_since_epoch().count();
        const auto n = replicas_.size();
        const auto first = n == 0 ? 0 : next_.fetch_add(1) % n;
        for (std::size_t i = 0; i < n; ++i) {
            Source& replica = *replicas_[(first + i) % n];
            if (replica.restUntil.load() > now) {
                continue;
            }
            try {
                return OpenPostgresReader(*this, replica, replica.pool.Acquire());
            } catch (const IndexUnavailable&) {
                Rest(replica);
            }
        }
        try {
            auto lease = primary_.pool.Acquire();
            return OpenPostgresReader(*this, primary_, std::move(lease));
        } catch (const IndexUnavailable& e) {
            Failed(e.what());
            throw;
        }
    }

    ImportReport Import(const EntrySource& next) override;

    IndexStats Stats() override {
        try {
            auto reader = Read();
            auto stats = reader->Stats();
            std::lock_guard lock(mutex_);
            stats_ = stats;
            return stats;
        } catch (const std::exception&) {
            std::lock_guard lock(mutex_);
            return stats_;
        }
    }

    // An outage is logged once, when it begins, and once when it ends.
    void Failed(const std::string& why) override {
        if (!down_.exchange(true)) {
            std::cerr << "tovikbt-index: the database stopped answering: " << why << '\n';
        }
    }
    void Answered() override {
        if (down_.load(std::memory_order_relaxed) && down_.exchange(false)) {
            std::cerr << "tovikbt-index: the database at " << Redacted(primary_.address)
                      << " answers again\n";
        }
    }
    void Rest(Source& source) override {
        if (&source != &primary_) {
            source.restUntil = (Clock::now() + kReplicaRest).time_since_epoch().count();
        }
    }

  private:
    void PrepareWriter() {
        PGconn* conn = writer_.get();
        Exec(conn,
             "CREATE TEMP TABLE IF NOT EXISTS tovik_load(id bigint, hash text, title text,"
             " size bigint, date text, files bigint, wordkey bigint, words tsvector,"
             " marks tsvector)");
        Exec(conn, "CREATE TEMP TABLE IF NOT EXISTS tovik_touched(id bigint)");
        Prepare(conn, "existing", "SELECT hash, id FROM entry WHERE hash = ANY($1::text[])");
        Prepare(conn, "meta",
                "UPDATE tovik_meta SET generation = generation + 1,"
                " entries = entries + $1::bigint,"
                " newest = coalesce((SELECT max(date) FROM entry), '')");
    }
    IndexStats ReadStats() {
        const auto r =
            Exec(writer_.get(), "SELECT entries, newest FROM tovik_meta", PGRES_TUPLES_OK);
        IndexStats stats;
        stats.entries = std::stoll(PQgetvalue(r.get(), 0, 0));
        stats.newestDate = PQgetvalue(r.get(), 0, 1);
        return stats;
    }
    void Load(const std::vector<Entry>& batch, const std::vector<std::int64_t>& ids, bool updates);

    Source primary_;
    std::vector<std::unique_ptr<Source>> replicas_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> down_{false};

    std::mutex importMutex_;
    std::string writerAddress_;
    ConnPtr writer_;  // imports' alone, reopened after an outage

    std::mutex mutex_;
    IndexStats stats_;
};

void PostgresStore::Load(const std::vector<Entry>& batch, const std::vector<std::int64_t>& ids,
                         bool updates) {
    PGconn* conn = writer_.get();
    std::string data;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Entry& e = batch[i];
        const auto words = Tokenize(e.title);
        data += std::to_string(ids[i]);
        data += '\t';
        AppendCopyField(data, e.hash);
        data += '\t';
        AppendCopyField(data, e.title);
        data += '\t' + std::to_string(e.size) + '\t';
        AppendCopyField(data, e.date);
        data += '\t' + std::to_string(e.files) + '\t' +
                std::to_string(WordKey(words.size(), e.date, ids[i])) + '\t';
        AppendCopyField(data, TsVector(words));
        data += '\t';
        AppendCopyField(data, TsVector(MarksColumnTokens(e.title)));
        data += '\n';
    }
    Exec(conn, "COPY tovik_load FROM STDIN", PGRES_COPY_IN);
    if (PQputCopyData(conn, data.data(), static_cast<int>(data.size())) != 1 ||
        PQputCopyEnd(conn, nullptr) != 1) {
        throw IndexUnavailable(std::string("import: ") + PQerrorMessage(conn));
    }
    ResultPtr copied(PQgetResult(conn));
    while (ResultPtr more{PQgetResult(conn)}) {
    }
    if (PQresultStatus(copied.get()) != PGRES_COMMAND_OK) {
        throw std::runtime_error(std::string("import: ") + PQresultErrorMessage(copied.get()));
    }
    if (updates) {
        // The tokens of the entries' titles from before this import, under their earlier word
        // keys; those of this import's earlier batches are not stored yet.
        for (const char* drop :
             {"DELETE FROM word_post p USING (SELECT unnest(tsvector_to_array(e.words)) AS token,"
              " e.wordkey FROM entry e JOIN tovik_load l ON l.id = e.id) o"
              " WHERE p.token = o.token AND p.wordkey = o.wordkey",
              "DELETE FROM mark_post p USING (SELECT unnest(tsvector_to_array(e.marks)) AS token,"
              " e.wordkey FROM entry e JOIN tovik_load l ON l.id = e.id) o"
              " WHERE p.token = o.token AND p.wordkey = o.wordkey"}) {
            Exec(conn, drop);
        }
    }
    Exec(conn, "INSERT INTO tovik_touched SELECT id FROM tovik_load");
    Exec(conn,
         "INSERT INTO entry SELECT * FROM tovik_load ON CONFLICT (id) DO UPDATE SET"
         " title = excluded.title, size = excluded.size, date = excluded.date,"
         " files = excluded.files, wordkey = excluded.wordkey, words = excluded.words,"
         " marks = excluded.marks");
    Exec(conn, "TRUNCATE tovik_load");
}

ImportReport PostgresStore::Import(const EntrySource& next) {
    std::lock_guard importing(importMutex_);
    try {
        Exec(writer_.get(), "BEGIN");
    } catch (const IndexUnavailable&) {
        // Cut during an outage since the last import: once more on a new connection.
        writer_ = Connect(writerAddress_, 0);
        PrepareWriter();
        Exec(writer_.get(), "BEGIN");
    }
    PGconn* conn = writer_.get();
    ImportReport report;
    std::int64_t before = 0;  // entries before this import
    try {
        // One writer at a time over all processes; ids follow on from the highest, as in every
        // backend, so that the same catalog gets the same ids and the same order of equals.
        Exec(conn, "SELECT pg_advisory_xact_lock(7301164900017)", PGRES_TUPLES_OK);
        const auto last =
            Exec(conn, "SELECT coalesce(max(id), 0), count(*) FROM entry", PGRES_TUPLES_OK);
        std::int64_t nextId = std::stoll(PQgetvalue(last.get(), 0, 0)) + 1;
        before = std::stoll(PQgetvalue(last.get(), 0, 1));
        std::unordered_map<std::string, std::int64_t> seen;  // hash to id, this import's
        std::vector<Entry> batch;
        std::unordered_map<std::string, std::size_t> inBatch;
        std::vector<std::int64_t> ids;
        auto flush = [&] {
            if (batch.empty()) {
                return;
            }
            // Ids of the entries already there from earlier imports.
            std::vector<const std::string*> unknown;
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (ids[i] == 0) {
                    unknown.push_back(&batch[i].hash);
                }
            }
            const bool updates = unknown.size() < batch.size();
            std::unordered_map<std::string, std::int64_t> existing;
            if (!unknown.empty()) {
                const auto r = Run(conn, "existing", {TextArray(unknown)});
                for (int i = 0; i < PQntuples(r.get()); ++i) {
                    existing.emplace(PQgetvalue(r.get(), i, 0),
                                     std::stoll(PQgetvalue(r.get(), i, 1)));
                }
            }
            for (std::size_t i = 0; i < batch.size(); ++i) {
                if (ids[i] != 0) {
                    continue;
                }
                if (const auto found = existing.find(batch[i].hash); found != existing.end()) {
                    ids[i] = found->second;
                    ++report.updated;
                } else {
                    if (nextId > kMaxEntryId) {
                        throw std::runtime_error("index: no more entries fit");
                    }
                    ids[i] = nextId++;
                    ++report.added;
                }
                seen.emplace(batch[i].hash, ids[i]);
            }
            Load(batch, ids, updates || !existing.empty());
            batch.clear();
            inBatch.clear();
            ids.clear();
        };
        Entry entry;
        while (next(entry, report)) {
            if (const auto found = inBatch.find(entry.hash); found != inBatch.end()) {
                ++report.updated;  // the later one of the same hash wins
                batch[found->second] = entry;
                continue;
            }
            const auto known = seen.find(entry.hash);
            if (known != seen.end()) {
                ++report.updated;
            }
            inBatch.emplace(entry.hash, batch.size());
            ids.push_back(known != seen.end() ? known->second : 0);
            batch.push_back(entry);
            if (batch.size() >= kBatch) {
                flush();
            }
        }
        flush();
        // The tokens of every entry this import wrote, as it left them, in one sorted pass: a
        // pass per batch would scatter its writes over the whole index.
        Exec(conn, "SET LOCAL work_mem = '64MB'");
        for (const char* add :
             {"INSERT INTO word_post SELECT unnest(tsvector_to_array(words)), wordkey FROM entry"
              " WHERE id IN (SELECT id FROM tovik_touched) ORDER BY 1, 2",
              "INSERT INTO mark_post SELECT unnest(tsvector_to_array(marks)), wordkey FROM entry"
              " WHERE id IN (SELECT id FROM tovik_touched) ORDER BY 1, 2",
              "TRUNCATE tovik_touched"}) {
            Exec(conn, add);
        }
        Run(conn, "meta", {std::to_string(report.added)}, PGRES_COMMAND_OK);
        Exec(conn, "COMMIT");
    } catch (...) {
        PQclear(PQexec(conn, "ROLLBACK"));
        throw;
    }
    // A first large load is laid out in rank order, so that reading matches in rank order reads
    // neighbouring pages (it locks the table a while: only when it was nearly empty).
    if (report.added >= kAnalyzeAfter && report.added >= 10 * before) {
        Exec(conn, "CLUSTER entry USING entry_wordkey");
    }
    if (report.added + report.updated >= kAnalyzeAfter) {
        Exec(conn, "ANALYZE entry");
        // Marks the tokens' new pages all-visible, so that reading them needs the index only.
        Exec(conn, "VACUUM (ANALYZE) word_post, mark_post");
    }
    try {
        const auto stats = ReadStats();
        std::lock_guard lock(mutex_);
        stats_ = stats;
    } catch (const std::exception&) {
    }
    return report;
}

}  // namespace

std::unique_ptr<Store> OpenPostgresStore(const std::string& primary,
                                         const std::vector<std::string>& replicas) {
    return std::make_unique<PostgresStore>(primary, replicas);
}

}  // namespace tovik::service
