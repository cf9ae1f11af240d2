// RegexObject: 1-based access to the matches and groups of one run of the platform's engine, the
// quote marker, and the position search over the subject's bytes.
#include "regex/regex_object.h"

#include "engine.h"

namespace tovik {
namespace {

// "#引号" in code page 936.
const Text kQuoteMarker = "#\xD2\xFD\xBA\xC5";

}  // namespace

RegexObject::RegexObject() : engine_(std::make_unique<regex_detail::Engine>()) {}

RegexObject::~RegexObject() {
    // The engine goes first: it may hold on to the subject until then.
    engine_.reset();
    subject_.clear();
}

bool RegexObject::Create(const Text& pattern, const Text& subject, bool caseSensitive,
                         bool multiline, bool global, bool expandQuoteMarker) {
    regex_detail::Settings settings;
    settings.ignoreCase = !caseSensitive;
    settings.multiline = multiline;
    settings.global = global;
    // The subject is kept whether or not the run succeeds; the engine reads it from here.
    subject_ = subject;
    charStarts_.clear();
    return engine_->Run(
        expandQuoteMarker ? ReplaceText(pattern, kQuoteMarker, "\"", 1, -1, true) : pattern,
        settings, subject_);
}

Text RegexObject::GetPattern() const {
    return engine_->CurrentPattern();
}

Text RegexObject::ReplaceMatches(const Text& replacement) const {
    return engine_->Replace(replacement);
}

int RegexObject::MatchCount() const {
    return engine_->MatchCount();
}

Text RegexObject::MatchText(int matchIndex, int* position) const {
    Text text;
    int firstIndex = 0;  // what a failed fetch reads as
    engine_->Match(matchIndex - 1, text, firstIndex);
    if (position != nullptr) {
        *position = PositionSearch(text, firstIndex);
    }
    return text;
}

Text RegexObject::SubmatchText(int matchIndex, int groupIndex, int* position) const {
    Text text;
    int firstIndex = 0;
    engine_->Group(matchIndex - 1, groupIndex - 1, text, firstIndex);
    if (position != nullptr) {
        *position = PositionSearch(text, firstIndex);
    }
    return text;
}

int RegexObject::SubmatchCount() const {
    return engine_->GroupCount();
}

// Searches the byte subject from the match's UTF-16 offset used as a byte position; with
// double-byte text before the match that starts early and can find an earlier occurrence.
int RegexObject::PositionSearch(const Text& sought, int firstIndex) const {
    int start = firstIndex;
    // A start on the second byte of a character would make the search pair bytes across
    // characters and step over what follows; it begins with the next character instead.
    if (start > 1 && static_cast<std::size_t>(start) <= subject_.size()) {
        if (charStarts_.empty()) {
            charStarts_.assign(subject_.size(), false);
            for (std::size_t i = 0; i < subject_.size();) {
                charStarts_[i] = true;
                i += static_cast<unsigned char>(subject_[i]) >= 0x80 ? 2 : 1;
            }
        }
        if (!charStarts_[static_cast<std::size_t>(start) - 1]) {
            ++start;
        }
    }
    return FindText(subject_, sought, start, engine_->IgnoreCase()) - 1;
}

}  // namespace tovik
