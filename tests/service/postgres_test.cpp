// The index on PostgreSQL against the same index on SQLite: byte-identical replies for a table
// of keywords over one catalog, and what many processes on one database need (imports seen by
// the others' next searches, the schema created once however many start at once).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <chrono>
#include <cstdlib>
#include <latch>
#include <random>
#include <sstream>
#include <thread>

#include "loopback.h"
#include "postgres_fixture.h"
#include "service/index.h"
#include "service/reply.h"
#include "service/server.h"
#include "service/utf8.h"
#include "service/web_page.h"
#include "wait_without_events.h"

namespace tovik::service {
namespace {

using tovik::testing::ThrowawayDatabase;

// Each line tells a matching rule apart; the last ones tie in rank (same length, same date), so
// their order rests on the ids alone.
constexpr const char* kCatalog =
    "红楼梦 曹雪芹 全本 EPUB\t1000\t2020-01-01\t1\t0000000000000000000000000000000000000001\n"
    "红色警戒 原声集\t1000\t2021-01-01\t1\t0000000000000000000000000000000000000002\n"
    "梦的解析 弗洛伊德\t1000\t2019-01-01\t1\t0000000000000000000000000000000000000003\n"
    "Ubuntu 22.04.3 LTS Desktop amd64.iso\t1000\t2023-08-10\t1\t"
    "0000000000000000000000000000000000000004\n"
    "Agent 327: Operation Barbershop 1080p\t1000\t2018-01-01\t1\t"
    "0000000000000000000000000000000000000005\n"
    "Alice's Adventures in Wonderland\t1000\t2017-01-01\t1\t"
    "0000000000000000000000000000000000000006\n"
    "Startup Stories\t1000\t2016-01-01\t1\t0000000000000000000000000000000000000007\n"
    "ＦＵＬＬ Ｗｉｄｔｈ Title\t1000\t2015-01-01\t1\t0000000000000000000000000000000000000008\n"
    "Rock AND Roll NOT Dead (live)\t1000\t2014-01-01\t1\t0000000000000000000000000000000000000009\n"
    "100% Free Software - Linux\t1000\t2013-01-01\t1\t000000000000000000000000000000000000000a\n"
    "Les Misérables - VICTOR HUGO\t1000\t2012-01-01\t1\t000000000000000000000000000000000000000b\n"
    "Café Society\t1000\t2011-01-01\t1\t000000000000000000000000000000000000000c\n"
    "Debian 12 netinst\t1000\t2010-01-01\t1\t000000000000000000000000000000000000000d\n"
    "Wait... What?!\t1000\t2009-01-01\t1\t000000000000000000000000000000000000000e\n"
    "it's \"quoted\" \\back\\slash 'single' {$} 100%\t7\t2009-01-01\t1\t"
    "000000000000000000000000000000000000000f\n"
    "哈哈哈哈哈哈哈哈 重复 ha ha ha "
    "ha\t7\t2009-01-01\t1\t0000000000000000000000000000000000000010\n"
    "Tie Alpha\t1\t2008-08-08\t1\t0000000000000000000000000000000000000011\n"
    "Tie Beta\t1\t2008-08-08\t1\t0000000000000000000000000000000000000012\n"
    "Tie Gamma\t1\t2008-08-08\t1\t0000000000000000000000000000000000000013\n";

// Keywords of every kind: CJK of one, two and three or more characters, word beginnings, case,
// accents and widths, phrases, punctuation alone, the syntax of match languages typed as text,
// blanks, and words of the generated catalog with many pages of hits.
const char* const kKeywords[] = {
    "",
    " ",
    "\xE3\x80\x80",
    "红",
    "梦",
    "红楼",
    "楼梦",
    "曹雪芹",
    "红色警戒原声",
    "红梦",
    "的解析 弗洛",
    "全本 ep",
    "红楼梦e",
    "哈",
    "哈哈",
    "哈哈哈哈哈",
    "重复 ha",
    "ha ha ha",
    "ubuntu",
    "UBUNTU desktop",
    "ｕｂｕｎｔｕ",
    "ubunt",
    "desk ubu",
    "deb",
    "1080",
    "１０８０",
    "art",
    "stor",
    "full width",
    "ＦＵＬＬ",
    "cafe",
    "CAFÉ society",
    "Cafe\xCC\x81",
    "misérables",
    "Les Miserables",
    "miser",
    "22.04",
    "ubuntu-22.04.3",
    "agent 327:",
    "\"agent\"",
    "\"agent",
    "alice's",
    "alice\xE2\x80\x99s",
    "agent -barbershop",
    "AND",
    "NOT",
    "OR",
    "rock OR nothing",
    "NEAR(rock dead)",
    "NEAR",
    "dead*",
    "*",
    "title:rock",
    "(live)",
    "100%",
    "software - linux",
    "-",
    "- -",
    "%",
    ":",
    "(",
    "()",
    ".",
    "..",
    "...",
    "....",
    "?!",
    "!?",
    "\"",
    "'",
    "\\",
    "{$}",
    "'single'",
    "back\\slash",
    "tie",
    "t",
    "a",
    "s",
    "1080p",
    "mp3",
    "版",
    "字幕",
    "linux iso",
    "debian 12",
    "big buck bunny",
    "2160p 4k",
    "no-such-thing",
    "&",
    "《",
    "#",
    "ＦＬＡＣ",
    "mp3 评书",
    "a b c d e f g h i j",
};

std::string Replies(Index& index, const char* keyword) {
    std::string all;
    for (const std::int64_t page : {std::int64_t{1}, std::int64_t{2}, std::int64_t{3},
                                    std::int64_t{40}, std::int64_t{1} << 40}) {
        all += SearchReply(index.Search(keyword, page), page) + '\n';
    }
    return all;
}

TEST(PostgresBackend, RepliesByteForByteAsSqlite) {
    ThrowawayDatabase db;
    Index sqlite;
    Index postgres(db.Uri());
    std::ostringstream generated;
    GenerateCatalog(generated, 8000, 11);
    for (Index* index : {&sqlite, &postgres}) {
        const auto first = index->Import(std::string_view(kCatalog));
        EXPECT_EQ(first.added, 19);
        const auto second = index->Import(std::string_view(generated.str()));
        EXPECT_EQ(second.added + second.updated, 8000);
    }
    for (const char* keyword : kKeywords) {
        EXPECT_EQ(Replies(postgres, keyword), Replies(sqlite, keyword)) << "keyword: " << keyword;
    }

    // Updates by info-hash, the same hash twice in one catalog, and a line that is refused.
    const char* updates =
        "Ubuntu 24.04 LTS\t5\t2024-04-25\t2\t0000000000000000000000000000000000000004\n"
        "Twice Told Tales\t5\t2024-04-25\t2\t00000000000000000000000000000000000000f0\n"
        "Once Upon a Time\t5\t2001-04-25\t2\t00000000000000000000000000000000000000f0\n"
        "broken line\n";
    for (Index* index : {&sqlite, &postgres}) {
        const auto report = index->Import(std::string_view(updates));
        EXPECT_EQ(report.added, 1);
        EXPECT_EQ(report.updated, 2);
        EXPECT_EQ(report.rejected, 1);
    }
    for (const char* keyword : {"", "ubuntu", "desktop", "twice", "once", "lts", "u", "."}) {
        EXPECT_EQ(Replies(postgres, keyword), Replies(sqlite, keyword)) << "keyword: " << keyword;
    }
    EXPECT_EQ(postgres.Stats().entries, sqlite.Stats().entries);
    EXPECT_EQ(postgres.Stats().newestDate, sqlite.Stats().newestDate);
    EXPECT_EQ(StartPage(postgres.Stats(), "h:1"), StartPage(sqlite.Stats(), "h:1"));
}

// Two words in thousands of titles, in the keyword's order only in a few far down the ranking:
// past any bounded scan of either word; likewise a word that begins a longer one only there.
// Then the same database as the first layout left it,
// brought up to date by the next service that opens it.
TEST(PostgresBackend, RareOrdersOfCommonWordsAndAnOlderLayout) {
    ThrowawayDatabase db;
    std::string catalog;
    for (int i = 0; i < 6100; ++i) {
        // Titles of fewer words rank first.
        catalog +=
            (i < 6000 ? "alpha beta 甲 " : "beta alpha 甲 and alphabet ") + std::to_string(i);
        char hash[41];
        std::snprintf(hash, sizeof hash, "%040x", i + 1);
        catalog += std::string("\t1\t2020-01-01\t1\t") + hash + "\n";
    }
    Index sqlite;
    sqlite.Import(std::string_view(catalog));
    // A keyword's part is a phrase: its words in its order.
    const char* const keywords[] = {"beta-alpha", "beta-alpha-甲", "alpha-beta", "beta alpha",
                                    "6050 alpha", "bet-alp",       "alpha 59",   "and alpha",
                                    "甲 alphab",  "甲 and"};
    {
        Index postgres(db.Uri());
        postgres.Import(std::string_view(catalog));
        for (const char* keyword : keywords) {
            EXPECT_EQ(Replies(postgres, keyword), Replies(sqlite, keyword))
                << "keyword: " << keyword;
        }
    }
    tovik::testing::AdminExec("DROP TABLE word_post, mark_post; UPDATE tovik_meta SET version = 1",
                              db.Uri());
    Index postgres(db.Uri());
    for (const char* keyword : keywords) {
        EXPECT_EQ(Replies(postgres, keyword), Replies(sqlite, keyword)) << "keyword: " << keyword;
    }
}

// Keywords nobody chose: cut at random from the catalog's own titles (words, two neighbours,
// beginnings of words, any run of bytes, broken characters included), so that every way of
// reading matches meets cases that no table written by hand thought of.
TEST(PostgresBackend, KeywordsCutFromTitlesAtRandom) {
    ThrowawayDatabase db;
    std::ostringstream generated;
    GenerateCatalog(generated, 20'000, 23);
    Index sqlite;
    Index postgres(db.Uri());
    sqlite.Import(std::string_view(generated.str()));
    postgres.Import(std::string_view(generated.str()));
    std::vector<std::string> titles;
    std::istringstream lines(generated.str());
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with('#')) {
            titles.push_back(line.substr(0, line.find('\t')));
        }
    }
    ASSERT_FALSE(titles.empty());
    std::mt19937_64 rng(29);
    for (int i = 0; i < 150; ++i) {
        const auto& title = titles[rng() % titles.size()];
        const auto tokens = Tokenize(title);
        if (tokens.empty()) {
            continue;
        }
        const auto at = rng() % tokens.size();
        std::string keyword;
        switch (rng() % 4) {
            case 0:
                keyword = tokens[at];
                break;
            case 1:
                keyword = tokens[at] + (at + 1 < tokens.size() ? " " + tokens[at + 1] : "");
                break;
            case 2:
                keyword = tokens[at].substr(0, 1 + rng() % 4);
                break;
            default:
                keyword = title.substr(rng() % title.size(), 1 + rng() % 12);
        }
        EXPECT_EQ(Replies(postgres, keyword.c_str()), Replies(sqlite, keyword.c_str()))
            << "keyword: " << keyword;
    }
}

// An entry renamed twice in one import, in batches far apart, after an earlier import: only its
// last title is found.
TEST(PostgresBackend, AnEntryRenamedTwiceInOneLargeImport) {
    ThrowawayDatabase db;
    const std::string hash = "\t1\t2020-01-01\t1\tabababababababababababababababababababab\n";
    std::ostringstream catalog;
    catalog << "Renamed First" << hash;
    GenerateCatalog(catalog, 25'000, 5);
    catalog << "Renamed Second Time" << hash;
    Index sqlite;
    Index postgres(db.Uri());
    for (Index* index : {&sqlite, &postgres}) {
        index->Import(std::string_view("Original Title" + hash));
        const auto report = index->Import(std::string_view(catalog.str()));
        EXPECT_EQ(report.updated, 2);
    }
    for (const char* keyword : {"original", "first", "renamed", "second time", "renam"}) {
        EXPECT_EQ(Replies(postgres, keyword), Replies(sqlite, keyword)) << "keyword: " << keyword;
    }
    EXPECT_EQ(postgres.Search("renamed", 1).hits.size(), 1u);
}

TEST(PostgresBackend, ImportsByOneProcessAreSeenByTheOthersNextSearch) {
    ThrowawayDatabase db;
    // Two indexes share nothing but the database, as two service processes do.
    Index a(db.Uri());
    Index b(db.Uri());
    std::ostringstream generated;
    GenerateCatalog(generated, 500, 3);
    a.Import(std::string_view(generated.str()));
    const auto before = b.Search("1080p", 1);
    ASSERT_FALSE(before.hits.empty());
    EXPECT_EQ(b.Search("zyzzyva", 1).hits.size(), 0u);

    // A title that ranks first for a keyword b has cached, and one for a keyword b found empty.
    a.Import(
        std::string_view("1080p\t1\t2030-01-01\t1\tffffffffffffffffffffffffffffffffffffffff\n"
                         "Zyzzyva\t1\t2001-01-01\t1\teeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee\n"));
    const auto after = b.Search("1080p", 1);
    ASSERT_FALSE(after.hits.empty());
    EXPECT_EQ(after.hits.front().hash, "ffffffffffffffffffffffffffffffffffffffff");
    EXPECT_EQ(b.Search("zyzzyva", 1).hits.size(), 1u);
    EXPECT_EQ(b.Search("", 1).hits.front().hash, "ffffffffffffffffffffffffffffffffffffffff");
    EXPECT_EQ(b.Stats().entries, 502);
    EXPECT_EQ(b.Stats().newestDate, "2030-01-01");
}

TEST(PostgresBackend, ProcessesStartingAtOnceOnAnEmptyDatabaseMakeOneSchema) {
    ThrowawayDatabase db;
    constexpr int kStarting = 6;
    std::latch start(kStarting);
    std::vector<std::string> failures(kStarting);
    std::vector<std::thread> threads;
    for (int i = 0; i < kStarting; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            try {
                Index index(db.Uri());
                index.Import(std::string_view(kCatalog));
            } catch (const std::exception& e) {
                failures[static_cast<std::size_t>(i)] = e.what();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& failure : failures) {
        EXPECT_EQ(failure, "");
    }
    Index index(db.Uri());
    EXPECT_EQ(index.Stats().entries, 19);
    EXPECT_EQ(index.Search("tie", 1).hits.size(), 3u);
}

TEST(PostgresBackend, UnreachableAtStartNamesTheAddressWithoutItsPassword) {
    const auto start = std::chrono::steady_clock::now();
    try {
        Index index("postgresql://someone:secret@127.0.0.1:" +
                    std::to_string(tovik::testing::ClosedPort()) + "/nowhere");
        FAIL() << "opened";
    } catch (const IndexUnavailable& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("postgresql://someone@127.0.0.1:"), std::string::npos) << what;
        EXPECT_EQ(what.find("secret"), std::string::npos) << what;
        EXPECT_EQ(what.find('\n'), std::string::npos) << what;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// One request over loopback: the status code and the body (10 s at most).
std::pair<int, std::string> Ask(int port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t n;
            while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
                reply.append(buffer, static_cast<std::size_t>(n));
            }
        }
    }
    close(fd);
    const auto head = reply.find("\r\n\r\n");
    if (reply.size() < 12 || head == std::string::npos) {
        return {0, reply};
    }
    return {std::stoi(reply.substr(9, 3)), reply.substr(head + 4)};
}

std::pair<int, std::string> PostSearch(int port, const std::string& form) {
    return Ask(port,
               "POST /search HTTP/1.1\r\nHost: h\r\nConnection: close\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(form.size()) + "\r\n\r\n" + form);
}

constexpr const char* kHealthCheck =
    "GET /healthz HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";

// The start page's search, as a browser asks for it.
std::pair<int, std::string> GetResults(int port, const std::string& query) {
    return Ask(port, "GET /?" + query + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
}

// A connection held open on a database, for statements that must stay in one transaction.
class Session {
  public:
    explicit Session(const std::string& uri) : conn_(PQconnectdb(uri.c_str())) {
        if (PQstatus(conn_) != CONNECTION_OK) {
            throw std::runtime_error(PQerrorMessage(conn_));
        }
    }
    ~Session() { PQfinish(conn_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    void Exec(const char* sql) {
        PGresult* r = PQexec(conn_, sql);
        const auto status = PQresultStatus(r);
        const std::string error = PQresultErrorMessage(r);
        PQclear(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            throw std::runtime_error(std::string(sql) + ": " + error);
        }
    }

  private:
    PGconn* conn_;
};

TEST(PostgresBackend, OutagesAreAnswered503LoggedOnceAndOutlived) {
    ThrowawayDatabase db;
    std::ostringstream log;
    auto* const cerr = std::cerr.rdbuf(log.rdbuf());
    {
        // Statements that wait longer than this on the database are given up.
        Index index(db.Uri() + "&options=-c%20statement_timeout%3D300");
        index.Import(std::string_view(kCatalog));
        Server server(index);
        const auto port = server.Start("127.0.0.1", 0);
        ASSERT_TRUE(port);
        const auto ok = PostSearch(*port, "target=tie&currentPage=1");
        ASSERT_EQ(ok.first, 200);
        const auto tie = ok.second;
        ASSERT_NE(tie.find("Tie Alpha"), std::string::npos);

        const std::string named = "'" + db.Name() + "'";
        for (int outage = 0; outage < 2; ++outage) {
            // The database goes away: connections cut, new ones refused.
            tovik::testing::AdminExec("ALTER DATABASE " + db.Name() +
                                      " WITH ALLOW_CONNECTIONS false");
            tovik::testing::AdminExec(
                "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = " + named);
            for (const char* form : {"target=tie&currentPage=1", "target=red&currentPage=1",
                                     "target=&currentPage=1"}) {
                const auto down = PostSearch(*port, form);
                EXPECT_EQ(down.first, 503) << form;
                EXPECT_LT(down.second.size(), 200u);
                EXPECT_EQ(down.second.find("Tie"), std::string::npos);
            }
            EXPECT_EQ(Ask(*port, kHealthCheck).first, 503);  // load balancers look elsewhere
            // A browser is told so too, never shown "nothing found".
            const auto page = GetResults(*port, "q=tie");
            EXPECT_EQ(page.first, 503);
            EXPECT_EQ(page.second.find("Tie"), std::string::npos);
            EXPECT_NE(page.second.find("value=\"tie\""), std::string::npos);
            EXPECT_THROW(index.Search("tie", 2), IndexUnavailable);
            EXPECT_EQ(index.Stats().entries, 19);  // the last figures known

            // Back: the next search is answered as before, and imports work again.
            tovik::testing::AdminExec("ALTER DATABASE " + db.Name() +
                                      " WITH ALLOW_CONNECTIONS true");
            EXPECT_EQ(PostSearch(*port, "target=tie&currentPage=1"), ok);
            EXPECT_EQ(Ask(*port, kHealthCheck), std::make_pair(200, std::string("ok\n")));
            EXPECT_NE(GetResults(*port, "q=tie").second.find("Tie Alpha"), std::string::npos);
        }
        EXPECT_EQ(index
                      .Import(std::string_view("Tie Delta\t1\t2007-01-01\t1\t"
                                               "0000000000000000000000000000000000000014\n"))
                      .added,
                  1);
        EXPECT_NE(PostSearch(*port, "target=delta&currentPage=1").second.find("Tie Delta"),
                  std::string::npos);

        // A database that holds a search up past the statement time-out.
        Session locker(db.Uri());
        locker.Exec("BEGIN");
        locker.Exec("LOCK TABLE entry IN ACCESS EXCLUSIVE MODE");
        EXPECT_EQ(PostSearch(*port, "target=alpha&currentPage=1").first, 503);
        locker.Exec("COMMIT");
        EXPECT_NE(PostSearch(*port, "target=alpha&currentPage=1").second.find("Tie Alpha"),
                  std::string::npos);
        server.Stop();
    }
    std::cerr.rdbuf(cerr);
    // Once when each of the three outages began and once when it ended, however many searches.
    const auto text = log.str();
    auto count = [&](const char* what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(count("stopped answering"), 3u) << text;
    EXPECT_EQ(count("answers again"), 3u) << text;
    EXPECT_EQ(count("\n"), 6u) << text;
}

// A value of the admin address's query part ("host", "port").
std::string AdminParameter(const std::string& name) {
    const auto admin = tovik::testing::PostgresAdminUri();
    const auto at = admin.find(name + "=");
    if (at == std::string::npos) {
        throw std::runtime_error("no " + name + " in TOVIK_PG_URI");
    }
    const auto from = at + name.size() + 1;
    return admin.substr(from, admin.find('&', from) - from);
}

// The first column of the first row, or -1 when the statement fails.
std::int64_t Ask(const std::string& uri, const char* sql) {
    PGconn* conn = PQconnectdb(uri.c_str());
    std::int64_t value = -1;
    if (PQstatus(conn) == CONNECTION_OK) {
        PGresult* r = PQexec(conn, sql);
        if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1) {
            value = std::stoll(PQgetvalue(r, 0, 0));
        }
        PQclear(r);
    }
    PQfinish(conn);
    return value;
}

// A streaming replica of the test cluster made with pg_basebackup -R, on a socket beside the
// primary's; stopped and removed again however the test ends.
class StreamingReplica {
  public:
    StreamingReplica()
        : socketDir_(AdminParameter("host")),
          port_(std::to_string(55000 + getpid() % 5000)),
          dir_(socketDir_ + "/replica-" + std::to_string(getpid())),
          bin_(std::getenv("TOVIK_PG_BIN") ? std::getenv("TOVIK_PG_BIN")
                                           : "/usr/lib/postgresql/15/bin") {
        try {
            Start();
        } catch (...) {
            Stop();
            std::system(("rm -rf " + dir_ + " " + dir_ + ".log").c_str());
            throw;
        }
    }
    void Start() {
        Run(bin_ + "/pg_basebackup -h " + socketDir_ + " -p " + AdminParameter("port") +
            " -U tovik -D " + dir_ + " -R -X stream -c fast");
        Run(bin_ + "/pg_ctl -D " + dir_ + " -l " + dir_ + ".log -w -t 60 -o \"-c port=" + port_ +
            " -c unix_socket_directories=" + socketDir_ +
            " -c listen_addresses='' -c max_connections=300\" start");
    }
    ~StreamingReplica() {
        Stop();
        std::system(("rm -rf " + dir_ + " " + dir_ + ".log").c_str());
    }
    StreamingReplica(const StreamingReplica&) = delete;
    StreamingReplica& operator=(const StreamingReplica&) = delete;

    std::string Uri(const std::string& dbname) const {
        return "postgresql://tovik@/" + dbname + "?host=" + socketDir_ + "&port=" + port_;
    }
    void Stop() {
        if (!stopped_) {
            stopped_ = true;
            std::system(
                AsOwner(bin_ + "/pg_ctl -D " + dir_ + " -m immediate -w stop >/dev/null").c_str());
        }
    }

  private:
    static std::string AsOwner(const std::string& command) {
        return geteuid() == 0 ? "runuser -u postgres -- " + command : command;
    }
    void Run(const std::string& command) {
        if (std::system((AsOwner(command) + " >/dev/null 2>&1").c_str()) != 0) {
            throw std::runtime_error("failed: " + command);
        }
    }

    std::string socketDir_, port_, dir_, bin_;
    bool stopped_ = false;
};

TEST(PostgresBackend, SearchesGoToAStreamingReplicaAndToThePrimaryWhenItIsDown) {
    ThrowawayDatabase db;
    Index(db.Uri()).Import(std::string_view(kCatalog));
    StreamingReplica replica;
    const auto replicaUri = replica.Uri(db.Name());
    ASSERT_TRUE(tovik::testing::WaitWithoutEvents(
        [&] { return Ask(replicaUri, "SELECT count(*) FROM entry") == 19; }));

    Index index(db.Uri(), {replicaUri});
    EXPECT_EQ(index.Search("tie", 1).hits.size(), 3u);
    // The connection that searched is the replica's, idle in the pool now.
    EXPECT_GE(Ask(replicaUri,
                  "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database()"
                  " AND pid <> pg_backend_pid() AND backend_type = 'client backend'"),
              1);

    // Imports go to the primary; the replica has them a moment later.
    EXPECT_EQ(index
                  .Import(std::string_view("Tie Omega\t1\t2007-01-01\t1\t"
                                           "0000000000000000000000000000000000000015\n"))
                  .added,
              1);
    EXPECT_TRUE(tovik::testing::WaitWithoutEvents(
        [&] { return index.Search("omega", 1).hits.size() == 1; }));

    replica.Stop();
    EXPECT_EQ(index.Search("tie", 1).hits.size(), 4u);
    EXPECT_EQ(index.Search("alpha", 1).hits.size(), 1u);
}

}  // namespace
}  // namespace tovik::service
