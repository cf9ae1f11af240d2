// Private to regex/ (and its tests): a compiled pattern and its all-matches run, over PCRE2 in
// 16-bit code units, under the PCRE2 engine. Matching follows the script engines' conventions
// where PCRE2's defaults differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine.h"

namespace tovik::regex_detail {

inline constexpr std::uint32_t kUnset = 0xFFFFFFFF;

// The matches of one run, left to right: per match, a start and end offset for the whole match
// and then for each group (kUnset for a group that took no part).
struct MatchList {
    int groups = 0;
    std::vector<std::uint32_t> offsets;
    // Stretches of the subject (a line, or the part of one after the last match) given up
    // because matching there took more than a stretch's bound; matching went on after each.
    std::size_t stretchesGivenUp = 0;
    // The run's overall budget ran out: the matches before that point are kept, none after.
    bool stoppedAtBound = false;

    std::size_t Stride() const { return 2 * (static_cast<std::size_t>(groups) + 1); }
    std::size_t Count() const { return offsets.size() / Stride(); }
    std::uint32_t Start(std::size_t match, int group) const {
        return offsets[match * Stride() + 2 * static_cast<std::size_t>(group)];
    }
    std::uint32_t End(std::size_t match, int group) const {
        return offsets[match * Stride() + 2 * static_cast<std::size_t>(group) + 1];
    }
};

// How the run's work is bounded. A stretch that takes more than `stretch` is given up and
// matching resumes on the next line; the run ends once the work given up (and, without the JIT,
// all work) passes runBase + runPerUnit * subject units. The JIT counts in its match limit over
// one call, the interpreter in callouts placed before every item.
struct Bounds {
    std::uint32_t stretch = 1'000'000;
    std::uint64_t runBase = 10'000'000;
    std::uint64_t runPerUnit = 4;
    std::uint32_t heapLimitKiB = 32 * 1024;  // interpreter backtracking frames
};

class Pattern {
  public:
    enum class Mode { Auto, Interpreter };

    // Null when the engine rejects the pattern (or memory runs out).
    static std::unique_ptr<Pattern> Compile(std::span<const std::uint16_t> pattern,
                                            const Settings& settings, Mode mode = Mode::Auto,
                                            const Bounds& bounds = {});
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    int Groups() const;
    bool UsesJit() const;
    // Compiled without UTF: the pattern means the same over any subject the codec can produce.
    bool UsesCodeUnits() const;
    // Every match (or the first, without Global); empty-optional when the run could not start.
    // The subject holds no surrogate: it comes from the code page 936 codec.
    std::optional<MatchList> Run(std::span<const std::uint16_t> subject) const;

  private:
    struct Impl;
    explicit Pattern(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik::regex_detail
