// tovikbt-cli as its users run it: the program against the scripted services on loopback, its
// rows, formats, diagnoses and exit statuses read from its pipes (or a terminal).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include "app/search_protocol.h"
#include "child.h"
#include "fake_service.h"
#include "test_server.h"

namespace tovik::testing {
namespace {

// The program under test, named by the TOVIK_CLI_EXE definition.
const std::string kProgram = TOVIK_CLI_EXE;

// 唐诗 三百 in code page 936, as the window sends it.
const std::string kKeyword936 = "\xCC\xC6\xCA\xAB \xC8\xFD\xB0\xD9";

// Hits as the service escapes them, and the fields they print as.
const Hit kCjkHit{"2024-03-15", "12", "magnet:?xt=urn:btih:aa", "1.4 GB",
                  R"(\u4e2d\u6587\u9ad8\u6e05)"};  // 中文高清
// Plain ASCII throughout, so its fields print unchanged in every format.
const Hit kLatinHit{"2023-06-10", "1", "magnet:?xt=urn:btih:bb", "650 MB", "Debian 12 netinst"};
// A quote, a backslash, a tab and a terminal escape around 唐诗.
const Hit kAwkwardHit{"2022-01-02", "007", R"(magnet:?xt=urn:btih:cc&dn=a\u002520b)", "3 KB",
                      R"(A \u0022quoted\u0022 \u005c path\u0009tab\u001b[31m \u5510\u8bd7)"};

std::string HitsReply(const std::vector<Hit>& hits) {
    return OneLineReply(hits);
}

// Puts the service address first, e.g. {"--service", URL, "--pages", "1", "x"}.
std::vector<std::string> Args(const FakeService& service, std::vector<std::string> rest) {
    std::vector<std::string> args = {"--service", service.Url()};
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// With no --pages the run asks for three pages, as the three requests checked below show, and it
// goes on past page 2 although that page answered no hits and "more": false.
TEST(CliRows, TsvOnAPipeInPageOrderWithTheWindowsRequests) {
    FakeService service;
    service.SetScript([](const ServiceRequest& request) {
        switch (request.Page()) {
            case 1:
                return ServiceReply{.body = HitsReply({kCjkHit, kLatinHit})};
            case 2:
                return ServiceReply{.body = R"({"page": 2, "more": false, "hits": []})"};
            default:
                return ServiceReply{.body = HitsReply({kAwkwardHit})};
        }
    });
    const Ran ran = RunProgram(kProgram, Args(service, {"唐诗", "三百"}));
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(ran.out,
              "中文高清\t1.4 GB\t2024-03-15\t12\tmagnet:?xt=urn:btih:aa\n"
              "Debian 12 netinst\t650 MB\t2023-06-10\t1\tmagnet:?xt=urn:btih:bb\n"
              "A \"quoted\" \\ path tab [31m 唐诗\t3 KB\t2022-01-02\t007\t"
              "magnet:?xt=urn:btih:cc&dn=a%20b\n");
    EXPECT_EQ(ran.err, "");

    const std::vector<ServiceRequest> requests = service.Requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        // Every request sends the keyword in code page 936 with its own page number, 1 to 3 in
        // order.
        EXPECT_EQ(requests[i].body, SearchFormBody(kKeyword936, static_cast<int>(i) + 1));
        EXPECT_TRUE(requests[i].head.starts_with("POST /search HTTP/1.1\r\n")) << requests[i].head;
        EXPECT_NE(requests[i].head.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
                  std::string::npos);
    }
}

// Each column is as wide as its widest cell plus two spaces: "Debian 12 netinst" is 17 wide, so
// titles take 19 and the eight-column 中文高清 gets 11 spaces.
TEST(CliRows, TableAlignedByTerminalColumns) {
    FakeService service;
    service.SetScript([](const ServiceRequest&) {
        return ServiceReply{.body = HitsReply({kCjkHit, kLatinHit})};
    });
    const Ran ran = RunProgram(kProgram, Args(service, {"--pages", "1", "--format", "table", "x"}));
    EXPECT_EQ(ran.status, 0) << ran.err;
    // 中文高清 takes eight columns.
    EXPECT_EQ(ran.out,
              "title              size    date        files  magnet\n"
              "中文高清           1.4 GB  2024-03-15  12     magnet:?xt=urn:btih:aa\n"
              "Debian 12 netinst  650 MB  2023-06-10  1      magnet:?xt=urn:btih:bb\n");
}

// Runs python's json module over `json` and gives back each row's fields, joined by | and ;.
std::string ParsedByPython(const std::string& json) {
    // The script fails unless every row has exactly these six keys, with page and files as numbers
    // rather than strings.
    const char* script = R"py(
import json, sys
rows = json.load(sys.stdin)
assert isinstance(rows, list)
out = []
for r in rows:
    assert sorted(r) == ["date", "files", "magnet", "page", "size", "title"], r
    assert type(r["page"]) is int and type(r["files"]) is int, r
    out.append("|".join([str(r["page"]), r["title"], r["size"], r["date"], str(r["files"]),
                         r["magnet"]]))
sys.stdout.buffer.write(";".join(out).encode("utf-8"))
)py";
    // The JSON reaches python on stdin through Child's input file.
    const Ran python = RunProgram("/usr/bin/python3", {"-c", script}, {.input = json});
    EXPECT_EQ(python.status, 0) << python.err << "\n" << json;
    return python.out;
}

TEST(CliRows, JsonReadByARealParser) {
    FakeService service;
    service.SetScript([](const ServiceRequest& request) {
        return ServiceReply{.body = request.Page() == 1 ? HitsReply({kCjkHit})
                                                        : HitsReply({kAwkwardHit})};
    });
    const Ran ran = RunProgram(kProgram, Args(service, {"--pages", "2", "--format", "json", "x"}));
    EXPECT_EQ(ran.status, 0) << ran.err;
    // Unlike TSV, JSON keeps the tab and the escape character as they are, and files "007" becomes
    // the number 7.
    EXPECT_EQ(ParsedByPython(ran.out),
              "1|中文高清|1.4 GB|2024-03-15|12|magnet:?xt=urn:btih:aa;"
              "2|A \"quoted\" \\ path\ttab\x1b[31m 唐诗|3 KB|2022-01-02|7|"
              "magnet:?xt=urn:btih:cc&dn=a%20b");

    // No rows at all is still a JSON array.
    service.SetScript([](const ServiceRequest&) {
        // A 503 on the only page gives no rows, so the output must still parse, as an empty list
        // that python prints as "".
        return ServiceReply{.kind = ServiceReply::Kind::Status, .body = "", .status = "503 Busy"};
    });
    const Ran none = RunProgram(kProgram, Args(service, {"--pages", "1", "--format", "json", "x"}));
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(ParsedByPython(none.out), "");
}

// One failing service behaviour, with the exit status and exact stderr it must produce.
struct DiagnosisCase {
    const char* name;
    std::function<ServiceReply(const ServiceRequest&)> script;
    std::vector<std::string> args;
    int status;
    std::string err;  // stderr, with PORT for the service's port
};

std::string WithPort(std::string text, int port) {
    for (std::size_t at; (at = text.find("PORT")) != std::string::npos;) {
        text.replace(at, 4, std::to_string(port));
    }
    return text;
}

// Across these cases the status is 0 when some page gave hits, 1 when pages answered without hits,
// and 2 when no page answered in the expected way.
TEST(CliDiagnoses, EachNamedInItsWordsWithItsExitStatus) {
    // In the quoted excerpt below, the CR LF shows as two dots.
    const ServiceReply html{.body = "<html>\r\n<title>Down for maintenance</title>\xE7\xBB\xB4"};
    const ServiceReply empty{.body = R"({"page": 1, "more": false, "hits": []})"};
    const ServiceReply error{
        .kind = ServiceReply::Kind::Status, .body = "oops", .status = "500 Internal Server Error"};
    const std::vector<DiagnosisCase> cases = {
        {"http error status on every page",
         [&](auto&) { return error; },
         {"--pages", "2"},
         2,
         "page 1 of 2: HTTP 500\npage 2 of 2: HTTP 500\n"},
        {"http error, then hits",
         [&](const ServiceRequest& r) {
             return r.Page() == 1 ? error : ServiceReply{.body = HitsReply({kLatinHit})};
         },
         {"--pages", "2"},
         0,
         "page 1 of 2: HTTP 500\n"},
        {"another layout is answered",
         [&](auto&) { return html; },
         {"--pages", "1"},
         1,
         "page 1 of 1: not in the expected layout: \"<html>..<title>Down for "
         "maintenance</title>...\"\n"},
        {"an empty hit list is no failure", [&](auto&) { return empty; }, {"--pages", "2"}, 1, ""},
        {"closed without a reply",
         [](auto&) { return ServiceReply{.kind = ServiceReply::Kind::Drop}; },
         {"--pages", "1"},
         2,
         "page 1 of 1: cannot reach http://127.0.0.1:PORT/search (closed without a reply)\n"},
        {"cut at 16 MiB",
         [](auto&) { return ServiceReply{.body = std::string((16u << 20) + 1, 'x')}; },
         {"--pages", "1"},
         2,
         "page 1 of 1: cut at 16 MiB\n"},
    };
    for (const DiagnosisCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        service.SetScript(c.script);
        std::vector<std::string> args = Args(service, c.args);
        args.push_back("x");
        const Ran ran = RunProgram(kProgram, args);
        EXPECT_EQ(ran.status, c.status) << ran.err;
        // Searching from index 5 skips the colon of "http:", and stoi stops at the "/" after the
        // port digits.
        const std::size_t port = service.Url().find(':', 5) + 1;
        EXPECT_EQ(ran.err, WithPort(c.err, std::stoi(service.Url().substr(port))));
    }
}

TEST(CliDiagnoses, UnreachableServiceIsNamedWithItsAddress) {
    // Both pages are tried, and each failure gets its own line with the same address and cause.
    const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/search";
    const Ran ran = RunProgram(kProgram, {"--service", url, "--pages", "2", "x"});
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    const std::string line = "cannot reach " + url + " (connection refused)\n";
    EXPECT_EQ(ran.err, "page 1 of 2: " + line + "page 2 of 2: " + line);
}

TEST(CliDiagnoses, VerboseGivesEveryPageItsFigures) {
    FakeService service;
    service.SetScript([](const ServiceRequest& request) {
        return request.Page() == 1
                   ? ServiceReply{.body = HitsReply({kCjkHit, kLatinHit})}
                   : ServiceReply{.body = R"({"page": 2, "more": false, "hits": []})"};
    });
    const Ran ran = RunProgram(kProgram, Args(service, {"--pages", "2", "--verbose", "x"}));
    EXPECT_EQ(ran.status, 0);
    // The byte counts are those of the scripted bodies; the elapsed time varies, so only what
    // comes before and after it is checked.
    const std::string size1 = std::to_string(HitsReply({kCjkHit, kLatinHit}).size());
    const std::string size2 =
        std::to_string(std::string(R"({"page": 2, "more": false, "hits": []})").size());
    // "page 1 of 2: ADDRESS, HTTP 200, N bytes, T s, 2 hits"
    const std::string prefix =
        "page 1 of 2: " + service.Url() + ", HTTP 200, " + size1 + " bytes, ";
    ASSERT_TRUE(ran.err.starts_with(prefix)) << ran.err;
    // The second line starts just after the first line feed.
    const std::size_t second = ran.err.find('\n') + 1;
    EXPECT_TRUE(ran.err.substr(0, second).ends_with(" s, 2 hits\n")) << ran.err;
    EXPECT_TRUE(ran.err.substr(second).starts_with("page 2 of 2: " + service.Url() +
                                                   ", HTTP 200, " + size2 + " bytes, "))
        << ran.err;
    EXPECT_TRUE(ran.err.ends_with(" s, 0 hits\n")) << ran.err;
}

TEST(CliDiagnoses, StalledPageTimesOutKeepingWhatArrived) {
    // One whole hit, then nothing more of a reply that promised far more.
    TestServer server;
    // One whole hit followed by the start of another, under a Content-Length of 100000 that is
    // never met.
    const std::string start =
        R"({"page": 1, "more": true, "hits": [)" + HitObject(kLatinHit) + ", ";
    server.Always(
        {"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + start, ScriptedReply::Then::Stall});
    const Ran ran = RunProgram(
        kProgram, {"--service", server.Url("/search"), "--pages", "1", "--timeout", "1", "x"});
    // Status 0 and one row: the whole hit that arrived before the stall is kept.
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "Debian 12 netinst\t650 MB\t2023-06-10\t1\tmagnet:?xt=urn:btih:bb\n");
    EXPECT_TRUE(ran.err.starts_with("page 1 of 1: timed out after ")) << ran.err;
    // The byte count covers only the body that arrived, not the headers.
    EXPECT_TRUE(ran.err.ends_with(" s, " + std::to_string(start.size()) + " bytes\n")) << ran.err;

    // A service that never answers at all: no page was answered.
    FakeService silent;
    silent.SetScript([](auto&) { return ServiceReply{.kind = ServiceReply::Kind::Silent}; });
    const Ran quiet = RunProgram(kProgram, Args(silent, {"--pages", "1", "--timeout", "1", "x"}));
    // A page that answered nothing at all gives status 2.
    EXPECT_EQ(quiet.status, 2);
    EXPECT_TRUE(quiet.err.starts_with("page 1 of 1: timed out after ")) << quiet.err;
}

TEST(CliUsage, WrongCommandLinesGiveTheUsageLine) {
    // Each is a wrong command line: nothing, unknown values, out-of-range numbers, a non-HTTP
    // service, an unknown option, an option missing its value, or a keyword code page 936 cannot
    // hold.
    const std::vector<std::vector<std::string>> wrong = {
        {},
        {"--format", "xml", "x"},
        {"--pages", "0", "x"},
        {"--pages", "two", "x"},
        {"--timeout", "-1", "x"},
        {"--service", "ftp://host/", "x"},
        {"--bogus", "x"},
        {"--pages"},
        {"😀"},  // no character of code page 936
    };
    for (const auto& args : wrong) {
        SCOPED_TRACE(args.empty() ? "(none)" : args.front());
        const Ran ran = RunProgram(kProgram, args);
        // Every one ends with status 64, prints nothing on stdout, and names the program and its
        // usage on stderr.
        EXPECT_EQ(ran.status, 64);
        EXPECT_EQ(ran.out, "");
        EXPECT_TRUE(ran.err.starts_with("tovikbt-cli: ")) << ran.err;
        EXPECT_NE(ran.err.find("usage: tovikbt-cli "), std::string::npos) << ran.err;
    }
}

TEST(CliInterrupt, CtrlCEndsPromptlyKeepingWhatWasPrinted) {
    // Page 1 answers, page 2 never does: the run waits there until Ctrl+C.
    FakeService service;
    service.SetScript([](const ServiceRequest& request) {
        return request.Page() == 1 ? ServiceReply{.body = HitsReply({kCjkHit})}
                                   : ServiceReply{.kind = ServiceReply::Kind::Silent};
    });
    Child child(kProgram, Args(service, {"--format", "json", "x"}));
    // Waits until page 2 has been asked for and page 1's row has been printed, so the interrupt
    // lands while page 2 is pending.
    ASSERT_TRUE(
        child.ReadUntil([&] { return service.RequestCount() == 2 && !child.Out().empty(); }));
    child.Signal(SIGINT);
    // Far below the default time-outs of the silent page.
    EXPECT_EQ(child.Finish(std::chrono::seconds(10)), 130);
    // What was printed before the interrupt must still parse as a complete JSON list holding page
    // 1's row.
    EXPECT_EQ(ParsedByPython(child.Out()),
              "1|中文高清|1.4 GB|2024-03-15|12|magnet:?xt=urn:btih:aa");
    // No further page is asked for after the interrupt.
    EXPECT_EQ(service.RequestCount(), 2u);
}

TEST(CliTerminal, TableByDefaultAndAProgressLine) {
    // Probes for a pseudo-terminal and skips the test when none can be opened.
    if (const int pty = posix_openpt(O_RDWR | O_NOCTTY); pty >= 0) {
        close(pty);
    } else {
        GTEST_SKIP() << "no pseudo-terminal here";
    }
    FakeService service;
    service.SetScript(
        [](const ServiceRequest&) { return ServiceReply{.body = HitsReply({kLatinHit})}; });
    // Both streams share the terminal, so the progress line on stderr appears in Out() along with
    // the rows.
    Child child(kProgram, Args(service, {"--pages", "2", "x"}), {.input = {}, .terminal = true});
    EXPECT_EQ(child.Finish(), 0);
    // The terminal turns each line feed into CR LF.
    const std::string& shown = child.Out();
    EXPECT_NE(shown.find("page 2 of 2"), std::string::npos) << shown;
    // Both pages answer the same hit, so the table holds that row twice, under the header the
    // table format prints on a terminal without --format.
    EXPECT_NE(
        shown.find("title              size    date        files  magnet\r\n"
                   "Debian 12 netinst  650 MB  2023-06-10  1      magnet:?xt=urn:btih:bb\r\n"
                   "Debian 12 netinst  650 MB  2023-06-10  1      magnet:?xt=urn:btih:bb\r\n"),
        std::string::npos)
        << shown;
}

}  // namespace
}  // namespace tovik::testing
