// What the PostgreSQL store's files share: owned handles, connecting with time-outs, running
// prepared statements, telling an unreachable database from a failed statement, and the text
// forms of values.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/free.h"

namespace tovik::service::postgres {

using ConnPtr = std::unique_ptr<PGconn, Free<PQfinish>>;
using ResultPtr = std::unique_ptr<PGresult, Free<PQclear>>;

// The address without its password, for messages.
std::string Redacted(const std::string& address);

// Connects with connect and keep-alive time-outs, statements cut after statementMs (0: never);
// the address's own settings (say "?options=-c%20statement_timeout%3D500") win.
// Throws IndexUnavailable, naming the address, when the database cannot be reached.
ConnPtr Connect(const std::string& address, int statementMs);

// Runs a statement without parameters, or a prepared one with text parameters. Throws
// IndexUnavailable when the connection is lost or the statement timed out, std::runtime_error
// for other failures.
ResultPtr Exec(PGconn* conn, const char* sql, ExecStatusType expect = PGRES_COMMAND_OK);
ResultPtr Run(PGconn* conn, const char* statement, const std::vector<std::string>& params,
              ExecStatusType expect = PGRES_TUPLES_OK);
void Prepare(PGconn* conn, const char* name, const char* sql);

// Creates the tables on first start or brings an older layout up to date, under a lock that
// keeps processes starting at once from racing. Throws when the database is of a newer layout.
void Migrate(PGconn* conn);

// A lexeme of a tsquery or tsvector value: quotes doubled, backslashes escaped.
void AppendLexeme(std::string& out, std::string_view token);
// Tokens with their positions from 1, as a tsvector value.
std::string TsVector(const std::vector<std::string>& tokens);
// A field of COPY's text format.
void AppendCopyField(std::string& out, std::string_view field);
// An array value of integers.
std::string IntArray(const std::vector<std::int64_t>& values);
// An array value of texts, each quoted.
std::string TextArray(const std::vector<const std::string*>& values);

}  // namespace tovik::service::postgres
