// The life of one window as its handlers and threads see it. It is open from the window's creation
// until the window starts to close; it knows the window thread, carries the control operations of
// other threads over to it one at a time while the caller waits, owns the threads the window
// starts, and holds the stop source that ends their requests when the window goes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace tovik {

class WindowSession;

// The toolkit's way to have the window thread run a session's queued operations; each toolkit
// has one (MakeWaker in app/toolkit.h).
class Waker {
  public:
    virtual ~Waker() = default;
    // Any thread: asks the window thread to call the session's RunQueued once, soon; false when
    // it cannot.
    virtual bool Wake() = 0;
};
// Window thread, as a session is made: the waker of that session.
using MakeWakerFunction = std::unique_ptr<Waker> (*)(WindowSession& session);

class WindowSession {
  public:
    // The calling thread becomes the window thread; the session starts open, woken by the waker
    // that `makeWaker` makes.
    explicit WindowSession(MakeWakerFunction makeWaker);
    // Closes the session and joins the threads it started, which by then end promptly: every
    // control operation and request of theirs returns at once.
    ~WindowSession();
    WindowSession(const WindowSession&) = delete;
    WindowSession& operator=(const WindowSession&) = delete;

    // Window thread, when the window goes: callers waiting for the window thread get the empty
    // result now and later calls get it at once; the stop is requested; every close watch runs.
    // Idempotent.
    void Close();
    bool Closed() const;
    // Requested when the session closes: long-running work polls it, requests take it.
    std::stop_token StopToken() const { return stop_.get_token(); }
    bool OnWindowThread() const { return std::this_thread::get_id() == windowThread_; }

    // Runs `routine` on a new thread the session owns; false when the session is closed or no
    // thread could start. An exception ends only the routine's own thread.
    bool StartThread(std::function<void()> routine);
    // Waits up to `limit` for the threads started so far and joins those that have ended; false
    // when some are still running.
    bool FinishThreads(std::chrono::milliseconds limit);
    // Threads currently waiting for the window thread to carry out their operation.
    int WaitingCallers() const;

    // While it lives, closing the session runs `onClose` on the window thread (a nested wait ends
    // this way, so none outlives its window). Made and destroyed on the window thread.
    class CloseWatch {
      public:
        CloseWatch(WindowSession& session, std::function<void()> onClose);
        ~CloseWatch();
        CloseWatch(const CloseWatch&) = delete;
        CloseWatch& operator=(const CloseWatch&) = delete;

      private:
        friend class WindowSession;
        WindowSession& session_;
        std::function<void()> onClose_;
    };

    // Runs `op` and gives its result: directly on the window thread; from another thread it is
    // queued and the window thread woken, while the caller waits. Gives `fallback` at once when
    // the session is closed or the window thread cannot be woken, and as soon as the session
    // closes while the caller waits.
    template <typename Result, typename Op>
    Result Call(Result fallback, Op op);
    // Window thread, when woken: runs the operation queued first. Each hand-over wakes the window
    // thread once, so every operation runs as an event of its own, with the window's other
    // events in between.
    //
    // A toolkit whose wakes are dear may pass `linger`: the window thread then also runs the
    // operations that arrive within `linger` of the last one ending, for at most `slice` before
    // it returns to the window's other events, and callers skip their wake meanwhile. A worker
    // asks its next operation microseconds after the last one's answer, so a stream of them
    // costs one wake instead of one each.
    void RunQueued(std::chrono::microseconds linger = {}, std::chrono::microseconds slice = {});

  private:
    // What one hand-over leaves for its caller, shared with the queued job, which may outlive a
    // caller released by the close.
    template <typename Result>
    struct Handover {
        Result result{};
        // Set under the mutex; read without it only by the caller's brief look before it sleeps.
        std::atomic<bool> finished{false};
    };
    struct Worker {
        std::thread thread;
        bool done = false;
    };

    static constexpr std::chrono::microseconds kLookBeforeSleeping{100};

    // Runs `change` under the mutex and wakes every waiting caller.
    template <typename Change>
    void Finish(Change change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        changed_.notify_all();
    }
    // Takes the ended workers out of the list, under the mutex.
    std::list<Worker> TakeFinished();

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    const std::thread::id windowThread_;
    std::stop_source stop_;
    int waiting_ = 0;
    bool lingering_ = false;  // the window thread looks for operations without being woken
    int unwoken_ = 0;         // operations queued without a wake while it did
    // Handed over by callers and taken by the window thread, both under the mutex: everything a
    // job holds is passed through it.
    std::deque<std::function<void()>> jobs_;
    std::vector<CloseWatch*> watches_;  // window thread only, but kept under the mutex anyway
    std::list<Worker> workers_;         // stable addresses: each thread marks its own entry
    std::unique_ptr<Waker> waker_;      // last: made once the rest is ready
};

// A control operation: `op` carried out through the control's session as Call does; a control
// that has no session gives `fallback`.
template <typename Result, typename Op>
Result OnWindowThread(WindowSession* session, Result fallback, Op op) {
    return session == nullptr ? fallback : session->Call(std::move(fallback), std::move(op));
}

// Control operations that give nothing back still wait for their turn, so the caller's next
// operation never overtakes them.
template <typename Op>
void OnWindowThreadNoResult(WindowSession* session, Op op) {
    OnWindowThread(session, false, [op = std::move(op)]() mutable {
        op();
        return true;
    });
}

template <typename Result, typename Op>
Result WindowSession::Call(Result fallback, Op op) {
    std::unique_lock lock(mutex_);
    if (!open_) {
        return fallback;
    }
    if (OnWindowThread()) {
        lock.unlock();
        return op();
    }
    auto handover = std::make_shared<Handover<Result>>();
    jobs_.push_back([this, handover, op = std::move(op)]() mutable {
        // Run unlocked: the operation may set off handlers that use the toolkit.
        Result result = op();
        Finish([&] {
            handover->result = std::move(result);
            handover->finished = true;
        });
    });
    if (lingering_) {
        ++unwoken_;  // the window thread is looking for it already
    } else if (!waker_ || !waker_->Wake()) {
        jobs_.pop_back();
        return fallback;
    }
    // The window thread usually answers within microseconds. Looking for the answer a moment
    // before going to sleep spares a sleep and a wake-up, which on some platforms are each a
    // round trip to the system, for every operation of a search.
    lock.unlock();
    const auto until = std::chrono::steady_clock::now() + kLookBeforeSleeping;
    while (!handover->finished.load(std::memory_order_relaxed) &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::yield();
    }
    lock.lock();
    ++waiting_;
    changed_.wait(lock, [&] { return handover->finished || !open_; });
    --waiting_;
    return handover->finished ? std::move(handover->result) : fallback;
}

}  // namespace tovik
