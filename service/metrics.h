// What the service counts for its operators, read at GET /metrics in Prometheus' text format.
// Every member may be called from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tovik::service {

class Metrics {
  public:
    // route: one of a few fixed names, never a path a client made up (each is a series).
    void CountRequest(std::string_view route, int status, std::chrono::nanoseconds latency);
    // A request the HTTP layer answered itself, before any route: status and why.
    void CountRefusal(int status, std::string_view why);

    struct Gauges {
        std::size_t openConnections = 0;
        std::int64_t indexEntries = 0;
        std::optional<std::int64_t> lastImport;  // Unix time in seconds
    };
    std::string Text(const Gauges& gauges) const;

    // Upper bounds of the latency histogram's buckets, in seconds.
    static constexpr std::array<double, 12> kBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                        0.05,   0.1,   0.25,   0.5,   1,    2.5};

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, int>, std::uint64_t> requests_;
    std::array<std::uint64_t, kBuckets.size()> buckets_{};  // not cumulative
    std::uint64_t count_ = 0;
    double seconds_ = 0;
    std::map<std::pair<int, std::string>, std::uint64_t> refused_;
};

}  // namespace tovik::service
