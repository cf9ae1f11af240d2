// Private to regex/: the seam to the platform's regular-expression engine. One implementation per
// platform (PCRE2 here, engine_pcre2.cpp; on Windows the script engine's automation object, or
// the same PCRE2 engine where that object cannot be made, engine_com.cpp); RegexObject keeps the
// 1-based numbering, the quote marker and the position search on top.
#pragma once

#include <memory>

#include "text/text.h"

namespace tovik::regex_detail {

struct Settings {
    bool ignoreCase = true;
    bool multiline = true;
    bool global = true;
};

class Engine {
  public:
    // The calling thread's set-up for the platform's engine, for the object's lifetime.
    Engine();
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Releases the previous engine and its matches, makes a fresh engine with `settings` and
    // `pattern`, and runs it over `subject`, which the caller keeps alive and unchanged until the
    // next Run or the end of the object. True when the run produced a match collection, even an
    // empty one; false when no engine could be made, the pattern was rejected or the run failed.
    bool Run(const Text& pattern, const Settings& settings, const Text& subject);

    // The engine of the last Run: its pattern and IgnoreCase setting; "" and false without one.
    Text CurrentPattern() const;
    bool IgnoreCase() const;

    // Matches of the last run; 0 without a collection.
    int MatchCount() const;
    // Match `match` (from 0): its text, and in `firstIndex` how many UTF-16 units of the subject
    // precede it. False, with both untouched, when there is no such match.
    bool Match(int match, Text& value, int& firstIndex) const;
    // Group `group` (from 0) of match `match`: its text, empty when the group took no part. False
    // when there is no such match or group; `firstIndex` is the match's whenever the match exists.
    bool Group(int match, int group, Text& value, int& firstIndex) const;
    // Capture groups, read on the first match; 0 without a match.
    int GroupCount() const;

    // What the engine's replace gives for the last run's subject and `replacement`: $1..$99, $&,
    // $`, $' and $$ as the script engines read them. "" without an engine.
    Text Replace(const Text& replacement) const;

    // The last Run went to the script engine's automation object (Windows only), not to PCRE2.
    bool UsesScriptEngine() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik::regex_detail
