// The command line: options anywhere before "--", the keyword's words after them.
#include <charconv>

#include "cli/cli.h"

namespace tovik::cli {

namespace {

// Accepts only when the whole text is a decimal number within [low, high]. Empty text, trailing
// characters ("3x" stops before the x), a leading plus or space, and values too large for int are
// all refused. "-3" parses, but with low 1 it fails the range check.
std::optional<int> Number(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < low ||
        value > high) {
        return std::nullopt;
    }
    return value;
}

// UTF-8 to code page 936, or nothing when a character does not come back the same.
std::optional<Text> ToCodePage(const std::string& utf8) {
    // Round trip: the UTF-8 is converted to code page 936 and back again, and the result must
    // equal the input. A character the code page cannot hold does not survive the trip, so the
    // whole text is refused rather than sent altered.
    Text text = WideToAnsi(AnsiToWide(utf8, 65001), 936);
    if (AnsiToUtf8(text) != utf8) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

std::string_view Usage() {
    return "usage: tovikbt-cli [--pages N] [--service URL] [--format table|tsv|json]\n"
           "                   [--timeout SECONDS] [--utf8] [--verbose] KEYWORD...\n";
}

// The default address is spliced into the --service line, so the help always names the address
// actually built in.
std::string Help(const std::string& defaultService) {
    return std::string(Usage()) +
           "Searches the torrent-index service as the window does; one hit a row on stdout:\n"
           "title, size, date, file count, magnet link. Failures are named on stderr.\n"
           "  --pages N          result pages to ask for (3)\n"
           "  --service URL      the service's search address (" +
           defaultService +
           ")\n"
           "  --format FORMAT    table (the default on a terminal), tsv (the default otherwise)\n"
           "                     or json\n"
           "  --timeout SECONDS  how long a page may take to connect, or stall, before it\n"
           "                     counts as timed out; twice that in all (60)\n"
           "  --utf8             Windows: UTF-8 to a pipe or file, not the ANSI code page\n"
           "  --verbose          a line for every page: address, HTTP status, bytes, time, hits\n"
           "Exit status: 0 hits printed, 1 pages answered but no hits, 2 no page answered,\n"
           "64 usage error, 130 interrupted.\n";
}

// Options and keyword words may be mixed in any order, and the first error ends the parse with no
// options. A repeated option keeps its last value. After "--" every argument is a keyword word, so
// "a -- -v" searches for "a -v".
Parsed ParseArguments(const std::vector<std::string>& args, const std::string& defaultService) {
    Options options;
    std::string service = defaultService;
    std::vector<std::string> words;
    bool optionsOver = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        // A lone "-" and any argument not starting with '-' is a keyword word.
        if (optionsOver || arg.size() < 2 || arg[0] != '-') {
            words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsOver = true;
            continue;
        }
        std::optional<std::string> inlineValue;
        // Only double-dash options split at '=': "--pages=5" gives "--pages" and "5", and
        // "--pages=" gives an empty value that Number then refuses. "-v=1" stays whole and ends as
        // an unknown option.
        if (const std::size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
            inlineValue = arg.substr(equals + 1);
            arg.resize(equals);
        }
        const bool takesValue =
            arg == "--pages" || arg == "--service" || arg == "--format" || arg == "--timeout";
        if (!takesValue && inlineValue) {
            return {.options = std::nullopt, .error = arg + " takes no value"};
        }
        std::string value;
        if (takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                value = args[++i];
            } else {
                return {.options = std::nullopt, .error = arg + " needs a value"};
            }
        }
        if (arg == "--pages") {
            const std::optional<int> pages = Number(value, 1, 1'000'000);
            if (!pages) {
                return {.options = std::nullopt, .error = "--pages takes a number from 1"};
            }
            options.pages = *pages;
        } else if (arg == "--service") {
            // Only the scheme prefix is checked, case-sensitively; the rest of the address is not
            // examined here.
            if (!value.starts_with("http://") && !value.starts_with("https://")) {
                return {.options = std::nullopt,
                        .error = "--service takes an http:// or https:// address"};
            }
            service = value;
        } else if (arg == "--format") {
            if (value == "table") {
                options.format = Format::Table;
            } else if (value == "tsv") {
                options.format = Format::Tsv;
            } else if (value == "json") {
                options.format = Format::Json;
            } else {
                return {.options = std::nullopt, .error = "--format is table, tsv or json"};
            }
        } else if (arg == "--timeout") {
            // The upper bound keeps the doubled total in Run within int: 2 × 86400 = 172800.
            const std::optional<int> seconds = Number(value, 1, 86'400);
            if (!seconds) {
                return {.options = std::nullopt,
                        .error = "--timeout takes whole seconds, from 1 to 86400"};
            }
            options.timeoutSeconds = *seconds;
        } else if (arg == "--utf8") {
            options.utf8 = true;
        } else if (arg == "--verbose" || arg == "-v") {
            options.verbose = true;
        } else if (arg == "--help" || arg == "-h") {
            options.help = true;
        } else {
            return {.options = std::nullopt, .error = "unknown option " + arg};
        }
    }
    // Help returns before the keyword is checked, so "--help" alone succeeds. An error in any
    // argument, before or after it, still wins, because the loop returns at the first error.
    if (options.help) {
        return {.options = options, .error = {}};
    }
    if (words.empty()) {
        return {.options = std::nullopt, .error = "no keyword"};
    }
    // Words are joined by single spaces. A quoted argument keeps its own inner spacing.
    std::string keyword;
    for (std::size_t i = 0; i < words.size(); ++i) {
        keyword += (i == 0 ? "" : " ") + words[i];
    }
    const std::optional<Text> keywordText = ToCodePage(keyword);
    if (!keywordText) {
        return {.options = std::nullopt,
                .error = "the keyword holds characters that code page 936 cannot hold"};
    }
    // The service address must also survive the code-page trip, because requests are sent with the
    // converted form. serviceShown keeps the UTF-8 original for messages.
    const std::optional<Text> serviceText = ToCodePage(service);
    if (!serviceText) {
        return {.options = std::nullopt,
                .error = "the service address holds characters that code page 936 cannot hold"};
    }
    options.keyword = *keywordText;
    options.service = *serviceText;
    options.serviceShown = service;
    return {.options = options, .error = {}};
}

}  // namespace tovik::cli
