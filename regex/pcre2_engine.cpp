// The regular-expression engine over PCRE2: each Run compiles a fresh pattern, converts the
// subject to UTF-16 once and turns the match offsets into byte offsets in one sweep; texts are
// cut from the subject's bytes.
#include "pcre2_engine.h"

#include <climits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "pcre2_pattern.h"
#include "wide_subject.h"

namespace tovik::regex_detail {

struct Pcre2Engine::Impl {
    struct Matches {
        int groups = 0;
        // Per match: its start in UTF-16 units, and its byte offsets: start and end of the
        // whole match, then of each group (kUnset for a group that took no part).
        std::vector<std::uint32_t> firstIndex;
        std::vector<std::uint32_t> bytes;
        // Every character of the subject comes back from UTF-16 as its own bytes.
        bool roundTrips = true;

        std::size_t Stride() const { return 2 * (static_cast<std::size_t>(groups) + 1); }
        std::size_t Count() const { return firstIndex.size(); }
        std::uint32_t Start(std::size_t match, int group) const {
            return bytes[match * Stride() + 2 * static_cast<std::size_t>(group)];
        }
        std::uint32_t End(std::size_t match, int group) const {
            return bytes[match * Stride() + 2 * static_cast<std::size_t>(group) + 1];
        }
    };

    Settings settings;
    Text pattern;
    std::unique_ptr<Pattern> compiled;  // null: no engine, or the pattern was rejected
    bool made = false;                  // an engine exists (a Run happened)
    std::optional<Matches> matches;     // none before a run and after a failed one
    const Text* subject = nullptr;      // the caller's, while it keeps it

