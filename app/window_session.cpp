// The window session: its closing, its close watches and the threads it owns, which are the
// threads the toolkit's StartThread starts on every toolkit.
#include "app/window_session.h"

#include <algorithm>
#include <system_error>

#include "app/toolkit.h"

namespace tovik {

WindowSession::WindowSession(MakeWakerFunction makeWaker)
    : windowThread_(std::this_thread::get_id()), waker_(makeWaker(*this)) {}

WindowSession::~WindowSession() {
    Close();
    // The owner has given the threads their time (FinishThreads) and decided what to do about one
    // that is stuck; joining here keeps any from using what is destroyed next.
    for (Worker& worker : workers_) {
        worker.thread.join();
    }
}

void WindowSession::Close() {
    std::vector<CloseWatch*> watches;
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        watches = watches_;
        dropped.swap(jobs_);
    }
    changed_.notify_all();
    stop_.request_stop();
    for (CloseWatch* watch : watches) {
        watch->onClose_();
    }
}

void WindowSession::RunQueued(std::chrono::microseconds linger, std::chrono::microseconds slice) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point lastEnded = start;
    bool ranOne = false;
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            const Clock::time_point now = Clock::now();
            const bool sliceOver = ranOne && now - start >= slice;
            if (open_ && !jobs_.empty() && !sliceOver) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
                lingering_ = linger.count() > 0;
            } else if (!open_ || sliceOver || !jobs_.empty() || !ranOne ||
                       now - lastEnded >= linger) {
                lingering_ = false;
                // Operations queued while the window thread lingered have no wake of their own:
                // one wake takes them all, after the window's other events.
                if (open_ && unwoken_ > 0 && !jobs_.empty() && waker_ && waker_->Wake()) {
                    unwoken_ = 0;
                } else if (jobs_.empty()) {
                    unwoken_ = 0;
                }
                return;
            }
        }
        if (job) {
            job();
            ranOne = true;
            lastEnded = Clock::now();
        } else {
            std::this_thread::yield();
        }
    }
}

bool WindowSession::Closed() const {
    std::lock_guard lock(mutex_);
    return !open_;
}

std::list<WindowSession::Worker> WindowSession::TakeFinished() {
    std::list<Worker> finished;
    for (auto it = workers_.begin(); it != workers_.end();) {
        auto next = std::next(it);
        if (it->done) {
            finished.splice(finished.end(), workers_, it);
        }
        it = next;
    }
    return finished;
}

bool WindowSession::StartThread(std::function<void()> routine) {
    std::list<Worker> finished;
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        // Collect the threads that have ended since the last start, so the list stays short.
        finished = TakeFinished();
        if (open_ && routine) {
            Worker& worker = workers_.emplace_back();
            try {
                worker.thread = std::thread([this, &worker, routine = std::move(routine)] {
                    try {
                        routine();
                    } catch (...) {
                        // A failing routine ends its own thread quietly, as a return would.
                    }
                    Finish([&] { worker.done = true; });
                });
                started = true;
            } catch (const std::system_error&) {
                workers_.pop_back();
            }
        }
    }
    for (Worker& worker : finished) {
        worker.thread.join();
    }
    return started;
}

bool WindowSession::FinishThreads(std::chrono::milliseconds limit) {
    std::list<Worker> finished;
    bool allDone = false;
    {
        std::unique_lock lock(mutex_);
        allDone = changed_.wait_for(lock, limit, [&] {
            return std::all_of(workers_.begin(), workers_.end(),
                               [](const Worker& w) { return w.done; });
        });
        finished = TakeFinished();
    }
    for (Worker& worker : finished) {
        worker.thread.join();
    }
    return allDone;
}

int WindowSession::WaitingCallers() const {
    std::lock_guard lock(mutex_);
    return waiting_;
}

WindowSession::CloseWatch::CloseWatch(WindowSession& session, std::function<void()> onClose)
    : session_(session), onClose_(std::move(onClose)) {
    std::lock_guard lock(session_.mutex_);
    session_.watches_.push_back(this);
}

WindowSession::CloseWatch::~CloseWatch() {
    std::lock_guard lock(session_.mutex_);
    std::erase(session_.watches_, this);
}

bool StartThread(WindowSession& session, std::function<void()> routine) {
    return session.StartThread(std::move(routine));
}

}  // namespace tovik
