// The regular-expression engine over PCRE2: each Run compiles a fresh pattern, converts the
// subject to UTF-16 once and keeps the match offsets; texts are cut from the subject's bytes on
// demand.
#include <climits>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "engine.h"
#include "pcre2_pattern.h"
#include "wide_subject.h"

namespace tovik::regex_detail {

struct Engine::Impl {
    struct Matches {
        MatchList list;
        std::vector<std::uint32_t> checkpoints;  // unit to byte offsets of the subject
        std::size_t units = 0;                   // length of the subject in UTF-16 units
    };

    Settings settings;
    Text pattern;
    std::unique_ptr<Pattern> compiled;  // null: no engine, or the pattern was rejected
    bool made = false;                  // an engine exists (a Run happened)
    std::optional<Matches> matches;     // none before a run and after a failed one
    const Text* subject = nullptr;      // the caller's, while it keeps it

    Text Slice(std::uint32_t begin, std::uint32_t end) const {
        Text out;
        AppendUnits(*subject, matches->checkpoints, begin, end, out);
        return out;
    }
};

Engine::Engine() : impl_(std::make_unique<Impl>()) {}
Engine::~Engine() = default;

bool Engine::Run(const Text& pattern, const Settings& settings, const Text& subject) {
    Impl& p = *impl_;
    p.compiled.reset();
    p.matches.reset();
    p.made = true;
    p.settings = settings;
    p.pattern = pattern;
    p.subject = &subject;
    p.compiled = Pattern::Compile(ToWide(pattern, false).units, settings);
    // Checkpoints hold 32-bit byte offsets, and match offsets are reported as 32-bit numbers.
    if (p.compiled && subject.size() < static_cast<std::size_t>(INT_MAX)) {
        WideText wide = ToWide(subject, true);
        std::optional<MatchList> list = p.compiled->Run(wide.units);
        if (list) {
            p.matches =
                Impl::Matches{std::move(*list), std::move(wide.checkpoints), wide.units.size()};
        }
    }
    return p.matches.has_value();
}

Text Engine::CurrentPattern() const {
    return impl_->made ? impl_->pattern : Text();
}

bool Engine::IgnoreCase() const {
    return impl_->made && impl_->settings.ignoreCase;
}

int Engine::MatchCount() const {
    return impl_->matches ? static_cast<int>(impl_->matches->list.Count()) : 0;
}

bool Engine::Match(int match, Text& value, int& firstIndex) const {
    if (match < 0 || match >= MatchCount()) {
        return false;
    }
    const MatchList& list = impl_->matches->list;
    const auto m = static_cast<std::size_t>(match);
    firstIndex = static_cast<int>(list.Start(m, 0));
    value = impl_->Slice(list.Start(m, 0), list.End(m, 0));
    return true;
}

bool Engine::Group(int match, int group, Text& value, int& firstIndex) const {
    if (match < 0 || match >= MatchCount()) {
        return false;
    }
    const MatchList& list = impl_->matches->list;
    const auto m = static_cast<std::size_t>(match);
    firstIndex = static_cast<int>(list.Start(m, 0));
    if (group < 0 || group >= list.groups) {
        return false;
    }
    value = list.Start(m, group + 1) == kUnset
                ? Text()
                : impl_->Slice(list.Start(m, group + 1), list.End(m, group + 1));
    return true;
}

int Engine::GroupCount() const {
    return MatchCount() > 0 ? impl_->matches->list.groups : 0;
}

Text Engine::Replace(const Text& replacement) const {
    if (!impl_->compiled || !impl_->matches) {
        return {};
    }
    const MatchList& list = impl_->matches->list;
    const std::string_view subject(*impl_->subject);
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

    const std::vector<std::uint32_t>& checkpoints = impl_->matches->checkpoints;
    const std::size_t totalUnits = impl_->matches->units;
    Text out;
    out.reserve(subject.size());
    std::size_t previousEnd = 0;
    for (std::size_t m = 0; m < list.Count(); ++m) {
        const std::uint32_t matchStart = list.Start(m, 0);
        const std::uint32_t matchEnd = list.End(m, 0);
        AppendUnits(subject, checkpoints, previousEnd, matchStart, out);
        for (const Piece& piece : pieces) {
            if (piece.ref == kLiteral) {
                AppendRoundTrip(
                    std::string_view(replacement).substr(piece.begin, piece.end - piece.begin),
                    out);
            } else if (piece.ref == kBefore) {
                AppendUnits(subject, checkpoints, 0, matchStart, out);
            } else if (piece.ref == kAfter) {
                AppendUnits(subject, checkpoints, matchEnd, totalUnits, out);
            } else if (list.Start(m, piece.ref) != kUnset) {
                AppendUnits(subject, checkpoints, list.Start(m, piece.ref), list.End(m, piece.ref),
                            out);
            }
        }
        previousEnd = matchEnd;
    }
    AppendUnits(subject, checkpoints, previousEnd, totalUnits, out);
    return out;
}

}  // namespace tovik::regex_detail
