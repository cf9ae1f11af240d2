// Many threads searching one index: a new keyword asked for by all of them at once is read from
// the word table once for its first page and once for the rest, and everyone gets the same pages.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tovik::service
