// The rank order of matches, the same in every backend: shorter titles first (in tokens), then
// newer ones, then later ids, packed into one integer so that a backend reads matches in key
// order and never sorts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovik::service {

// Ids fit in 31 bits.
inline constexpr std::int64_t kMaxEntryId = (std::int64_t{1} << 31) - 1;

std::int64_t WordKey(std::size_t tokens, std::string_view date, std::int64_t id);
std::int64_t IdOfWordKey(std::int64_t key);

}  // namespace tovik::service
