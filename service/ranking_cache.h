// Rankings kept for later pages: the tool asks for pages 1..N one after another. Page 1 of a
// new keyword reads only its first matches; a later page reads on, enough for many pages at
// once, so that each match is read once. Whoever asks for a keyword that is being read waits
// for that reading rather than starting another.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tovik::service {

// The matches of a keyword in rank order: all of them, or the first ones when incomplete, with
// where reading stopped so that a later page reads on from there.
struct Ranking {
    std::vector<std::int64_t> ids;
    bool complete = false;
    bool wider = false;         // reading word beginnings (after all whole words)
    std::int64_t lastKey = -1;  // the word key read last in the current pass
};

class RankingCache {
  public:
    static constexpr std::size_t kCachedIdsMax = 4'000'000;
    static constexpr std::size_t kRankedMax = kCachedIdsMax / 4;
    static constexpr std::size_t kKeysMax = 4096;
    static constexpr std::int64_t kReadAhead = 1000;  // matches read at least past page 1

    // Reads on from a ranking (nullptr: from the start) until it holds limit ids.
    using ReadOn = std::function<std::shared_ptr<Ranking>(const Ranking* from, std::int64_t limit)>;

    // A ranking of key holding at least need ids, or all there are. What read throws is thrown.
    std::shared_ptr<const Ranking> Get(const std::string& key, std::int64_t need,
                                       const ReadOn& read);
    // After an import: rankings from before it, and those being read now, are not served again.
    void Clear();

    std::uint64_t RankingsRun() const { return rankingsRun_.load(); }

  private:
    struct Slot {
        std::shared_ptr<const Ranking> ranking;
        std::shared_ptr<std::shared_future<void>> running;  // set while one is being ranked
        std::list<std::string>::iterator lru;               // valid while ranking is set
    };
    std::mutex mutex_;
    std::list<std::string> lru_;
    std::unordered_map<std::string, Slot> slots_;
    std::size_t cachedIds_ = 0;
    std::uint64_t generation_ = 0;
    std::atomic<std::uint64_t> rankingsRun_{0};
};

}  // namespace tovik::service
