// The seam between tovikbt-cli and the platform: its command line in UTF-8, stdout and stderr
// (a terminal or not, and the text written in what each takes), and Ctrl+C.
#pragma once

#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::cli {

// The words after the program's name, in UTF-8.
std::vector<std::string> CommandLine(int argc, char** argv);

class Console {
  public:
    // `utf8`: text to a pipe or file goes out in UTF-8 rather than the ANSI code page (Windows;
    // on Linux it always is UTF-8).
    explicit Console(bool utf8 = false);
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void SetUtf8(bool utf8) { utf8_ = utf8; }
    bool OutIsTerminal() const { return outTerminal_; }
    bool ErrIsTerminal() const { return errTerminal_; }
    // Whether stdout shows every character, so JSON needs no escapes beyond ASCII's.
    bool OutTakesUnicode() const;
    // Each takes UTF-8. A write that fails (a closed pipe) is dropped.
    void Out(std::string_view utf8);
    void Err(std::string_view utf8);

  private:
    void Write(int stream, std::string_view utf8);

    bool utf8_;
    bool outTerminal_ = false;
    bool errTerminal_ = false;
};

// For as long as it lives, Ctrl+C requests `stop`; a second one ends the process at once. Make it
// first in main, before any thread starts.
class InterruptWatch {
  public:
    explicit InterruptWatch(std::stop_source stop);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tovik::cli
