// How the PostgreSQL store reads. Every statement with a value in it is prepared and takes the
// value as a parameter; tokens reach the database as tsquery values and arrays, never as SQL.
//
// Matches are read in rank order from each token's entries (word_post, mark_post): a lone
// token's directly, several by looking up the rarest one's entries in the others' and then by
// merging them, word beginnings through the words they begin. Entries are read for the rest of
// the query only: phrases, beginnings, and the exclusion of what the whole-word pass found.
#include "service/postgres_reader.h"

#include <algorithm>
#include <optional>

#include "service/word_key.h"

namespace tovik::service::postgres {

namespace {

constexpr int kSearchStatementMs = 10'000;
constexpr std::int64_t kNearScan = 5'000;    // entries checked in rank order before the index
constexpr std::int64_t kDriverScan = 5'000;  // a token's entries checked before the index
constexpr int kMerged = 4;                   // tokens whose entries are merged at most
constexpr std::int64_t kProbeScan = 1'000;   // a token's entries looked up in the others' first
constexpr int kBegunWords = 64;              // words a beginning is read through at most
constexpr std::int64_t kBegunBatch = 64;     // their entries checked at a time

// The query as a tsquery value: every phrase required, its tokens side by side; wider, its
// beginnings of words as prefixes.
std::string TsQuery(const Query& query, bool wider) {
    std::string out;
    for (const auto& phrase : query.phrases) {
        out += out.empty() ? "(" : " & (";
        for (std::size_t i = 0; i < phrase.size(); ++i) {
            out += i == 0 ? "" : " <-> ";
            AppendLexeme(out, phrase[i].text);
            if (wider && phrase[i].beginning) {
                out += ":*";
            }
        }
        out += ')';
    }
    return out;
}

// The array value of no tokens.
constexpr const char* kNoTokens = "{}";

Entry ReadEntry(PGresult* result, int row, int from) {  // title, size, date, files, hash
    Entry e;
    e.title.assign(PQgetvalue(result, row, from),
                   static_cast<std::size_t>(PQgetlength(result, row, from)));
    e.size = std::stoll(PQgetvalue(result, row, from + 1));
    e.date = PQgetvalue(result, row, from + 2);
    e.files = std::stoll(PQgetvalue(result, row, from + 3));
    e.hash = PQgetvalue(result, row, from + 4);
    return e;
}

class PostgresReader final : public Reader {
  public:
    PostgresReader(Health& health, Source& source, ConnectionPool<Connection>::Lease lease)
        : health_(health), source_(source), c_(std::move(lease)) {}
    // A search that went through from start to end ends an outage; one that got some answers
    // and then failed does not.
    ~PostgresReader() override;

    std::uint64_t Version() override {
        const auto r = Ask("version", {});
        version_ = PQntuples(r.get()) == 1 ? std::stoull(PQgetvalue(r.get(), 0, 0)) : 0;
        return version_;
    }

    bool Matches(const Query& query, bool wider, std::int64_t& lastKey, std::int64_t limit,
                 std::vector<std::int64_t>& ids) override {
        const auto want = limit - static_cast<std::int64_t>(ids.size());
        if (want <= 0) {
            return false;
        }
        std::string expression = TsQuery(query, false);
        if (wider) {
            expression = TsQuery(query, true) + " & !(" + expression + ")";
        }
        const std::string column = query.marks ? "marks" : "words";
        // Every match holds each whole token of the query, so any of them can lead in rank order.
        std::vector<const std::string*> whole;
        for (const auto& phrase : query.phrases) {
            for (const auto& term : phrase) {
                if (!(wider && term.beginning) &&
                    std::none_of(whole.begin(), whole.end(),
                                 [&](const std::string* t) { return *t == term.text; })) {
                    whole.push_back(&term.text);
                }
            }
        }
        if (whole.empty()) {
            return Begun(query, column, expression, lastKey, want, ids);
        }
        // Word beginnings besides: a match holds one of the words the longest one begins.
        std::string anyOf = kNoTokens;
        if (wider) {
            const auto begun = WordsBegun(query, column);
            if (begun == kNoTokens) {
                return true;
            }
            anyOf = begun.value_or(kNoTokens);
        }
        // Whether holding the whole tokens is all a match needs: no phrase of several tokens,
        // no beginnings of words.
        const bool exact =
            !wider && std::all_of(query.phrases.begin(), query.phrases.end(),
                                  [](const Phrase& phrase) { return phrase.size() == 1; });
        return Driven(column, expression, whole, exact, anyOf, lastKey, want, ids);
    }

