// Many threads searching one index: a new keyword asked for by all of them at once is read from
// the word table once for its first page and once for the rest, and everyone gets the same pages.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <sstream>
#include <thread>

#include "service/index.h"

namespace tovik::service {
namespace {

TEST(IndexThreads, OneRankingPerKeywordHoweverManyAsk) {
    std::ostringstream catalog;
    GenerateCatalog(catalog, 10000, 3);
    Index index;
    ASSERT_EQ(index.Import(std::string_view(catalog.str())).added, 10000);

    constexpr int kThreads = 8;
    const char* const keywords[] = {"1080p", "mp3", "版", "deb", "-"};
    for (const char* keyword : keywords) {
        const auto before = index.RankingsRun();
        for (const std::int64_t page : {1, 2, 3, 1}) {
            std::latch start(kThreads);
            std::vector<std::vector<std::string>> seen(kThreads);
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&, t] {
                    start.arrive_and_wait();
                    for (const auto& e : index.Search(keyword, page).hits) {
                        seen[static_cast<std::size_t>(t)].push_back(e.hash);
                    }
                });
            }
            for (auto& thread : threads) {
                thread.join();
            }
            EXPECT_EQ(seen[0].size(), static_cast<std::size_t>(Index::kPageSize)) << keyword;
            for (int t = 1; t < kThreads; ++t) {
                EXPECT_EQ(seen[static_cast<std::size_t>(t)], seen[0]) << keyword << page;
            }
        }
        // Page 1 ranked the first matches, page 2 the rest; pages 3 and 1 again were cached.
        EXPECT_EQ(index.RankingsRun() - before, 2u) << keyword;
    }
}

// Entries added while searches are served, as a crawler adds them: every search during the
// imports gets a whole page, and once an import has returned, a ranking from before it is never
// served again.
TEST(IndexThreads, ImportsWhileSearchesAreServed) {
    std::ostringstream catalog;
    GenerateCatalog(catalog, 3000, 5);
    Index index;
    index.Import(std::string_view(catalog.str()));

    std::atomic<bool> importing{true};
    std::atomic<int> shortPages{0};
    std::vector<std::thread> searchers;
    for (int t = 0; t < 4; ++t) {
        searchers.emplace_back([&, t] {
            const char* const keywords[] = {"1080p", "mp3", "版", "newword", ""};
            for (int i = 0; importing.load(); ++i) {
                const char* keyword = keywords[(i + t) % 5];
                const auto page = index.Search(keyword, 1 + i % 3);
                if (std::string_view(keyword) != "newword" &&
                    page.hits.size() != static_cast<std::size_t>(Index::kPageSize)) {
                    ++shortPages;
                }
            }
        });
    }
    for (int batch = 0; batch < 20; ++batch) {
        // A word of its own in the best-ranked title there can be: it must come first at once.
        const std::string hash = std::string(38, 'a') + std::to_string(10 + batch);
        int given = 0;
        index.ImportEntries([&](Entry& entry, ImportReport&) {
            if (given++ == 1) {
                return false;
            }
            entry = Entry{"newword", 1, "2099-01-01", 1, hash};
            return true;
        });
        const auto hits = index.Search("newword", 1).hits;
        ASSERT_EQ(hits.size(), static_cast<std::size_t>(batch + 1));
        EXPECT_EQ(index.Search("", 1).hits.front().title, "newword");
        EXPECT_EQ(index.Stats().entries, 3001 + batch);
    }
    importing = false;
    for (auto& thread : searchers) {
        thread.join();
    }
    EXPECT_EQ(shortPages.load(), 0);
}

}  // namespace
}  // namespace tovik::service
