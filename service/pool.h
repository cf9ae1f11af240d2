// Database connections shared by the threads that search: each is used by one thread at a time,
// taken from the idle ones or opened when none is idle, and given back when the lease ends.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tovik::service {

template <class Connection>
class ConnectionPool {
  public:
    using Opener = std::function<std::unique_ptr<Connection>()>;

    explicit ConnectionPool(Opener open) : open_(std::move(open)) {}
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    class Lease {
      public:
        Lease(ConnectionPool* pool, std::unique_ptr<Connection> connection, bool reused)
            : pool_(pool), connection_(std::move(connection)), reused_(reused) {}
        Lease(Lease&& other) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (connection_) {
                pool_->Give(std::move(connection_));
            }
        }
        Connection& operator*() const { return *connection_; }
        Connection* operator->() const { return connection_.get(); }
        // Whether the connection was idle in the pool before, rather than opened for this lease.
        bool Reused() const { return reused_; }
        // A connection found broken is closed instead of going back.
        void Discard() { connection_.reset(); }

      private:
        ConnectionPool* pool_;
        std::unique_ptr<Connection> connection_;
        bool reused_;
    };

    // Throws what the opener throws.
    Lease Acquire() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                auto connection = std::move(idle_.back());
                idle_.pop_back();
                return Lease(this, std::move(connection), true);
            }
        }
        return Lease(this, open_(), false);
    }

    // Closes the idle connections: after an outage they are all broken.
    void Clear() {
        std::vector<std::unique_ptr<Connection>> idle;
        {
            std::lock_guard lock(mutex_);
            idle.swap(idle_);
        }
    }

  private:
    void Give(std::unique_ptr<Connection> connection) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(connection));
    }

    Opener open_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace tovik::service
