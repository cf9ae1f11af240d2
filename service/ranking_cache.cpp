/*
 * Keeps rankings per key, bounded by their total ids and by the number of keys, and drops the
 * least recently used. Get serves a ranking that is complete or long enough. Otherwise it waits on
 * a reading of the same key already running, or registers its own. That reading goes on from the
 * previous ranking without the lock, and its result is stored unless Clear ran meanwhile. The
 * mutex guards every field but rankingsRun_.
 */
#include "service/ranking_cache.h"

#include <algorithm>

#include "service/store.h"

namespace tovik::service {

void RankingCache::Clear() {
    std::lock_guard lock(mutex_);
    // Readings still running find their slot gone, and the generation keeps what they read out.
    slots_.clear();
    lru_.clear();
    cachedIds_ = 0;
    ++generation_;
}

std::shared_ptr<const Ranking> RankingCache::Get(const std::string& key, std::int64_t need,
                                                 const ReadOn& read) {
    std::unique_lock lock(mutex_);
    std::shared_ptr<const Ranking> previous;
    // Repeats after each wait, because the slot may now be long enough, gone, or taken by another
    // reader.
    while (true) {
        const auto found = slots_.find(key);
        if (found == slots_.end()) {
            break;
        }
        Slot& slot = found->second;
        if (slot.ranking && (slot.ranking->complete ||
                             static_cast<std::int64_t>(slot.ranking->ids.size()) >= need)) {
            lru_.splice(lru_.begin(), lru_, slot.lru);
            return slot.ranking;
        }
        previous = slot.ranking;
        if (!slot.running) {
            break;
        }
        const auto running = slot.running;
        lock.unlock();
        running->wait();
        lock.lock();
    }
    std::promise<void> done;
    const auto running = std::make_shared<std::shared_future<void>>(done.get_future().share());
    slots_[key].running = running;
    // A Clear during the read bumps generation_, and the result is then returned but not stored.
    const auto generation = generation_;
    lock.unlock();

    // Page 1 of a new keyword needs only its first matches; later pages read on, at least twice
    // as far as read before.
    const auto already = previous ? static_cast<std::int64_t>(previous->ids.size()) : 0;
    // Example: previous holds 1500 ids and need is 1600, so limit is max(1600, 3000, 1000) = 3000.
    const std::int64_t limit =
        !previous && need <= kPageSize + 1 ? need : std::max({need, 2 * already, kReadAhead});
    std::shared_ptr<const Ranking> ranking;
    std::exception_ptr failure;
    ++rankingsRun_;
    try {
        ranking = read(previous.get(), limit);
    } catch (...) {
        failure = std::current_exception();
    }

    lock.lock();
    const auto found = slots_.find(key);
    // Only the reader whose future is still in the slot writes back; a ranking over kRankedMax ids
    // is returned uncached.
    if (found != slots_.end() && found->second.running == running) {
        Slot& slot = found->second;
        slot.running.reset();
        if (ranking && generation == generation_ && ranking->ids.size() <= kRankedMax) {
            if (slot.ranking) {
                cachedIds_ -= slot.ranking->ids.size();
                lru_.erase(slot.lru);
            }
            slot.ranking = ranking;
            lru_.push_front(key);
            slot.lru = lru_.begin();
            cachedIds_ += ranking->ids.size();
            while (cachedIds_ > kCachedIdsMax || lru_.size() > kKeysMax) {
                const auto last = slots_.find(lru_.back());
                cachedIds_ -= last->second.ranking->ids.size();
                lru_.pop_back();
                // A slot still being read keeps its entry, without a ranking, so its reader finds
                // it when it writes back.
                if (last->second.running) {
                    last->second.ranking.reset();
                } else {
                    slots_.erase(last);
                }
            }
        } else if (!slot.ranking) {
            slots_.erase(found);
        }
    }
    // Set on failure too, so waiters wake and start a reading of their own.
    done.set_value();
    lock.unlock();
    if (failure) {
        std::rethrow_exception(failure);
    }
    return ranking;
}

}  // namespace tovik::service
