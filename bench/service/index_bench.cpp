// Search costs of the index without HTTP: the first search of each keyword (nothing cached),
// many clients asking for the same new keyword at once, and deep pages of the empty keyword.
// Run by hand on a generated catalog:
//
//   tovik_index_bench [--entries N] [--db FILE|URI]... [--threads T]
//
// Each --db is measured in turn over the same catalog (a postgresql:// address a PostgreSQL
// database, an empty one filled first), and each against the first in ratios at the end.
// --db keeps the index in FILE and reuses it when it already holds entries (a million entries
// take a while to import).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/catalog.h"
#include "service/index.h"
#include "service/utf8.h"

namespace {

using Clock = std::chrono::steady_clock;
using tovik::service::Index;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// What people type: a word or a few characters taken from real titles, with fixed hard cases
// (very common words, short prefixes, punctuation, long CJK runs, several parts).
std::vector<std::string> Keywords(const std::string& catalog) {
    std::vector<std::string> keywords = {"1080p",     "mp3",
                                         "pdf",       "版",
                                         "字幕",      "红楼梦",
                                         "linux iso", "debian 12",
                                         "a",         "s",
                                         "deb",       "ubu",
                                         "1080",      "-",
                                         ":",         "(",
                                         "&",         "...",
                                         "《",        "#",
                                         "cafe",      "les miserables",
                                         "ＦＬＡＣ",  "史记",
                                         "mp3 评书",  "big buck bunny",
                                         "2160p 4k",  "no-such-thing",
                                         "zzzz"};
    std::istringstream in(catalog);
    std::string line;
    std::vector<std::string> titles;
    while (std::getline(in, line)) {
        if (!line.starts_with('#')) {
            titles.push_back(line.substr(0, line.find('\t')));
        }
    }
    std::mt19937_64 rng(7);
    std::set<std::string> seen(keywords.begin(), keywords.end());
    while (keywords.size() < 200 && !titles.empty()) {
        const auto tokens = tovik::service::Tokenize(titles[rng() % titles.size()]);
        if (tokens.empty()) {
            continue;
        }
        // One token, or two neighbours (a CJK pair or two words).
        const std::size_t at = rng() % tokens.size();
        std::string keyword = tokens[at];
        if (rng() % 3 == 0 && at + 1 < tokens.size()) {
            const bool cjk = static_cast<unsigned char>(keyword[0]) >= 0xE0;
            keyword += (cjk ? "" : " ") + tokens[at + 1];
        }
        if (seen.insert(keyword).second) {
            keywords.push_back(keyword);
        }
    }
    return keywords;
}

// Asked by many clients at once before anything else, so that nothing is cached yet.
const char* const kTogether[] = {"iso", "1080p mp4", "flac", "epub", "mp3 有声书"};

void Percentiles(const char* what, std::vector<double> ms) {
    if (ms.empty()) {
        return;
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (const double m : ms) {
        sum += m;
    }
    auto at = [&](double p) {
        return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))];
    };
    std::printf("%s (%zu): mean %.2f  p50 %.2f  p90 %.2f  p99 %.2f  max %.2f ms\n", what, ms.size(),
                sum / static_cast<double>(ms.size()), at(0.5), at(0.9), at(0.99), ms.back());
}

// What one backend measured, for the ratios between backends.
struct Figures {
    std::string db;
    double importSeconds = -1;  // -1: an index that was there already
    double firstP99 = 0;
};

