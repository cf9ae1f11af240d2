// Private to regex/: the engine over PCRE2 with the script engines' rules. The Linux build's
// engine, and the Windows build's where the script engine's object cannot be made; its members
// mean what Engine's do (engine.h).
#pragma once

#include <memory>

#include "engine.h"
#include "text/text.h"

namespace tovik::regex_detail {

class Pcre2Engine {
  public:
    Pcre2Engine();
    ~Pcre2Engine();
    Pcre2Engine(const Pcre2Engine&) = delete;
    Pcre2Engine& operator=(const Pcre2Engine&) = delete;

    bool Run(const Text& pattern, const Settings& settings, const Text& subject);
    Text CurrentPattern() const;
    bool IgnoreCase() const;
    int MatchCount() const;
    bool Match(int match, Text& value, int& firstIndex) const;
    bool Group(int match, int group, Text& value, int& firstIndex) const;
    int GroupCount() const;
    Text Replace(const Text& replacement) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik::regex_detail
