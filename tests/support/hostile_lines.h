// Replies built so that the hit pattern backtracks over them, for the work bound's tests and
// benchmarks. Kept apart from replies.h: moc reads the headers the Qt tests include, and its
// preprocessor does not follow the raw strings below.
#pragma once

#include <string>
#include <vector>

#include "replies.h"

namespace tovik::testing {

inline std::string Repeat(const std::string& piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) {
        out += piece;
    }
    return out;
}

// One line of about 1 MB built so that the hit pattern backtracks over it, by name.
struct HostileLine {
    const char* name;
    std::string line;
};

inline std::vector<HostileLine> HostileLines() {
    const std::size_t mb = 1 << 20;
    const Hit good = SampleHit(1);
    return {
        // Every start runs its lazy date group to the end of the line.
        {"DateOpenings", Repeat(R"x({"date": ")x", mb) + "}"},
        // Each files value fails its digits, so the date group runs on past it.
        {"NonDigitFiles", Repeat(R"x({"date": "", "files": "x)x", mb) + "}"},
        // Nested: every date end is tried with every magnet end.
        {"OpenMagnets", Repeat(R"x({"date": "", "files": "1", "magnet": ")x", mb) + "}"},
        // Complete hits but for the closing brace.
        {"NoClosingBrace",
         Repeat(R"x({"date": "d", "files": "1", "magnet": "m", "size": "s", "title": "t" )x", mb) +
             "}"},
        // A harmless run first, so that only the tail is expensive.
        {"HostileTail",
         std::string(mb - 64 * 1024, 'a') + Repeat(R"x({"date": ")x", 64 * 1024) + "}"},
        // Expensive stretches each ended by a real hit.
        {"HitsBetweenJunk",
         Repeat(Repeat(R"x({"date": "", "files": "1", "magnet": ")x", 4000) + HitObject(good), mb)},
    };
}

}  // namespace tovik::testing
