// The figures on the start page: counted when the index opens and after every import, and
// handed out as a copy to any thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service/catalog.h"

#include "service/index.h"

namespace tovik::service {
namespace {

constexpr const char* kTwo =
    "one\t1\t2020-01-02\t1\t0000000000000000000000000000000000000001\n"
    "two\t1\t2021-05-06\t1\t0000000000000000000000000000000000000002\n";

TEST(IndexStats, CountedAtOpenAndAfterEachImport) {
    char path[] = "/tmp/tovik-stats-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        Index index(path);
        EXPECT_EQ(index.Stats().entries, 0);
        EXPECT_EQ(index.Stats().newestDate, "");
        index.Import(std::string_view(kTwo));
        EXPECT_EQ(index.Stats().entries, 2);
        EXPECT_EQ(index.Stats().newestDate, "2021-05-06");
        // An update is not a new entry; a newer one moves the date.
        index.Import(std::string_view(
            "two again\t1\t2019-01-01\t1\t0000000000000000000000000000000000000002\n"
            "three\t1\t2022-12-31\t1\t0000000000000000000000000000000000000003\n"));
        EXPECT_EQ(index.Stats().entries, 3);
        EXPECT_EQ(index.Stats().newestDate, "2022-12-31");
    }
    Index reopened(path);
    EXPECT_EQ(reopened.Stats().entries, 3);
    EXPECT_EQ(reopened.Stats().newestDate, "2022-12-31");
    std::remove(path);
}

// Readers on other threads (the server's workers) while an import runs on the writer: they get
// whole figures as of an import, and never touch the writer, which SQLite does not guard.
TEST(IndexStats, ReadFromOtherThreadsWhileImportsRun) {
    constexpr int kPart = 3000;
    std::vector<std::string> parts;
    for (int p = 0; p < 4; ++p) {
        std::ostringstream catalog;
        GenerateCatalog(catalog, kPart, static_cast<std::uint64_t>(10 + p));
        parts.push_back(catalog.str());
    }
    Index index;
    std::atomic<bool> done{false};
    std::vector<int> bad(2, 0);
    std::vector<std::thread> readers;
    for (std::size_t r = 0; r < bad.size(); ++r) {
        readers.emplace_back([&, r] {
            std::int64_t last = 0;
            while (!done) {
                const auto stats = index.Stats();
                if (stats.entries % kPart != 0 || stats.entries < last ||
                    (stats.entries > 0) != !stats.newestDate.empty()) {
                    ++bad[r];
                }
                last = stats.entries;
                std::this_thread::yield();
            }
        });
    }
    for (const auto& part : parts) {
        index.Import(std::string_view(part));
    }
    done = true;
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(bad, std::vector<int>(2, 0));
    EXPECT_EQ(index.Stats().entries, 4 * kPart);
}

}  // namespace
}  // namespace tovik::service
