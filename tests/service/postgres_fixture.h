// A database of the test's own in the throw-away PostgreSQL cluster that scripts/test.sh starts
// (its admin address in TOVIK_PG_URI), dropped again when the test ends, also when it fails.
#pragma once

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace tovik::testing {

// The cluster's admin address; a test that needs it fails, never skips, when it is not set.
inline std::string PostgresAdminUri() {
    const char* uri = std::getenv("TOVIK_PG_URI");
    if (!uri || !*uri) {
        throw std::runtime_error(
            "TOVIK_PG_URI is not set: run the PostgreSQL tests through scripts/test.sh, which "
            "starts a throw-away cluster (TOVIK_TEST_LABEL=postgres for these alone)");
    }
    return uri;
}

// Runs one statement on the admin database (the cluster's "postgres"), or on dbname.
inline void AdminExec(const std::string& sql, const std::string& uri = PostgresAdminUri()) {
    PGconn* conn = PQconnectdb(uri.c_str());
    std::string error;
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
    } else {
        PGresult* r = PQexec(conn, sql.c_str());
        const auto status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            error = PQresultErrorMessage(r);
        }
        PQclear(r);
    }
    PQfinish(conn);
    if (!error.empty()) {
        throw std::runtime_error(sql + ": " + error);
    }
}

// The admin address with another database in it.
inline std::string UriOf(const std::string& dbname, const std::string& admin = PostgresAdminUri()) {
    const auto at = admin.find("/postgres");
    if (at == std::string::npos) {
        throw std::runtime_error("TOVIK_PG_URI should name the database \"postgres\": " + admin);
    }
    return admin.substr(0, at + 1) + dbname + admin.substr(at + 9);
}

class ThrowawayDatabase {
  public:
    ThrowawayDatabase() {
        static std::atomic<int> counter{0};
        name_ = "tovik_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++);
        AdminExec("CREATE DATABASE " + name_);
        uri_ = UriOf(name_);
    }
    ~ThrowawayDatabase() {
        try {
            AdminExec("DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    ThrowawayDatabase(const ThrowawayDatabase&) = delete;
    ThrowawayDatabase& operator=(const ThrowawayDatabase&) = delete;

    const std::string& Name() const { return name_; }
    const std::string& Uri() const { return uri_; }

  private:
    std::string name_;
    std::string uri_;
};

}  // namespace tovik::testing
