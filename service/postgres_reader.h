// The reading side of the PostgreSQL store: the connections that searches borrow, with every
// search statement prepared, and the reader that finds a query's matches in rank order. The
// store owns the databases it reads from and hears from its readers how they answered.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "service/pool.h"
#include "service/postgres_db.h"
#include "service/store.h"

namespace tovik::service::postgres {

struct Connection {
    ConnPtr conn;
};

// A connection for searches, every statement they use prepared on it.
std::unique_ptr<Connection> OpenReader(const std::string& address);

// Where each page of the newest-first order (date, id) starts, as of one version of the data.
struct PageStarts {
    std::uint64_t version = 0;
    std::vector<std::pair<std::string, std::int64_t>> starts;
};

// How common the commonest tokens are, as shares of one posting table; any other token is
// rarer than the rarest of them.
struct Commonest {
    std::uint64_t version = 0;
    std::unordered_map<std::string, double> words, marks;
    double wordsBelow = 1, marksBelow = 1;

    double Share(const std::string& column, const std::string& token) const {
        const bool w = column == "words";
        const auto& shares = w ? words : marks;
        const auto found = shares.find(token);
        return found != shares.end() ? found->second : (w ? wordsBelow : marksBelow) / 2;
    }
};

// One database the store reads from: the primary or a replica.
struct Source {
    explicit Source(std::string a);
    std::string address;
    ConnectionPool<Connection> pool;
    std::atomic<std::chrono::steady_clock::rep> restUntil{
        0};  // a replica down is skipped until then
    // Found again at most once per version, by the first search that needs them.
    std::mutex startsMutex;
    std::shared_ptr<const PageStarts> starts;
    std::mutex commonestMutex;
    std::shared_ptr<const Commonest> commonest;
};

// What readers tell the store of the databases.
class Health {
  public:
    // A search went through from start to end: an outage, if any, is over.
    virtual void Answered() = 0;
    // A statement found the database gone or too slow.
    virtual void Failed(const std::string& why) = 0;
    // A replica failed: searches go elsewhere a while.
    virtual void Rest(Source& source) = 0;

  protected:
    ~Health() = default;
};

class Reader : public StoreReader {
  public:
    // The entries and the newest date, as the database keeps them.
    virtual IndexStats Stats() = 0;
};

std::unique_ptr<Reader> OpenPostgresReader(Health& health, Source& source,
                                           ConnectionPool<Connection>::Lease lease);

}  // namespace tovik::service::postgres
