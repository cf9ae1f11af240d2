// A program run for a test: its stdout and stderr through pipes (or a terminal), read to the end
// within a deadline, after which it is killed; its exit status, 128 + the signal when a signal
// ended it.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tovik::testing {

class Child {
  public:
    struct Io {
        std::string input;      // stdin (/dev/null when empty)
        bool terminal = false;  // stdout and stderr both on one pseudo-terminal
    };

    Child(const std::string& program, const std::vector<std::string>& args, Io io);
    Child(const std::string& program, const std::vector<std::string>& args)
        : Child(program, args, Io()) {}
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until `done` says so or both streams end; false after `limit`.
    bool ReadUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(30));
    void Signal(int signal) const;
    // Reads to the end and reaps the program; -1 when it had to be killed at `limit`.
    int Finish(std::chrono::milliseconds limit = std::chrono::seconds(30));

    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

  private:
    int pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    int status_ = -1;
};

// Runs a program to its end.
struct Ran {
    int status;
    std::string out, err;
};
Ran RunProgram(const std::string& program, const std::vector<std::string>& args, Child::Io io = {});

}  // namespace tovik::testing
