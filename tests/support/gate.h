// A barrier a test's thread waits at until the test opens it; bounded, so a failing test cannot
// hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tovik::testing {

class Gate {
  public:
    void Open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // False when the gate stayed shut for `limit`.
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace tovik::testing
