// The regular-expression engine on Linux: PCRE2 with the script engines' rules (pcre2_engine.cpp).
#include "engine.h"

#include "pcre2_engine.h"

namespace tovik::regex_detail {

// Gives the Linux build its Engine by handing each call except UsesScriptEngine to one Pcre2Engine
// kept in Impl, so the pattern, settings, match offsets and subject pointer all live there. Reads
// report the last Run, and until a Run has happened they give only empty values, zero or false.
struct Engine::Impl {
    Pcre2Engine pcre2;
};

// One Pcre2Engine serves every Run, and each Run clears its previous matches itself.
Engine::Engine() : impl_(std::make_unique<Impl>()) {}
Engine::~Engine() = default;

bool Engine::Run(const Text& pattern, const Settings& settings, const Text& subject) {
    return impl_->pcre2.Run(pattern, settings, subject);
}

Text Engine::CurrentPattern() const {
    return impl_->pcre2.CurrentPattern();
}

bool Engine::IgnoreCase() const {
    return impl_->pcre2.IgnoreCase();
}

int Engine::MatchCount() const {
    return impl_->pcre2.MatchCount();
}

bool Engine::Match(int match, Text& value, int& firstIndex) const {
    return impl_->pcre2.Match(match, value, firstIndex);
}

bool Engine::Group(int match, int group, Text& value, int& firstIndex) const {
    return impl_->pcre2.Group(match, group, value, firstIndex);
}

int Engine::GroupCount() const {
    return impl_->pcre2.GroupCount();
}

Text Engine::Replace(const Text& replacement) const {
    return impl_->pcre2.Replace(replacement);
}

// This build has no automation object, so the answer is always false.
bool Engine::UsesScriptEngine() const {
    return false;
}

}  // namespace tovik::regex_detail
