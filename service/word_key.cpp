#include "service/word_key.h"

#include <algorithm>

namespace tovik::service {

namespace {

// Word keys: title length in tokens (10 bits), then the date (22 bits, newest first), then the
// id (31 bits, highest first). Unique because the id is in it.
constexpr int kIdBits = 31;
constexpr int kDayBits = 22;
constexpr std::int64_t kMaxDay = (std::int64_t{1} << kDayBits) - 1;
constexpr std::int64_t kMaxLength = (std::int64_t{1} << (63 - kIdBits - kDayBits)) - 1;
static_assert(kMaxEntryId == (std::int64_t{1} << kIdBits) - 1);

// Days from 0000-01-01 to a YYYY-MM-DD date (at most 3,652,424 for 9999-12-31).
std::int64_t DayNumber(std::string_view date) {
    auto number = [&](std::size_t at, std::size_t length) {
        std::int64_t n = 0;
        for (std::size_t i = at; i < at + length && i < date.size(); ++i) {
            n = n * 10 + (date[i] >= '0' && date[i] <= '9' ? date[i] - '0' : 0);
        }
        return n;
    };
    std::int64_t y = number(0, 4);
    const std::int64_t m = std::clamp<std::int64_t>(number(5, 2), 1, 12);
    const std::int64_t d = std::clamp<std::int64_t>(number(8, 2), 1, 31);
    // Days from civil, counted from 0000-03-01 of the proleptic Gregorian calendar.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return std::clamp<std::int64_t>(era * 146097 + doe + 60, 0, kMaxDay);
}

}  // namespace

std::int64_t WordKey(std::size_t tokens, std::string_view date, std::int64_t id) {
    const auto length = std::min(static_cast<std::int64_t>(tokens), kMaxLength);
    return (length << (kIdBits + kDayBits)) | ((kMaxDay - DayNumber(date)) << kIdBits) |
           (kMaxEntryId - id);
}

std::int64_t IdOfWordKey(std::int64_t key) {
    return kMaxEntryId - (key & kMaxEntryId);
}

}  // namespace tovik::service