    // Bytes [begin, end) of the subject as the engine's text for them.
    void AppendSlice(std::uint32_t begin, std::uint32_t end, Text& out) const {
        if (begin >= end) {
            return;
        }
        const std::string_view bytes = std::string_view(*subject).substr(begin, end - begin);
        if (matches->roundTrips) {
            out.append(bytes);
        } else {
            AppendRoundTrip(bytes, out);
        }
    }
    Text Slice(std::uint32_t begin, std::uint32_t end) const {
        Text out;
        AppendSlice(begin, end, out);
        return out;
    }
};

Pcre2Engine::Pcre2Engine() : impl_(std::make_unique<Impl>()) {}
Pcre2Engine::~Pcre2Engine() = default;

bool Pcre2Engine::Run(const Text& pattern, const Settings& settings, const Text& subject) {
    Impl& p = *impl_;
    p.compiled.reset();
    p.matches.reset();
    p.made = true;
    p.settings = settings;
    p.pattern = pattern;
    p.subject = &subject;
    p.compiled = Pattern::Compile(ToUnits(pattern), settings);
    // Byte offsets are kept as 32-bit numbers, and match offsets are reported as 32-bit numbers.
    if (!p.compiled || subject.size() >= static_cast<std::size_t>(INT_MAX)) {
        return false;
    }
    const WideSubject wide(subject);
    std::optional<MatchList> list = p.compiled->Run(wide.Units());
    if (!list) {
        return false;
    }
    Impl::Matches m;
    m.groups = list->groups;
    m.roundTrips = wide.RoundTrips();
    m.firstIndex.reserve(list->Count());
    for (std::size_t i = 0; i < list->Count(); ++i) {
        m.firstIndex.push_back(list->Start(i, 0));
    }
    m.bytes = std::move(list->offsets);
    for (std::uint32_t& offset : m.bytes) {
        if (offset != kUnset) {
            offset = static_cast<std::uint32_t>(wide.ByteOffset(offset));
        }
    }
    p.matches = std::move(m);
    return true;
}

Text Pcre2Engine::CurrentPattern() const {
    return impl_->made ? impl_->pattern : Text();
}

bool Pcre2Engine::IgnoreCase() const {
    return impl_->made && impl_->settings.ignoreCase;
}

int Pcre2Engine::MatchCount() const {
    return impl_->matches ? static_cast<int>(impl_->matches->Count()) : 0;
}

bool Pcre2Engine::Match(int match, Text& value, int& firstIndex) const {
    if (match < 0 || match >= MatchCount()) {
        return false;
    }
    const Impl::Matches& list = *impl_->matches;
    const auto m = static_cast<std::size_t>(match);
    firstIndex = static_cast<int>(list.firstIndex[m]);
    value = impl_->Slice(list.Start(m, 0), list.End(m, 0));
    return true;
}

bool Pcre2Engine::Group(int match, int group, Text& value, int& firstIndex) const {
    if (match < 0 || match >= MatchCount()) {
        return false;
    }
    const Impl::Matches& list = *impl_->matches;
    const auto m = static_cast<std::size_t>(match);
    firstIndex = static_cast<int>(list.firstIndex[m]);
    if (group < 0 || group >= list.groups) {
        return false;
    }
    value = list.Start(m, group + 1) == kUnset
                ? Text()
                : impl_->Slice(list.Start(m, group + 1), list.End(m, group + 1));
    return true;
}

int Pcre2Engine::GroupCount() const {
    return MatchCount() > 0 ? impl_->matches->groups : 0;
}

Text Pcre2Engine::Replace(const Text& replacement) const {
    if (!impl_->compiled || !impl_->matches) {
        return {};
    }
    const Impl::Matches& list = *impl_->matches;
    const int groups = list.groups;

    // The replacement is read once into literal runs and references: >= 0 a group (0 the whole
    // match), kBefore and kAfter the text before and after the match.
    constexpr int kLiteral = -1, kBefore = -2, kAfter = -3;
    struct Piece {
        int ref;
        std::size_t begin, end;  // literal bytes of the replacement
    };
    std::vector<Piece> pieces;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t literalStart = 0;
    for (std::size_t i = 0; i < replacement.size();) {
        // "$" and the bytes that may follow it never occur inside a two-byte character.
        if (replacement[i] != '$' || i + 1 >= replacement.size()) {
            ++i;
            continue;
        }
        const char next = replacement[i + 1];
        int ref = kLiteral;
        std::size_t used = 2;
        if (next == '$') {
            pieces.push_back({kLiteral, literalStart, i + 1});  // one "$"
            literalStart = i + 2;
            i += 2;
            continue;
        }
        if (next == '&') {
            ref = 0;
        } else if (next == '`') {
            ref = kBefore;
        } else if (next == '\'') {
            ref = kAfter;
        } else if (isDigit(next)) {
            // Two digits when they name an existing group, else one digit when that does.
            const int one = next - '0';
            if (i + 2 < replacement.size() && isDigit(replacement[i + 2])) {
                const int two = one * 10 + (replacement[i + 2] - '0');
                if (two >= 1 && two <= groups) {
                    ref = two;
                    used = 3;
                }
            }
            if (ref == kLiteral && one >= 1 && one <= groups) {
                ref = one;
            }
        }
        if (ref == kLiteral) {
            ++i;
            continue;
        }
        pieces.push_back({kLiteral, literalStart, i});
        pieces.push_back({ref, 0, 0});
        i += used;
        literalStart = i;
    }
    pieces.push_back({kLiteral, literalStart, replacement.size()});

    const Impl& p = *impl_;
    const auto total = static_cast<std::uint32_t>(p.subject->size());
    Text out;
    out.reserve(p.subject->size());
    std::uint32_t previousEnd = 0;
    for (std::size_t m = 0; m < list.Count(); ++m) {
        const std::uint32_t matchStart = list.Start(m, 0);
        const std::uint32_t matchEnd = list.End(m, 0);
        p.AppendSlice(previousEnd, matchStart, out);
        for (const Piece& piece : pieces) {
            if (piece.ref == kLiteral) {
                AppendRoundTrip(
                    std::string_view(replacement).substr(piece.begin, piece.end - piece.begin),
                    out);
            } else if (piece.ref == kBefore) {
                p.AppendSlice(0, matchStart, out);
            } else if (piece.ref == kAfter) {
                p.AppendSlice(matchEnd, total, out);
            } else if (list.Start(m, piece.ref) != kUnset) {
                p.AppendSlice(list.Start(m, piece.ref), list.End(m, piece.ref), out);
            }
        }
        previousEnd = matchEnd;
    }
    p.AppendSlice(previousEnd, total, out);
    return out;
}

}  // namespace tovik::regex_detail
