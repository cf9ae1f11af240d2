// The PostgreSQL layout and its version. Titles are matched through the service's own tokens,
// stored as tsvectors with their positions (phrases by position, word beginnings by prefix,
// both served by GIN indexes); PostgreSQL's own text parser is never used. Each token's entries
// are also kept in rank order, since a GIN index returns them in table order only.
#include <stdexcept>
#include <string>

#include "service/postgres_db.h"
#include "service/store.h"

namespace tovik::service::postgres {

namespace {

// 1: entries with their tokens as tsvectors. 2: the tokens' entries in rank order.
constexpr int kSchemaVersion = 2;

// Taken by every process that creates, migrates or writes the tables, for one transaction.
constexpr const char* kLock = "SELECT pg_advisory_xact_lock(7301164900017)";

constexpr const char* kSchema = R"sql(
CREATE TABLE tovik_meta(
    one boolean PRIMARY KEY DEFAULT true CHECK (one),
    version integer NOT NULL,
    generation bigint NOT NULL,
    entries bigint NOT NULL,
    newest text NOT NULL);
CREATE TABLE entry(
    id bigint PRIMARY KEY,
    hash text NOT NULL UNIQUE,
    title text NOT NULL,
    size bigint NOT NULL,
    date text NOT NULL,
    files bigint NOT NULL,
    wordkey bigint NOT NULL,
    words tsvector NOT NULL,
    marks tsvector NOT NULL);
CREATE INDEX entry_newest ON entry(date DESC, id DESC);
CREATE INDEX entry_wordkey ON entry(wordkey);
CREATE INDEX entry_words ON entry USING gin(words);
ALTER TABLE entry ALTER COLUMN words SET STATISTICS 1000;
CREATE INDEX entry_marks ON entry USING gin(marks);
INSERT INTO tovik_meta(version, generation, entries, newest) VALUES(1, 0, 0, '');
)sql";

// Version 1 to 2. The tokens are compared byte by byte, whatever the database's collation.
constexpr const char* kPostings = R"sql(
CREATE TABLE word_post(
    token text COLLATE "C" NOT NULL,
    wordkey bigint NOT NULL,
    PRIMARY KEY(token, wordkey));
CREATE TABLE mark_post(
    token text COLLATE "C" NOT NULL,
    wordkey bigint NOT NULL,
    PRIMARY KEY(token, wordkey));
ALTER TABLE word_post ALTER COLUMN token SET STATISTICS 1000;
ALTER TABLE mark_post ALTER COLUMN token SET STATISTICS 1000;
INSERT INTO word_post SELECT unnest(tsvector_to_array(words)), wordkey FROM entry ORDER BY 1, 2;
INSERT INTO mark_post SELECT unnest(tsvector_to_array(marks)), wordkey FROM entry ORDER BY 1, 2;
ANALYZE word_post, mark_post;
UPDATE tovik_meta SET version = 2, generation = generation + 1;
)sql";

}  // namespace

void Migrate(PGconn* conn) {
    Exec(conn, "BEGIN");
    try {
        Exec(conn, kLock, PGRES_TUPLES_OK);
        const auto exists =
            Exec(conn, "SELECT to_regclass('tovik_meta') IS NOT NULL", PGRES_TUPLES_OK);
        if (std::string(PQgetvalue(exists.get(), 0, 0)) == "t") {
            const auto version = Exec(conn, "SELECT version FROM tovik_meta", PGRES_TUPLES_OK);
            const int found = PQntuples(version.get()) == 1
                                  ? std::stoi(PQgetvalue(version.get(), 0, 0))
                                  : kSchemaVersion + 1;
            if (found > kSchemaVersion) {
                throw std::runtime_error(
                    "index: the database was written by a newer tovikbt-index");
            }
            if (found < 2) {
                Exec(conn, kPostings);
            }
        } else {
            Exec(conn, kSchema);
            Exec(conn, kPostings);
        }
        Exec(conn, "COMMIT");
    } catch (...) {
        PQclear(PQexec(conn, "ROLLBACK"));
        throw;
    }
}

}  // namespace tovik::service::postgres
