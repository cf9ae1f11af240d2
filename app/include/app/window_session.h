// The life of one window as its handlers and threads see it. It is open from the window's creation
// until the window starts to close; it knows the window thread, carries the control operations of
// other threads over to it one at a time while the caller waits, owns the threads the window
// starts, and holds the stop source that ends their requests when the window goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace tovik {

class WindowSession {
  public:
    // The calling thread becomes the window thread; the session starts open.
    WindowSession();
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

    // Runs `op` and gives its result: directly on the window thread, otherwise handed over with
    // `post`, which queues a job on the window thread's event loop (false when it cannot), while
    // the caller waits. Gives `fallback` at once when the session is closed, and as soon as it
    // closes while the caller waits. A job the toolkit drops unrun releases its caller with
    // `fallback` too.
    template <typename Result, typename Post, typename Op>
    Result Call(Result fallback, Post&& post, Op op);

  private:
    // What one hand-over leaves for its caller, shared with the queued job.
    template <typename Result>
    struct Handover {
        Result result{};
        bool finished = false;
    };
    // Owned by the queued job alone; destroyed unrun on another thread, it releases the caller.
    template <typename Result>
    struct Ticket {
        WindowSession* session;
        std::shared_ptr<Handover<Result>> handover;
        std::thread::id caller;

        Ticket(WindowSession* s, std::shared_ptr<Handover<Result>> h)
            : session(s), handover(std::move(h)), caller(std::this_thread::get_id()) {}
        Ticket(Ticket&&) noexcept = default;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket() {
            // The caller holds the mutex while it queues: a job dropped there is not released
            // from there (the caller sees the failed post instead).
            if (handover && std::this_thread::get_id() != caller) {
                session->Finish([&] { handover->finished = true; });
            }
        }
    };
    struct Worker {
        std::thread thread;
        bool done = false;
    };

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
    std::vector<CloseWatch*> watches_;  // window thread only, but kept under the mutex anyway
    std::list<Worker> workers_;         // stable addresses: each thread marks its own entry
};

template <typename Result, typename Post, typename Op>
Result WindowSession::Call(Result fallback, Post&& post, Op op) {
    std::unique_lock lock(mutex_);
    if (!open_) {
        return fallback;
    }
    if (OnWindowThread()) {
        lock.unlock();
        return op();
    }
    auto handover = std::make_shared<Handover<Result>>();
    handover->result = fallback;
    // Queued while the mutex is held, and the job takes the mutex before it reads anything: this
    // orders what the caller wrote before what the window thread reads, in a way sanitizers see.
    const bool queued =
        post([this, ticket = Ticket<Result>(this, handover), op = std::move(op)]() mutable {
            {
                std::lock_guard guard(mutex_);
                if (!open_) {
                    return;  // the caller was released when the session closed
                }
            }
            // Run unlocked: the operation may set off handlers that use the toolkit.
            Result result = op();
            Finish([&] {
                ticket.handover->result = std::move(result);
                ticket.handover->finished = true;
            });
        });
    if (!queued) {
        return fallback;
    }
    ++waiting_;
    changed_.wait(lock, [&] { return handover->finished || !open_; });
    --waiting_;
    return handover->finished ? std::move(handover->result) : fallback;
}

}  // namespace tovik
