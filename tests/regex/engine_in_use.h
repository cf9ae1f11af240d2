// Which engine the regex object runs on here: the script engine's object where Windows has it,
// PCRE2 elsewhere; cases that only PCRE2's rules and bounds settle check it.
#pragma once

#include "engine.h"

namespace tovik::testing {

inline bool ScriptEngineRuns() {
    static const bool runs = [] {
        regex_detail::Engine engine;
        const Text subject = "a";
        return engine.Run("a", {}, subject) && engine.UsesScriptEngine();
    }();
    return runs;
}

}  // namespace tovik::testing
