#include "service/postgres_db.h"

#include <map>
#include <stdexcept>
#include <string_view>

#include "service/store.h"

namespace tovik::service::postgres {

namespace {

// libpq's messages run over several lines; a log line or an error reply wants one.
std::string OneLine(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n' || c == '\t' || c == '\r') {
            if (!out.empty() && out.back() != ' ') {
                out += ' ';
            }
        } else {
            out += c;
        }
    }
    while (!out.empty() && out.back() == ' ') {
        out.pop_back();
    }
    return out;
}

// Failures that say the database is away or too slow, not that the statement was wrong: the
// connection classes, shut-downs, cancels and time-outs, lack of resources.
bool IsOutage(PGconn* conn, const PGresult* result) {
    if (PQstatus(conn) != CONNECTION_OK) {
        return true;
    }
    // libpq's own failures (a connection closed under it) carry no SQLSTATE; the server's do.
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    if (!state) {
        return true;
    }
    const std::string_view s(state);
    return s.starts_with("08") || s.starts_with("57") || s.starts_with("53");
}

ResultPtr Check(PGconn* conn, ResultPtr result, ExecStatusType expect, const char* what) {
    if (result && PQresultStatus(result.get()) == expect) {
        return result;
    }
    const auto message =
        OneLine(result ? PQresultErrorMessage(result.get()) : PQerrorMessage(conn));
    if (IsOutage(conn, result.get())) {
        throw IndexUnavailable(std::string(what) + ": " + message);
    }
    throw std::runtime_error(std::string(what) + ": " + message);
}

}  // namespace

std::string Redacted(const std::string& address) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(address.c_str(), &error);
    PQfreemem(error);
    if (!options) {
        return "(an address libpq cannot read)";
    }
    std::string user, host, port, dbname;
    for (auto* o = options; o->keyword; ++o) {
        const std::string_view key(o->keyword);
        const std::string value = o->val ? o->val : "";
        if (key == "user") {
            user = value;
        } else if (key == "host" || (key == "hostaddr" && host.empty())) {
            host = value;
        } else if (key == "port") {
            port = value;
        } else if (key == "dbname") {
            dbname = value;
        }
    }
    PQconninfoFree(options);
    return "postgresql://" + (user.empty() ? "" : user + "@") + host +
           (port.empty() ? "" : ":" + port) + "/" + dbname;
}

ConnPtr Connect(const std::string& address, int statementMs) {
    // Defaults first: what the address itself sets wins.
    // Each search planned for its own words: reading in rank order suits common ones, the word
    // index rare ones, and a plan made once for any words suits neither.
    const auto options = "-c statement_timeout=" + std::to_string(statementMs) +
                         " -c plan_cache_mode=force_custom_plan";
    const char* keys[] = {"connect_timeout",
                          "keepalives",
                          "keepalives_idle",
                          "keepalives_interval",
                          "keepalives_count",
                          "tcp_user_timeout",
                          "options",
                          "dbname",
                          nullptr};
    const char* values[] = {"3",    "1", "10", "5", "3", "20000", options.c_str(), address.c_str(),
                            nullptr};
    ConnPtr conn(PQconnectdbParams(keys, values, 1));
    if (!conn) {
        throw std::bad_alloc();
    }
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        throw IndexUnavailable("cannot reach the database at " + Redacted(address) + ": " +
                               OneLine(PQerrorMessage(conn.get())));
    }
    PQsetClientEncoding(conn.get(), "UTF8");
    return conn;
}

ResultPtr Exec(PGconn* conn, const char* sql, ExecStatusType expect) {
    return Check(conn, ResultPtr(PQexec(conn, sql)), expect, "query");
}

ResultPtr Run(PGconn* conn, const char* statement, const std::vector<std::string>& params,
              ExecStatusType expect) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& p : params) {
        values.push_back(p.c_str());
    }
    return Check(conn,
                 ResultPtr(PQexecPrepared(conn, statement, static_cast<int>(values.size()),
                                          values.data(), nullptr, nullptr, 0)),
                 expect, "query");
}

void Prepare(PGconn* conn, const char* name, const char* sql) {
    Check(conn, ResultPtr(PQprepare(conn, name, sql, 0, nullptr)), PGRES_COMMAND_OK, "prepare");
}

// A lexeme of a tsquery or tsvector value: quotes doubled, backslashes escaped.
void AppendLexeme(std::string& out, std::string_view token) {
    out += '\'';
    for (const char c : token) {
        if (c == '\'' || c == '\\') {
            out += c == '\'' ? '\'' : '\\';
        }
        out += c;
    }
    out += '\'';
}

// Tokens with their positions from 1, as a tsvector value.
std::string TsVector(const std::vector<std::string>& tokens) {
    std::map<std::string_view, std::string> positions;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        auto& p = positions[tokens[i]];
        p += p.empty() ? ":" : ",";
        p += std::to_string(std::min<std::size_t>(i + 1, 16383));
    }
    std::string out;
    for (const auto& [token, at] : positions) {
        out += out.empty() ? "" : " ";
        AppendLexeme(out, token);
        out += at;
    }
    return out;
}

// A field of COPY's text format.
void AppendCopyField(std::string& out, std::string_view field) {
    for (const char c : field) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
}

// An array value of integers.
std::string IntArray(const std::vector<std::int64_t>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += i == 0 ? "" : ",";
        out += std::to_string(values[i]);
    }
    out += '}';
    return out;
}

// An array value of texts, each quoted.
std::string TextArray(const std::vector<const std::string*>& values) {
    std::string out = "{";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += i == 0 ? "\"" : ",\"";
        for (const char c : *values[i]) {
            if (c == '"' || c == '\\') {
                out += '\\';
            }
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

}  // namespace tovik::service::postgres