Figures Measure(const std::string& db, const std::string& catalog, long long entries, int threads) {
    Figures figures{db};
    // An SQLite file or a PostgreSQL database that holds entries already is searched as it is.
    const bool postgres = tovik::service::IsPostgresAddress(db);
    const bool file = !postgres && !db.empty() && std::filesystem::exists(db);
    auto start = Clock::now();
    const auto cpu = std::clock();
    Index index(db);
    const bool reuse = postgres ? index.Stats().entries > 0 : file;
    std::printf("== %s\n", db.empty() ? "SQLite in memory" : db.c_str());
    if (!reuse) {
        const auto report = index.Import(std::string_view(catalog));
        figures.importSeconds = Ms(start) / 1000;
        std::printf("import: %lld entries in %.1f s (%.1f s of this process's processor time)\n",
                    static_cast<long long>(report.added), figures.importSeconds,
                    static_cast<double>(std::clock() - cpu) / CLOCKS_PER_SEC);
    } else {
        std::printf("opened %s in %.2f s\n", db.c_str(), Ms(start) / 1000);
    }

    // Chosen before any search is timed: it goes through the whole catalog.
    auto keywords = Keywords(catalog);

    // Statements prepared and the word table opened, as in a service that has been asked before.
    index.Search("", 1);
    index.Search("warmup", 1);
    // Many clients ask for the same keyword nobody has asked for yet.
    std::vector<double> together;
    for (const char* keyword : kTogether) {
        std::vector<double> mine(static_cast<std::size_t>(threads));
        std::vector<std::thread> pool;
        const auto t0 = Clock::now();
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([&, t] {
                const auto s = Clock::now();
                index.Search(keyword, 1);
                mine[static_cast<std::size_t>(t)] = Ms(s);
            });
        }
        for (auto& thread : pool) {
            thread.join();
        }
        std::printf("%d clients, new keyword \"%s\": all answered in %.1f ms\n", threads, keyword,
                    Ms(t0));
        together.insert(together.end(), mine.begin(), mine.end());
    }
    Percentiles("same new keyword at once, per request", together);

    std::erase_if(keywords, [](const std::string& k) {
        return std::find(std::begin(kTogether), std::end(kTogether), k) != std::end(kTogether);
    });
    std::vector<double> first, second;
    std::vector<std::pair<double, std::string>> slowest;
    for (const auto& keyword : keywords) {
        auto t0 = Clock::now();
        index.Search(keyword, 1);
        first.push_back(Ms(t0));
        slowest.emplace_back(first.back(), keyword);
        t0 = Clock::now();
        index.Search(keyword, 2);
        second.push_back(Ms(t0));
    }
    Percentiles("first search, page 1", first);
    {
        auto sorted = first;
        std::sort(sorted.begin(), sorted.end());
        figures.firstP99 = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    }
    Percentiles("then page 2", second);
    std::sort(slowest.rbegin(), slowest.rend());
    std::printf("slowest first searches:");
    for (std::size_t i = 0; i < 12 && i < slowest.size(); ++i) {
        std::printf(" \"%s\" %.1f ms;", slowest[i].second.c_str(), slowest[i].first);
    }
    std::printf("\n");

    // Searches that are answered from the cache, as most of the tool's requests are: pages 1-3 of
    // 40 of the keywords above, asked once before, one thread, for a second.
    {
        auto ask = [&] {
            for (std::size_t k = 0; k < 40 && k < keywords.size(); ++k) {
                for (std::int64_t page = 1; page <= 3; ++page) {
                    index.Search(keywords[k], page);
                }
            }
        };
        ask();
        long long searches = 0;
        const auto t0 = Clock::now();
        while (Ms(t0) < 1000) {
            ask();
            searches += 3 * std::min<long long>(40, std::ssize(keywords));
        }
        std::printf("searches answered from the cache: %.1f us each\n",
                    Ms(t0) * 1000 / static_cast<double>(searches));
    }

    for (const std::int64_t page : {1, 1000, 10000, 49000}) {
        if ((page + 19) * Index::kPageSize > entries) {
            continue;
        }
        std::vector<double> ms;
        for (int r = 0; r < 20; ++r) {
            const auto t0 = Clock::now();
            index.Search("", page + r);
            ms.push_back(Ms(t0));
        }
        const std::string what = "empty keyword, page " + std::to_string(page);
        Percentiles(what.c_str(), ms);
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    long long entries = 100000;
    std::vector<std::string> dbs;
    int threads = 8;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--entries") {
            entries = std::stoll(argv[i + 1]);
        } else if (arg == "--db") {
            dbs.push_back(argv[i + 1]);
        } else if (arg == "--threads") {
            threads = std::clamp(std::stoi(argv[i + 1]), 1, 64);
        } else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            return 2;
        }
    }
    if (dbs.empty()) {
        dbs.emplace_back();
    }

    std::ostringstream generated;
    tovik::service::GenerateCatalog(generated, entries, 1);
    const std::string catalog = generated.str();
    std::vector<Figures> all;
    for (const auto& db : dbs) {
        all.push_back(Measure(db, catalog, entries, threads));
    }
    // Each backend against the first, measured in this one run.
    for (std::size_t i = 1; i < all.size(); ++i) {
        std::printf("== %s against %s\n", all[i].db.c_str(),
                    all[0].db.empty() ? "SQLite in memory" : all[0].db.c_str());
        if (all[i].importSeconds > 0 && all[0].importSeconds > 0) {
            std::printf("import time: %.2fx\n", all[i].importSeconds / all[0].importSeconds);
        }
        std::printf("p99 of first searches: %.2fx (%.2f ms against %.2f ms)\n",
                    all[i].firstP99 / all[0].firstP99, all[i].firstP99, all[0].firstP99);
    }
    return 0;
}
