/*
 * Starts a program with posix_spawn and collects its output for tests. Its stdin is /dev/null or a
 * memory file holding the given input, and its stdout and stderr go to two pipes or together to
 * one pseudo-terminal, of which the parent keeps only the reading ends in outFd_ and errFd_.
 * ReadUntil polls those ends, appends what arrives to out_ and err_, and closes each end once it
 * ends. Finish reads on until both ends close or the limit passes, kills the program on time-out,
 * reaps it and turns its wait status into one number. The destructor kills and reaps a program
 * that Finish never reaped.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace tovik::testing {

namespace {

// Turns a failed system step into an exception naming it, e.g. "pipe failed".
void Check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string(what) + " failed");
    }
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args, Io io) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int inFd = -1;
    int outWrite = -1;
    int errWrite = -1;
    if (io.input.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    } else {
        // The whole input is written before the spawn, so no writer is needed while the program
        // runs; the offset goes back to 0 because the program's fd 0 shares this file's offset.
        inFd = memfd_create("stdin", MFD_CLOEXEC);
        Check(inFd >= 0 &&
                  write(inFd, io.input.data(), io.input.size()) ==
                      static_cast<ssize_t>(io.input.size()) &&
                  lseek(inFd, 0, SEEK_SET) == 0,
              "stdin");
        posix_spawn_file_actions_adddup2(&actions, inFd, 0);
    }
    if (io.terminal) {
        // The master side is the only stream kept: errFd_ stays -1, so ReadUntil polls one end and
        // Err() stays empty.
        outFd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        Check(outFd_ >= 0 && grantpt(outFd_) == 0 && unlockpt(outFd_) == 0, "pty");
        outWrite = open(ptsname(outFd_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        Check(outWrite >= 0, "pty");
        posix_spawn_file_actions_adddup2(&actions, outWrite, 1);
        posix_spawn_file_actions_adddup2(&actions, outWrite, 2);
    } else {
        int out[2];
        int err[2];
        // Close-on-exec keeps these ends out of the program apart from its dup2'd fds 1 and 2.
        Check(pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0, "pipe");
        outFd_ = out[0];
        outWrite = out[1];
        errFd_ = err[0];
        errWrite = err[1];
        posix_spawn_file_actions_adddup2(&actions, outWrite, 1);
        posix_spawn_file_actions_adddup2(&actions, errWrite, 2);
    }

    // The program starts with no signal blocked and SIGINT's default, whatever this thread has.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    // SIGPIPE is reset too, so a program writing to a closed pipe ends as it would outside the
    // test.
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    // The const_casts only suit posix_spawn's signature; the strings outlive the call.
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copies of the program's ends are closed here; otherwise reads would never see a
    // stream end after the program exits.
    for (const int fd : {inFd, outWrite, errWrite}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    if (spawned != 0) {
        pid_ = -1;
    }
    Check(spawned == 0, "posix_spawn");
}

Child::~Child() {
    // pid_ is -1 once Finish has reaped the program, so it is never killed or waited for twice.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {outFd_, errFd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool Child::ReadUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        pollfd fds[2];
        nfds_t count = 0;
        for (const int fd : {outFd_, errFd_}) {
            if (fd >= 0) {
                fds[count++] = {fd, POLLIN, 0};
            }
        }
        if (count == 0) {
            return false;  // both ended
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // `done` may wait on something other than the streams: look again now and then.
        const int slice =
            static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 20));
        if (poll(fds, count, slice) < 0 && errno != EINTR) {
            return false;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            // A reference to the member itself, so setting it to -1 drops the stream from every
            // later poll and from Finish's check.
            int& fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
            if (n > 0) {
                (fds[i].fd == outFd_ ? out_ : err_).append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of a pipe, or EIO from a terminal whose other side has closed.
                close(fd);
                fd = -1;
            }
        }
    }
    return true;
}

void Child::Signal(int signal) const {
    if (pid_ > 0) {
        kill(pid_, signal);
    }
}

int Child::Finish(std::chrono::milliseconds limit) {
    // `done` never holds, so this reads until both streams end or the limit passes; ReadUntil also
    // returns false when both ended, which the second test tells apart from a time-out.
    const bool ended = ReadUntil([] { return false; }, limit) || (outFd_ < 0 && errFd_ < 0);
    if (!ended) {
        kill(pid_, SIGKILL);
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (!ended) {
        return -1;
    }
    // A program that exits with 2 gives 2; one ended by SIGINT (2) gives 130.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Ran RunProgram(const std::string& program, const std::vector<std::string>& args, Child::Io io) {
    Child child(program, args, std::move(io));
    const int status = child.Finish();
    return {status, child.Out(), child.Err()};
}

}  // namespace tovik::testing
