// The run: the window's requests page by page, each page's hits as rows, and for each page what
// happened to it, on stderr.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/search_protocol.h"
#include "cli/cli.h"
#include "http/http.h"
#include "regex/regex_object.h"

namespace tovik::cli {

namespace {

// What one page came to.
struct PageReport {
    bool answered = false;  // a whole reply with a success status, in whatever layout
    bool failed = false;    // named even without --verbose
    std::string why;        // the diagnosis; empty for a page with hits or an empty hit list
};

// A reply of the service's that lists no hit: {..., "hits": [], ...}.
bool EmptyHitList(std::string_view reply) {
    // Only a reply that is a brace-enclosed object once trimmed qualifies. An empty or all-blank
    // reply fails at first == npos, and that check also guarantees last is valid.
    const std::size_t first = reply.find_first_not_of(" \t\r\n");
    const std::size_t last = reply.find_last_not_of(" \t\r\n");
    if (first == reply.npos || reply[first] != '{' || reply[last] != '}') {
        return false;
    }
    // Every occurrence of "hits" is tried, each one resuming just past the key. {"hits" : [ ]} is
    // true; {"hits": [{}]} and {"hits": 0} are false.
    for (std::size_t at = 0; (at = reply.find("\"hits\"", at)) != reply.npos;) {
        at += 6;
        std::size_t next = reply.find_first_not_of(" \t\r\n", at);
        if (next == reply.npos || reply[next] != ':') {
            continue;
        }
        next = reply.find_first_not_of(" \t\r\n", next + 1);
        if (next == reply.npos || reply[next] != '[') {
            continue;
        }
        next = reply.find_first_not_of(" \t\r\n", next + 1);
        if (next != reply.npos && reply[next] == ']') {
            return true;
        }
    }
    return false;
}

// The first 200 bytes of a reply with everything outside printable ASCII as ".".
std::string Excerpt(const Bytes& reply) {
    // The excerpt ends up in a stderr line, so it is kept short and terminal escape bytes cannot
    // get through.
    std::string out;
    for (std::size_t i = 0; i < reply.size() && i < 200; ++i) {
        const auto byte = reply[i];
        out += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
    }
    return out;
}

// Checks run in a fixed order: unreachable, then a non-2xx status (which outranks a timeout or
// cut), then how the transfer ended, then the layout. A Stopped end never gets here, because Run
// breaks before calling this.
PageReport Diagnose(const HttpOutcome& outcome, const Bytes& reply, const Text& replyText, int hits,
                    const Options& options, double seconds) {
    using End = HttpOutcome::End;
    if (outcome.end == End::NotReached) {
        return {.answered = false,
                .failed = true,
                .why = "cannot reach " + options.serviceShown + " (" + outcome.detail + ")"};
    }
    if (outcome.status != 0 && (outcome.status < 200 || outcome.status > 299)) {
        return {.answered = false, .failed = true, .why = "HTTP " + std::to_string(outcome.status)};
    }
    char after[32];
    // Shown to one decimal, e.g. 61.04 seconds gives "61.0".
    std::snprintf(after, sizeof after, "%.1f", seconds);
    switch (outcome.end) {
        case End::TimedOut:
            return {.answered = false,
                    .failed = true,
                    .why = "timed out after " + std::string(after) + " s, " +
                           std::to_string(reply.size()) + " bytes"};
        case End::Cut:
            return {.answered = false, .failed = true, .why = "cut at 16 MiB"};
        case End::BrokenOff:
            return {.answered = false,
                    .failed = true,
                    .why = "broken off after " + std::to_string(reply.size()) + " bytes"};
        default:
            break;
    }
    // A page is answered only if it ended whole with a success status and either matched hits or
    // listed none.
    if (hits > 0 || EmptyHitList(replyText)) {
        return {.answered = true, .failed = false, .why = {}};
    }
    // A reply that came whole but in an unknown layout counts as answered, so the run exits with
    // "no hits" rather than "no answer", yet it is still named on stderr.
    return {.answered = true,
            .failed = true,
            .why = "not in the expected layout: \"" + Excerpt(reply) + "\""};
}

std::string Utf8(const Text& text) {
    return AnsiToUtf8(text);
}

}  // namespace

// Each page is posted, parsed into rows and then diagnosed. The rows are written once at the end
// by Finish, and the exit code is computed from the rows, the answered flag and any interruption.
int Run(const Options& options, Console& console, std::stop_token stop) {
    const Format format =
        options.format.value_or(console.OutIsTerminal() ? Format::Table : Format::Tsv);
    RowWriter rows(format, console);
    HttpTimeouts timeouts;
    // Without --timeout the HttpTimeouts defaults apply. With --timeout 10: connect 10 s, stall 10
    // s, total 20 s.
    if (options.timeoutSeconds) {
        // The window's proportions: connect and stall alike, twice that for the whole page.
        timeouts.connect = std::chrono::seconds(*options.timeoutSeconds);
        timeouts.stall = std::chrono::seconds(*options.timeoutSeconds);
        timeouts.total = std::chrono::seconds(2 * *options.timeoutSeconds);
    }
    // The progress line uses carriage returns, so it is shown only when stderr is a terminal,
    // keeping redirected logs clean.
    const bool progress = console.ErrIsTerminal();
    const std::string total = std::to_string(options.pages);
    std::string progressLine;
    // The progress text is overwritten with spaces between two carriage returns: "page 2 of 3 ..."
    // (15 characters) becomes \r, 15 spaces, \r. This must run before any other stderr line so
    // messages do not run into the progress text.
    auto clearProgress = [&] {
        if (!progressLine.empty()) {
            std::string blank(progressLine.size() + 2, ' ');
            blank.front() = '\r';
            blank.back() = '\r';
            console.Err(blank);
            progressLine.clear();
        }
    };

    RegexObject regex;
    const Text pattern(kHitPattern);
    bool answered = false;
    bool interrupted = false;
    // The stop is checked before each page, so a stop between pages skips all the pages still to
    // come.
    for (int n = 1; n <= options.pages; ++n) {
        if (stop.stop_requested()) {
            interrupted = true;
            break;
        }
        const std::string page = "page " + std::to_string(n) + " of " + total;
        if (progress) {
            clearProgress();
            progressLine = page + " ...";
            console.Err(progressLine);
        }
        HttpOutcome outcome;
        const auto start = std::chrono::steady_clock::now();
        const Bytes reply =
            HttpRequest(options.service, {.method = kMethodPost,
                                          .bodyText = SearchFormBody(options.keyword, n),
                                          .stop = stop,
                                          .timeouts = timeouts,
                                          .outcome = &outcome});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // An interrupted page adds no rows and no report. Rows from earlier pages are still
        // written by Finish.
        if (outcome.end == HttpOutcome::End::Stopped || stop.stop_requested()) {
            interrupted = true;
            break;
        }

        const Text replyText = BytesToText(reply);
        // Hits are matched against the unescaped text, while Diagnose and the excerpt see the
        // reply as it arrived.
        regex.Create(pattern, UnescapeUnicode(replyText));
        // Clamped so a negative count yields no rows and reports zero hits.
        const int hits = std::max(0, regex.MatchCount());
        for (int j = 1; j <= hits; ++j) {
            rows.Add({.page = n,
                      .title = Utf8(regex.SubmatchText(j, kGroupTitle)),
                      .size = Utf8(regex.SubmatchText(j, kGroupSize)),
                      .date = Utf8(regex.SubmatchText(j, kGroupDate)),
                      .files = Utf8(regex.SubmatchText(j, kGroupFiles)),
                      .magnet = Utf8(regex.SubmatchText(j, kGroupMagnet))});
        }

        // Rows are added before the diagnosis, so a page that timed out after part of a reply
        // still prints the hits it matched, yet is reported as timed out.
        const PageReport report = Diagnose(outcome, reply, replyText, hits, options, seconds);
        answered = answered || report.answered;
        if (options.verbose || report.failed) {
            clearProgress();
            std::string line = page + ": ";
            if (options.verbose) {
                char time[32];
                std::snprintf(time, sizeof time, "%.2f", seconds);
                line += options.serviceShown + ", " +
                        (outcome.status != 0 ? "HTTP " + std::to_string(outcome.status)
                                             : std::string("no HTTP status")) +
                        ", " + std::to_string(reply.size()) + " bytes, " + time + " s, " +
                        std::to_string(hits) + (hits == 1 ? " hit" : " hits");
                // The separator appears only when there is a diagnosis. Without --verbose the line
                // is just "page 2 of 3: HTTP 500".
                line += report.why.empty() ? "" : ": ";
            }
            console.Err(line + report.why + "\n");
        }
    }
    // The progress is cleared before Finish writes to stdout, which may be the same terminal.
    clearProgress();
    rows.Finish();
    if (interrupted) {
        return kExitInterrupted;
    }
    // Interruption wins even when rows were printed. Otherwise any printed row gives kExitHits,
    // and any answered page gives kExitNoHits.
    return rows.Count() > 0 ? kExitHits : answered ? kExitNoHits : kExitNoAnswer;
}

// A usage error writes the message and the usage to stderr. Help goes to stdout and returns 0
// without sending any request. The output encoding is set before Run writes its first row.
int Main(const std::vector<std::string>& args, Console& console, std::stop_token stop) {
    const Parsed parsed = ParseArguments(args, TOVIK_CLI_SERVICE_URL);
    if (!parsed.options) {
        console.Err("tovikbt-cli: " + parsed.error + "\n" + std::string(Usage()));
        return kExitUsage;
    }
    if (parsed.options->help) {
        console.Out(Help(TOVIK_CLI_SERVICE_URL));
        return 0;
    }
    console.SetUtf8(parsed.options->utf8);
    return Run(*parsed.options, console, stop);
}

}  // namespace tovik::cli