    std::vector<Entry> Rows(const std::vector<std::int64_t>& ids) override {
        const auto r = Ask("rows", {IntArray(ids)});
        std::unordered_map<std::int64_t, int> at;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            at.emplace(std::stoll(PQgetvalue(r.get(), i, 0)), i);
        }
        std::vector<Entry> rows;
        for (const auto id : ids) {
            if (const auto found = at.find(id); found != at.end()) {
                rows.push_back(ReadEntry(r.get(), found->second, 1));
            }
        }
        return rows;
    }

    std::vector<Entry> Newest(std::int64_t page) override;

    IndexStats Stats() override {
        const auto r = Ask("stats", {});
        IndexStats stats;
        if (PQntuples(r.get()) == 1) {
            stats.entries = std::stoll(PQgetvalue(r.get(), 0, 0));
            stats.newestDate = PQgetvalue(r.get(), 0, 1);
        }
        return stats;
    }

  private:
    // The matches after lastKey, read in the rank order of whole tokens' entries. A lone
    // token's entries are the matches. Two or more: the rarest one's next entries, a bounded
    // number, looked up in the others', then the rarest ones' entries merged; each checked
    // against the whole query unless holding the tokens is all it asks. One with more to
    // check: its next entries checked, a bounded number, then the word index.
    bool Driven(const std::string& column, const std::string& expression,
                const std::vector<const std::string*>& whole, bool exact, const std::string& anyOf,
                std::int64_t& lastKey, std::int64_t want, std::vector<std::int64_t>& ids) {
        if (whole.size() == 1 && exact) {
            return Take(Ask((column + "Post").c_str(),
                            {*whole[0], std::to_string(lastKey), std::to_string(want)}),
                        lastKey, ids) < want;
        }
        const auto from = std::to_string(lastKey);
        if (whole.size() > 1) {
            // Rarest first, as the database's statistics tell.
            const auto commonest = CommonestTokens();
            std::vector<std::pair<double, const std::string*>> by;
            for (const auto* token : whole) {
                by.emplace_back(commonest->Share(column, *token), token);
            }
            std::stable_sort(by.begin(), by.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            // The rarest one's next entries looked up in the others' first: cheap when they
            // hold the others often, and bounded when not. Then all merged from there.
            std::vector<const std::string*> others;
            for (std::size_t i = 1; i < by.size(); ++i) {
                others.push_back(by[i].second);
            }
            const auto found =
                Take(Ask((column + "Probed").c_str(),
                         {expression, *by[0].second, from, TextArray(others), exact ? "t" : "f",
                          std::to_string(want), std::to_string(kProbeScan), anyOf}),
                     lastKey, ids);
            if (found == want) {
                return false;
            }
            if (RanOut(column, *by[0].second, from, kProbeScan, lastKey)) {
                return true;
            }
            want -= found;
            const auto merged = std::min(by.size(), static_cast<std::size_t>(kMerged));
            std::vector<std::string> params{expression};
            for (std::size_t i = 0; i < merged; ++i) {
                params.push_back(*by[i].second);
            }
            params.push_back(std::to_string(lastKey));
            params.push_back(exact && merged == whole.size() ? "t" : "f");
            params.push_back(std::to_string(want));
            params.push_back(anyOf);
            return Take(Ask((column + "Merged" + std::to_string(merged)).c_str(), params), lastKey,
                        ids) < want;
        }
        const auto found = Take(Ask((column + "Driven").c_str(),
                                    {expression, *whole[0], from, std::to_string(kDriverScan),
                                     std::to_string(want), anyOf}),
                                lastKey, ids);
        if (found == want) {
            return false;
        }
        if (RanOut(column, *whole[0], from, kDriverScan, lastKey)) {
            return true;
        }
        return Indexed(column, expression, lastKey, want - found, ids);
    }

    // After a scan of the next `scan` entries of a token from `from` found too few matches:
    // whether the token's entries ran out there, and with them the matches; if not, lastKey
    // moves on to where the scan stopped, all matches before it having been found.
    bool RanOut(const std::string& column, const std::string& token, const std::string& from,
                std::int64_t scan, std::int64_t& lastKey) {
        const auto scanned = Ask((column + "Scanned").c_str(), {token, from, std::to_string(scan)});
        if (std::stoll(PQgetvalue(scanned.get(), 0, 0)) < scan) {
            return true;
        }
        lastKey = std::stoll(PQgetvalue(scanned.get(), 0, 1));
        return false;
    }

    // The matches after lastKey of a query of word beginnings only: the entries of the words
    // that the longest beginning begins, merged in rank order and checked against the query a
    // batch at a time, a bounded number of them; then the word index. A beginning of too many
    // words goes the way of common words.
    bool Begun(const Query& query, const std::string& column, const std::string& expression,
               std::int64_t& lastKey, std::int64_t want, std::vector<std::int64_t>& ids) {
        const auto begun = WordsBegun(query, column);
        if (!begun) {
            return NearThenIndexed(column, expression, lastKey, want, ids);
        }
        const auto& any = *begun;
        const auto batch = std::max<std::int64_t>(want, kBegunBatch);
        std::int64_t found = 0;
        for (std::int64_t checked = 0; checked < kDriverScan; checked += batch) {
            const auto r = Ask((column + "OfAny").c_str(),
                               {any, std::to_string(lastKey), std::to_string(batch), expression});
            const int n = PQntuples(r.get());
            for (int i = 0; i < n; ++i) {
                lastKey = std::stoll(PQgetvalue(r.get(), i, 0));
                if (std::string_view(PQgetvalue(r.get(), i, 1)) == "t") {
                    ids.push_back(IdOfWordKey(lastKey));
                    if (++found == want) {
                        return false;
                    }
                }
            }
            if (n < batch) {
                return true;  // the words' entries ran out, and with them the matches
            }
        }
        return Indexed(column, expression, lastKey, want - found, ids);
    }

    // The words that the query's longest beginning begins, as an array value, or nullopt when
    // there are more than kBegunWords. A beginning that is a phrase alone, the only one of the
    // query, leaves out itself: a title holding the whole word matched the whole-word pass.
    std::optional<std::string> WordsBegun(const Query& query, const std::string& column) {
        const std::string* longest = nullptr;
        int beginnings = 0;
        bool alone = false;
        for (const auto& phrase : query.phrases) {
            for (const auto& term : phrase) {
                if (term.beginning) {
                    ++beginnings;
                    alone = phrase.size() == 1;
                    if (!longest || term.text.size() > longest->size()) {
                        longest = &term.text;
                    }
                }
            }
        }
        if (!longest) {
            return std::nullopt;  // not asked for a query without beginnings
        }
        const auto r = Ask((column + "Begun").c_str(), {*longest, std::to_string(kBegunWords)});
        const int words = PQntuples(r.get());
        if (words > kBegunWords) {
            return std::nullopt;
        }
        std::vector<std::string> tokens;
        std::vector<const std::string*> kept;
        tokens.reserve(static_cast<std::size_t>(words));
        for (int i = 0; i < words; ++i) {
            tokens.emplace_back(PQgetvalue(r.get(), i, 0));
            if (!(beginnings == 1 && alone && tokens.back() == *longest)) {
                kept.push_back(&tokens.back());
            }
        }
        return TextArray(kept);
    }

    // The matches after lastKey: the next entries in rank order checked one by one, which finds
    // common words at once; then the word index from where that stopped.
    bool NearThenIndexed(const std::string& column, const std::string& expression,
                         std::int64_t& lastKey, std::int64_t want, std::vector<std::int64_t>& ids) {
        const auto near = Ask(
            (column + "Near").c_str(),
            {expression, std::to_string(lastKey), std::to_string(want), std::to_string(kNearScan)});
        std::int64_t found = 0;
        const int rows = PQntuples(near.get());
        for (int i = 0; i < rows; ++i) {
            if (std::string_view(PQgetvalue(near.get(), i, 1)) != "t") {
                break;  // the last row: where the scan stopped, null when nothing was left
            }
            lastKey = std::stoll(PQgetvalue(near.get(), i, 0));
            ids.push_back(IdOfWordKey(lastKey));
            ++found;
        }
        if (found == want) {
            return false;
        }
        if (PQgetisnull(near.get(), rows - 1, 0)) {
            return true;
        }
        lastKey = std::stoll(PQgetvalue(near.get(), rows - 1, 0));
        return Indexed(column, expression, lastKey, want - found, ids);
    }

    // The next matches after lastKey through the word index, which costs a row read per match.
    bool Indexed(const std::string& column, const std::string& expression, std::int64_t& lastKey,
                 std::int64_t want, std::vector<std::int64_t>& ids) {
        // With none, reading on starts after what was scanned.
        return Take(Ask((column + "Indexed").c_str(),
                        {expression, std::to_string(lastKey), std::to_string(want)}),
                    lastKey, ids) < want;
    }

    // Appends the word keys' ids, moving lastKey on; the number of rows.
    static std::int64_t Take(const ResultPtr& r, std::int64_t& lastKey,
                             std::vector<std::int64_t>& ids) {
        const int n = PQntuples(r.get());
        for (int i = 0; i < n; ++i) {
            lastKey = std::stoll(PQgetvalue(r.get(), i, 0));
            ids.push_back(IdOfWordKey(lastKey));
        }
        return n;
    }

    // A prepared statement, or with plain a statement without parameters.
    ResultPtr Ask(const char* statement, const std::vector<std::string>& params,
                  bool plain = false);

    // Read again at most once per version.
    std::shared_ptr<const Commonest> CommonestTokens();

    Health& health_;
    Source& source_;
    ConnectionPool<Connection>::Lease c_;
    bool failed_ = false;
    std::uint64_t version_ = 0;
};

std::shared_ptr<const Commonest> PostgresReader::CommonestTokens() {
    std::lock_guard lock(source_.commonestMutex);
    if (!source_.commonest || source_.commonest->version != version_) {
        auto found = std::make_shared<Commonest>();
        found->version = version_;
        const auto r = Ask("commonest", {});
        double wordsBelow = 1, marksBelow = 1;
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            const bool words = std::string_view(PQgetvalue(r.get(), i, 0)) == "word_post";
            const double share = std::stod(PQgetvalue(r.get(), i, 2));
            (words ? found->words : found->marks).emplace(PQgetvalue(r.get(), i, 1), share);
            auto& below = words ? wordsBelow : marksBelow;
            below = std::min(below, share);
        }
        found->wordsBelow = wordsBelow;
        found->marksBelow = marksBelow;
        source_.commonest = std::move(found);
    }
    return source_.commonest;
}

std::vector<Entry> PostgresReader::Newest(std::int64_t page) {
    const auto version = Version();
    std::shared_ptr<const PageStarts> starts;
    {
        std::lock_guard lock(source_.startsMutex);
        if (!source_.starts || source_.starts->version != version) {
            auto found = std::make_shared<PageStarts>();
            found->version = version;
            // A pass over the whole table, once per import: not cut by the time-out that
            // bounds a search, which it would outgrow with the table.
            try {
                Ask("BEGIN", {}, true);
                Ask("SET LOCAL statement_timeout = 0", {}, true);
                const auto r = Ask("starts", {std::to_string(kPageSize)});
                Ask("COMMIT", {}, true);
                for (int i = 0; i < PQntuples(r.get()); ++i) {
                    found->starts.emplace_back(PQgetvalue(r.get(), i, 0),
                                               std::stoll(PQgetvalue(r.get(), i, 1)));
                }
            } catch (...) {
                c_.Discard();  // never back to the pool inside a transaction
                throw;
            }
            source_.starts = std::move(found);
        }
        starts = source_.starts;
    }
    std::vector<Entry> rows;
    if (page > static_cast<std::int64_t>(starts->starts.size())) {
        return rows;
    }
    const auto& [date, id] = starts->starts[static_cast<std::size_t>(page - 1)];
    // The rest of the start's date, then the dates before it, each a seek in the index.
    auto read = [&](const ResultPtr& r) {
        for (int i = 0; i < PQntuples(r.get()); ++i) {
            rows.push_back(ReadEntry(r.get(), i, 0));
        }
    };
    read(Ask("newestAt", {date, std::to_string(id), std::to_string(kPageSize + 1)}));
    if (static_cast<int>(rows.size()) <= kPageSize) {
        read(Ask("newestBefore",
                 {date, std::to_string(kPageSize + 1 - static_cast<int>(rows.size()))}));
    }
    return rows;
}

PostgresReader::~PostgresReader() {
    if (!failed_) {
        health_.Answered();
    }
}

ResultPtr PostgresReader::Ask(const char* statement, const std::vector<std::string>& params,
                              bool plain) {
    try {
        return plain ? Exec(c_->conn.get(), statement) : Run(c_->conn.get(), statement, params);
    } catch (const IndexUnavailable& e) {
        failed_ = true;
        // libpq may not yet know the connection is gone; the others idle beside it likely went
        // down with it. A replica that fails rests a while and searches go elsewhere.
        c_.Discard();
        source_.pool.Clear();
        health_.Rest(source_);
        health_.Failed(e.what());
        throw;
    }
}

}  // namespace

