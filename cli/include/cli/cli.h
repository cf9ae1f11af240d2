// tovikbt-cli: the window's search from a terminal, with what each page did. The options, the
// rows as they are printed, and the run; the console under them is in console.h.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "cli/console.h"
#include "text/text.h"

namespace tovik::cli {

enum class Format { Table, Tsv, Json };

// Exit statuses.
inline constexpr int kExitHits = 0;           // a hit was printed
inline constexpr int kExitNoHits = 1;         // pages were answered, none had hits
inline constexpr int kExitNoAnswer = 2;       // no page was answered
inline constexpr int kExitUsage = 64;         // the command line was wrong
inline constexpr int kExitInterrupted = 130;  // Ctrl+C, as a shell reports a SIGINT

struct Options {
    int pages = 3;
    Text service;                  // code page 936, as the request takes it
    std::string serviceShown;      // UTF-8, as diagnoses name it
    std::optional<Format> format;  // none: a table on a terminal, tsv otherwise
    std::optional<int> timeoutSeconds;
    bool utf8 = false;
    bool verbose = false;
    bool help = false;
    Text keyword;  // code page 936: the words joined by one space
};

struct Parsed {
    std::optional<Options> options;
    std::string error;  // UTF-8, when options is empty
};

// `args` are the words after the program's name, in UTF-8.
Parsed ParseArguments(const std::vector<std::string>& args, const std::string& defaultService);
std::string_view Usage();
std::string Help(const std::string& defaultService);

// One hit as printed: UTF-8, from the page it came from.
struct Row {
    int page = 0;
    std::string title, size, date, files, magnet;
};

// Writes rows in one format as they come: tsv and json at once, a table (which needs every
// row's width) at the end.
class RowWriter {
  public:
    RowWriter(Format format, Console& console);
    void Add(Row row);
    // The table, or json's closing bracket; what a run ends with, also when it is interrupted.
    void Finish();
    int Count() const { return count_; }

  private:
    Format format_;
    Console& console_;
    bool asciiJson_;
    int count_ = 0;
    std::vector<Row> kept_;  // table rows until Finish
};

// Columns a UTF-8 text takes on a terminal: East Asian wide and full-width characters two.
int DisplayWidth(std::string_view utf8);

// Parses `args` and runs the search; the exit status.
int Main(const std::vector<std::string>& args, Console& console, std::stop_token stop);
int Run(const Options& options, Console& console, std::stop_token stop);

}  // namespace tovik::cli
