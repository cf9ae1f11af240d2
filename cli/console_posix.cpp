// The console on Linux: UTF-8 everywhere, and SIGINT read from a signalfd by a thread of the
// watch's own, so no handler runs inside whatever the program was doing.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "cli/console.h"

namespace tovik::cli {

std::vector<std::string> CommandLine(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

Console::Console(bool utf8)
    : utf8_(utf8),
      outTerminal_(isatty(STDOUT_FILENO) == 1),
      errTerminal_(isatty(STDERR_FILENO) == 1) {}

bool Console::OutTakesUnicode() const {
    return true;
}

void Console::Out(std::string_view utf8) {
    Write(STDOUT_FILENO, utf8);
}
void Console::Err(std::string_view utf8) {
    Write(STDERR_FILENO, utf8);
}

void Console::Write(int stream, std::string_view utf8) {
    while (!utf8.empty()) {
        const ssize_t n = write(stream, utf8.data(), utf8.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        utf8.remove_prefix(static_cast<std::size_t>(n));
    }
}

struct InterruptWatch::State {
    int signals = -1;  // signalfd for SIGINT
    int done = -1;     // eventfd: the watch is ending
    sigset_t previous{};
    std::thread thread;
};

InterruptWatch::InterruptWatch(std::stop_source stop) : state_(std::make_unique<State>()) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    // Blocked here, before any thread starts, so every thread inherits the mask and the signal
    // waits in the signalfd.
    pthread_sigmask(SIG_BLOCK, &set, &state_->previous);
    state_->signals = signalfd(-1, &set, SFD_CLOEXEC);
    state_->done = eventfd(0, EFD_CLOEXEC);
    if (state_->signals < 0 || state_->done < 0) {
        // Nothing would read the signal: leave it to end the process as it would anyway.
        pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
        return;
    }
    state_->thread = std::thread([state = state_.get(), stop]() mutable {
        for (int count = 0;;) {
            pollfd fds[2] = {{state->signals, POLLIN, 0}, {state->done, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[1].revents != 0) {
                return;
            }
            signalfd_siginfo info;
            if (read(state->signals, &info, sizeof info) != sizeof info) {
                continue;
            }
            // The first asks the run to end; a second, when that takes too long, ends it now.
            if (++count > 1) {
                _exit(130);
            }
            stop.request_stop();
        }
    });
}

InterruptWatch::~InterruptWatch() {
    if (state_->thread.joinable()) {
        const std::uint64_t one = 1;
        static_cast<void>(write(state_->done, &one, sizeof one));
        state_->thread.join();
    }
    for (const int fd : {state_->signals, state_->done}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    pthread_sigmask(SIG_SETMASK, &state_->previous, nullptr);
}

}  // namespace tovik::cli