std::unique_ptr<Connection> OpenReader(const std::string& address) {
    auto c = std::make_unique<Connection>();
    c->conn = Connect(address, kSearchStatementMs);
    PGconn* conn = c->conn.get();
    // Tokens' entries are merged as all are read in rank order, which stops at the page's last
    // match: hashing them or probing one per entry of another would read them all. No other
    // statement here joins tables, but for the one that probes each of a few words' entries,
    // which has no other way. The costs that this gives those plans must not compile them.
    Exec(conn, "SET enable_hashjoin = off; SET enable_nestloop = off; SET jit = off");
    Prepare(conn, "version", "SELECT generation FROM tovik_meta");
    Prepare(conn, "stats", "SELECT entries, newest FROM tovik_meta");
    // A beginning of many words is read in two ways, each bounded: the next entries in rank
    // order, checked one by one, which finds common words at once; then, when those held too
    // few, the word index from where that stopped, which finds rare words at once. The planner
    // is left no choice: guessing wrong costs seconds either way.
    for (const char* column : {"words", "marks"}) {
        const std::string near = std::string("WITH scan AS MATERIALIZED (SELECT wordkey, ") +
                                 column +
                                 " AS t FROM entry WHERE wordkey > $2::bigint ORDER BY wordkey"
                                 " LIMIT $4::bigint)"
                                 " (SELECT wordkey, true FROM scan WHERE t @@ $1::tsquery"
                                 " ORDER BY wordkey LIMIT $3::bigint)"
                                 " UNION ALL (SELECT max(wordkey), false FROM scan)";
        const std::string indexed = std::string("SELECT wordkey FROM entry WHERE ") + column +
                                    " @@ $1::tsquery AND wordkey + 0 > $2::bigint"
                                    " ORDER BY wordkey + 0 LIMIT $3::bigint";
        Prepare(conn, (std::string(column) + "Near").c_str(), near.c_str());
        Prepare(conn, (std::string(column) + "Indexed").c_str(), indexed.c_str());
        // A token's entries in rank order, read as far as needed. Of the next $7 entries of
        // one, those that also hold the tokens $4, checked against the query unless $5. One
        // token's next entries, each checked against the query, and how far a scan of them
        // reaches. ($6, $8: tokens of which a match holds one.)
        const std::string post = std::string(column) == "words" ? "word_post" : "mark_post";
        const std::string next =
            " WHERE token = $1 AND wordkey > $2::bigint ORDER BY wordkey"
            " LIMIT $3::bigint";
        Prepare(conn, (std::string(column) + "Post").c_str(),
                ("SELECT wordkey FROM " + post + next).c_str());
        // The check of an entry (at `at`) against the query $1, after the cheaper one that it
        // holds any of the tokens `any` (none: every entry passes that).
        const auto check = [&](const std::string& at, const std::string& any) {
            return "(cardinality(" + any + "::text[]) = 0 OR EXISTS (SELECT FROM " + post +
                   " q WHERE q.wordkey = " + at + " AND q.token = ANY(" + any +
                   "::text[]))) AND (SELECT e." + column +
                   " @@ $1::tsquery FROM entry e WHERE e.wordkey = " + at + ")";
        };
        Prepare(conn, (std::string(column) + "Driven").c_str(),
                ("SELECT s.wordkey FROM (SELECT wordkey FROM " + post +
                 " WHERE token = $2 AND wordkey > $3::bigint ORDER BY wordkey LIMIT $4::bigint) s"
                 " WHERE " +
                 check("s.wordkey", "$6") + " ORDER BY s.wordkey LIMIT $5::bigint")
                    .c_str());
        // The entries of 2 to kMerged tokens merged in rank order: $2.. the tokens, then where
        // to start, whether holding them is all a match needs, how many, and the tokens of
        // which a match holds one.
        for (int k = 2; k <= kMerged; ++k) {
            const auto n = [&](int i) { return "$" + std::to_string(i); };
            std::string merged = "SELECT t1.wordkey FROM " + post + " t1";
            std::string where = " WHERE t1.token = $2 AND t1.wordkey > " + n(k + 2) + "::bigint";
            for (int t = 2; t <= k; ++t) {
                const auto name = "t" + std::to_string(t);
                merged += " JOIN " + post + " " + name + " ON " + name + ".wordkey = t1.wordkey";
                where += " AND " + name + ".token = " + n(t + 1) + " AND " + name + ".wordkey > " +
                         n(k + 2) + "::bigint";
            }
            // The fence keeps the check above the merge, on its matches only.
            Prepare(conn, (std::string(column) + "Merged" + std::to_string(k)).c_str(),
                    ("SELECT m.wordkey FROM (" + merged + where +
                     " ORDER BY t1.wordkey OFFSET 0) m WHERE " + n(k + 3) + "::boolean OR (" +
                     check("m.wordkey", n(k + 5)) + ") ORDER BY m.wordkey LIMIT " + n(k + 4) +
                     "::bigint")
                        .c_str());
        }
        Prepare(conn, (std::string(column) + "Probed").c_str(),
                ("SELECT s.wordkey FROM (SELECT wordkey FROM " + post +
                 " WHERE token = $2 AND wordkey > $3::bigint ORDER BY wordkey LIMIT $7::bigint) s"
                 " WHERE (SELECT count(*) FROM " +
                 post +
                 " p WHERE p.wordkey = s.wordkey AND p.token = ANY($4::text[])) ="
                 " cardinality($4::text[]) AND ($5::boolean OR (" +
                 check("s.wordkey", "$8") + ")) ORDER BY s.wordkey LIMIT $6::bigint")
                    .c_str());
        Prepare(conn, (std::string(column) + "Scanned").c_str(),
                ("SELECT count(*), max(wordkey) FROM (SELECT wordkey FROM " + post + next + ") s")
                    .c_str());
        // The tokens that begin with $1, found one index step each, up to $2 and one more; and
        // the first $3 entries after $2 of any of the tokens $1, each checked against the query
        // $4.
        Prepare(
            conn, (std::string(column) + "Begun").c_str(),
            ("WITH RECURSIVE t(token, n) AS ((SELECT token, 1 FROM " + post +
             " WHERE token >= $1 ORDER BY token LIMIT 1) UNION ALL SELECT (SELECT p.token FROM " +
             post +
             " p WHERE p.token > t.token ORDER BY p.token LIMIT 1), t.n + 1 FROM t"
             " WHERE t.n <= $2::integer AND starts_with(t.token, $1))"
             " SELECT token FROM t WHERE starts_with(token, $1)")
                .c_str());
        Prepare(conn, (std::string(column) + "OfAny").c_str(),
                ("SELECT c.wordkey, (SELECT e." + std::string(column) +
                 " @@ $4::tsquery FROM entry e WHERE e.wordkey = c.wordkey) FROM (SELECT DISTINCT"
                 " w.wordkey FROM unnest($1::text[]) u(token), LATERAL (SELECT wordkey FROM " +
                 post +
                 " p WHERE p.token = u.token AND p.wordkey > $2::bigint ORDER BY p.wordkey"
                 " LIMIT $3::bigint) w ORDER BY w.wordkey LIMIT $3::bigint) c ORDER BY c.wordkey")
                    .c_str());
    }
    // The commonest tokens and the share of the entries of tokens that each has, as the last
    // ANALYZE found.
    Prepare(conn, "commonest",
            "SELECT s.tablename::text, v.token, v.share FROM pg_stats s,"
            " unnest(s.most_common_vals::text::text[], s.most_common_freqs) AS v(token, share)"
            " WHERE s.schemaname = current_schema() AND s.attname = 'token'"
            " AND s.tablename IN ('word_post', 'mark_post')");
    Prepare(conn, "rows",
            "SELECT id, title, size, date, files, hash FROM entry WHERE id = ANY($1::bigint[])");
    // The newest-first listing: where each page starts, then a page from a start.
    Prepare(conn, "starts",
            "SELECT date, id FROM (SELECT date, id, row_number() OVER"
            " (ORDER BY date DESC, id DESC) AS n FROM entry) s"
            " WHERE n % $1::bigint = 1 ORDER BY n");
    Prepare(conn, "newestAt",
            "SELECT title, size, date, files, hash FROM entry WHERE date = $1 AND id <= $2::bigint"
            " ORDER BY date DESC, id DESC LIMIT $3::bigint");
    Prepare(conn, "newestBefore",
            "SELECT title, size, date, files, hash FROM entry WHERE date < $1"
            " ORDER BY date DESC, id DESC LIMIT $2::bigint");
    return c;
}

Source::Source(std::string a)
    : address(std::move(a)), pool([this] { return OpenReader(address); }) {}

std::unique_ptr<Reader> OpenPostgresReader(Health& health, Source& source,
                                           ConnectionPool<Connection>::Lease lease) {
    return std::make_unique<PostgresReader>(health, source, std::move(lease));
}

}  // namespace tovik::service::postgres
