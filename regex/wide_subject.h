// Private to regex/ (and its tests): code page 936 text as the UTF-16 units the engine matches,
// through the project's codec, with what it takes to turn a unit offset back into a byte offset
// in constant time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovik::regex_detail {

// Every character, one or two bytes, becomes exactly one unit.
class WideSubject {
  public:
    // `bytes` must be shorter than 4 GiB.
    explicit WideSubject(std::string_view bytes);

    std::span<const std::uint16_t> Units() const { return {units_.get(), size_}; }
    // Byte offset of unit `unit` (up to and including the end).
    std::size_t ByteOffset(std::size_t unit) const {
        const std::size_t block = unit / 64;
        const std::uint64_t below = (std::uint64_t{1} << (unit % 64)) - 1;
        return unit + twoByteBefore_[block] + BitCount(twoByte_[block] & below);
    }
    // Every character comes back from UTF-16 as its own bytes: a slice of the bytes is then
    // exactly the text the engine's units stand for.
    bool RoundTrips() const { return roundTrips_; }

    // Without a population-count instruction in the target, std::popcount is a library call.
    static std::size_t BitCount(std::uint64_t bits) {
        bits -= (bits >> 1) & 0x5555555555555555;
        bits = (bits & 0x3333333333333333) + ((bits >> 2) & 0x3333333333333333);
        bits = (bits + (bits >> 4)) & 0x0F0F0F0F0F0F0F0F;
        return static_cast<std::size_t>((bits * 0x0101010101010101) >> 56);
    }

  private:
    std::unique_ptr<std::uint16_t[]> units_;
    std::size_t size_ = 0;
    // One bit per unit, set when it came from two bytes; and how many such units come before
    // each block of 64.
    std::vector<std::uint64_t> twoByte_;
    std::vector<std::uint32_t> twoByteBefore_;
    bool roundTrips_ = true;
};

// The units alone, for patterns.
std::vector<std::uint16_t> ToUnits(std::string_view bytes);

// Appends `bytes` as a round trip through UTF-16 gives it back.
void AppendRoundTrip(std::string_view bytes, std::string& out);

}  // namespace tovik::regex_detail
