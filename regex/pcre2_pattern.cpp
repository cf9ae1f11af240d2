// The PCRE2 side of the regular-expression object: compile options that give patterns the script
// engines' meaning, the all-matches loop with their empty-match step, and the work bounds.
#define PCRE2_CODE_UNIT_WIDTH 16
#include "pcre2_pattern.h"

#include <pcre2.h>

#include <algorithm>
#include <climits>

#include "common/free.h"
#include "text/text.h"

namespace tovik::regex_detail {
namespace {

using CodePtr = std::unique_ptr<pcre2_code, Free<pcre2_code_free>>;
using CompileContextPtr = std::unique_ptr<pcre2_compile_context, Free<pcre2_compile_context_free>>;
using MatchContextPtr = std::unique_ptr<pcre2_match_context, Free<pcre2_match_context_free>>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, Free<pcre2_match_data_free>>;
using JitStackPtr = std::unique_ptr<pcre2_jit_stack, Free<pcre2_jit_stack_free>>;

// A larger JIT stack is only taken when a match runs out of the default one.
constexpr PCRE2_SIZE kJitStackStart = 32 * 1024;
constexpr PCRE2_SIZE kJitStackMax = 1024 * 1024;

// The start positions one call may try reach at least this far, to the end of a line: the JIT
// counts its match limit over a whole call, so a call's work stays within a known stretch.
constexpr PCRE2_SIZE kWindow = 64 * 1024;

CodePtr CompileWith(std::span<const std::uint16_t> pattern, std::uint32_t options) {
    CompileContextPtr context(pcre2_compile_context_create(nullptr));
    if (!context) {
        return nullptr;
    }
    // Only a line feed ends a line: "." matches everything else, carriage return included.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    // An empty span may carry a null pointer, which PCRE2 takes only with length 0.
    static const PCRE2_UCHAR kEmpty[1] = {0};
    const PCRE2_SPTR text = pattern.empty() ? kEmpty : pattern.data();
    return CodePtr(
        pcre2_compile(text, pattern.size(), options, &error, &errorOffset, context.get()));
}

// True when no unit the codec produces is a surrogate or, outside ASCII, the other case of an
// ASCII letter (as the Kelvin sign is of "k" in Unicode): then a pattern of ASCII letters matches
// the same with and without UTF over any subject.
bool CodecKeepsAsciiCaseApart() {
    static const bool apart = [] {
        const Cp936Codec& codec = Cp936Codec::Get();
        std::vector<std::uint16_t> units;
        for (int lead = 0x80; lead < 0x100; ++lead) {
            units.push_back(codec.Single(static_cast<unsigned char>(lead)));
            for (int trail = 0; trail < 0x100 && codec.Leads(static_cast<unsigned char>(lead));
                 ++trail) {
                const char16_t unit =
                    codec.Pair(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
                if (unit != 0) {
                    units.push_back(unit);
                }
            }
        }
        if (std::any_of(units.begin(), units.end(),
                        [](std::uint16_t u) { return u >= 0xD800 && u <= 0xDFFF; })) {
            return false;
        }
        const std::uint16_t letters[] = {'[', 'a', '-', 'z', ']'};
        const CodePtr code = CompileWith(letters, PCRE2_UTF | PCRE2_CASELESS);
        const MatchDataPtr data(code ? pcre2_match_data_create_from_pattern(code.get(), nullptr)
                                     : nullptr);
        return data && pcre2_match(code.get(), units.data(), units.size(), 0, 0, data.get(),
                                   nullptr) == PCRE2_ERROR_NOMATCH;
    }();
    return apart;
}

// Whether the pattern needs UTF to keep its meaning. Matching code units instead (the JIT runs
// it about 2.5 times as fast) is the same over a subject without surrogates when the pattern is
// ASCII, names no character above ASCII by an escape, asks for no Unicode property and refers to
// no group's text (a caseless back reference folds Greek, Cyrillic and full-width letters only
// with UTF), and no ASCII letter has another case that the codec can produce.
bool NeedsUtf(std::span<const std::uint16_t> pattern) {
    if (!CodecKeepsAsciiCaseApart()) {
        return true;
    }
    const std::size_t n = pattern.size();
    auto at = [&](std::size_t i) -> std::uint16_t { return i < n ? pattern[i] : 0; };
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint16_t c = pattern[i];
        if (c >= 0x80) {
            return true;
        }
        if (c == '(' && at(i + 1) == '?' && at(i + 2) == 'P' && at(i + 3) == '=') {
            return true;  // (?P=name)
        }
        if (c != '\\') {
            continue;
        }
        const std::uint16_t e = at(++i);
        if ((e >= '0' && e <= '9') || e == 'g' || e == 'k' || e == 'p' || e == 'P' || e == 'X' ||
            e == 'N' || e == 'o') {
            return true;  // back references, octal, properties, named characters
        }
        // \xhh and \uhhhh (either is a plain letter without all its digits).
        const std::size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : 0;
        unsigned value = 0;
        std::size_t k = 1;
        for (; digits != 0 && k <= digits && HexDigitValue(at(i + k)) >= 0; ++k) {
            value = value * 16 + static_cast<unsigned>(HexDigitValue(at(i + k)));
        }
        if (digits != 0 && k > digits && value >= 0x80) {
            return true;
        }
    }
    return false;
}

// The interpreter's budget, spent at the callouts placed before every item; where the attempt
// that spent it started.
struct CalloutBudget {
    std::uint64_t left = 0;
    PCRE2_SIZE startMatch = 0;
};

int SpendBudget(pcre2_callout_block* block, void* data) {
    auto& budget = *static_cast<CalloutBudget*>(data);
    budget.startMatch = block->start_match;
    if (budget.left == 0) {
        return PCRE2_ERROR_MATCHLIMIT;
    }
    --budget.left;
    return 0;
}

// A stretch took more than its bound: matching gives it up and goes on after it.
bool IsBound(int rc) {
    return rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT ||
           rc == PCRE2_ERROR_HEAPLIMIT || rc == PCRE2_ERROR_JIT_STACKLIMIT ||
           rc == PCRE2_ERROR_NOMEMORY;
}

bool IsHighSurrogate(std::uint16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(std::uint16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

}  // namespace

struct Pattern::Impl {
    CodePtr code;
    bool jit = false;
    bool utf = true;
    bool global = true;
    int groups = 0;
    Bounds bounds;
};

Pattern::Pattern(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pattern::~Pattern() = default;

std::unique_ptr<Pattern> Pattern::Compile(std::span<const std::uint16_t> pattern,
                                          const Settings& settings, Mode mode,
                                          const Bounds& bounds) {
    // ALT_BSUX: \uXXXX and \xXX as the script engines read them. An unset group referred back
    // to matches the empty text there too. "$" ends the subject only, unless in multi-line mode;
    // there "^" also matches after a line feed that ends the subject. Every call is limited to
    // a window of start positions.
    std::uint32_t options = PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C |
                            PCRE2_USE_OFFSET_LIMIT;
    auto impl = std::make_unique<Impl>();
    impl->utf = NeedsUtf(pattern);
    if (impl->utf) {
        options |= PCRE2_UTF;
    }
    if (settings.ignoreCase) {
        options |= PCRE2_CASELESS;
    }
    options |= settings.multiline ? PCRE2_MULTILINE | PCRE2_ALT_CIRCUMFLEX : PCRE2_DOLLAR_ENDONLY;
    impl->global = settings.global;
    impl->bounds = bounds;

    if (mode == Mode::Auto) {
        // Debian 12's PCRE2 10.42 JIT skips start positions after a group whose alternatives
        // differ in length (its start-up "early fail" for the repeat that follows): /(a|)b*A/i
        // finds nothing in "A", and over "xA bA" it reports the later match. Only a pattern with
        // an alternation holds such a group; without its start-up optimizations the JIT is right.
        const bool alternation = std::find(pattern.begin(), pattern.end(), '|') != pattern.end();
        impl->code = CompileWith(pattern, options | (alternation ? PCRE2_NO_START_OPTIMIZE : 0));
        if (!impl->code) {
            return nullptr;
        }
        impl->jit = pcre2_jit_compile(impl->code.get(), PCRE2_JIT_COMPLETE) == 0;
    }
    if (!impl->jit) {
        // The interpreter's budget is counted at callouts placed before every item.
        impl->code = CompileWith(pattern, options | PCRE2_AUTO_CALLOUT);
        if (!impl->code) {
            return nullptr;
        }
    }
    std::uint32_t groups = 0;
    pcre2_pattern_info(impl->code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
    impl->groups = static_cast<int>(groups);
    return std::unique_ptr<Pattern>(new Pattern(std::move(impl)));
}

int Pattern::Groups() const {
    return impl_->groups;
}
bool Pattern::UsesJit() const {
    return impl_->jit;
}
bool Pattern::UsesCodeUnits() const {
    return !impl_->utf;
}

std::optional<MatchList> Pattern::Run(std::span<const std::uint16_t> subject) const {
    const Impl& p = *impl_;
    // Offsets are reported as 32-bit signed numbers.
    if (subject.size() >= static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    MatchDataPtr data(pcre2_match_data_create_from_pattern(p.code.get(), nullptr));
    MatchContextPtr context(pcre2_match_context_create(nullptr));
    if (!data || !context) {
        return std::nullopt;
    }
    pcre2_set_heap_limit(context.get(), p.bounds.heapLimitKiB);
    CalloutBudget callout;
    if (!p.jit) {
        pcre2_set_callout(context.get(), SpendBudget, &callout);
    }
    JitStackPtr jitStack;

    static const PCRE2_UCHAR kEmpty[1] = {0};
    const PCRE2_SPTR text = subject.empty() ? kEmpty : subject.data();
    const PCRE2_SIZE length = subject.size();
    // The end of the line at or after `from`: its line feed, or the end of the subject.
    auto lineEnd = [&](PCRE2_SIZE from) {
        return from >= length ? length
                              : static_cast<PCRE2_SIZE>(
                                    std::find(subject.begin() + static_cast<std::ptrdiff_t>(from),
                                              subject.end(), '\n') -
                                    subject.begin());
    };
    std::uint64_t budget = p.bounds.runBase + p.bounds.runPerUnit * length;

    MatchList out;
    out.groups = p.groups;
    PCRE2_SIZE start = 0;
    PCRE2_SIZE window = 0;
    bool haveWindow = false;
    // After the JIT's bound trips over a window of several lines, the window is tried again a
    // line at a time, up to `narrowTo`, to find the line to give up.
    bool narrowing = false;
    PCRE2_SIZE narrowTo = 0;
    while (start <= length) {
        if (narrowing && start > narrowTo) {
            narrowing = false;
        }
        PCRE2_SIZE last = 0;  // the last start position this call may try
        if (narrowing) {
            last = std::min(lineEnd(start), narrowTo);
        } else {
            if (!haveWindow || window < start || window - start < kWindow / 2) {
                window = lineEnd(std::min(start + kWindow, length));
                haveWindow = true;
            }
            last = window;
        }
        const auto allowed =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(p.bounds.stretch, budget));
        if (allowed == 0) {
            out.stoppedAtBound = true;
            break;
        }
        pcre2_set_offset_limit(context.get(), last);
        pcre2_set_match_limit(context.get(), allowed);
        callout = {allowed, start};
        // The subject is valid UTF-16 by construction (no surrogates come out of code page 936),
        // so it is never validated: validating on every call would rescan the rest each time.
        const int rc = pcre2_match(p.code.get(), text, length, start, PCRE2_NO_UTF_CHECK,
                                   data.get(), context.get());
        if (rc == PCRE2_ERROR_JIT_STACKLIMIT && !jitStack) {
            jitStack.reset(pcre2_jit_stack_create(kJitStackStart, kJitStackMax, nullptr));
            if (jitStack) {
                pcre2_jit_stack_assign(context.get(), nullptr, jitStack.get());
                continue;
            }
        }
        // The interpreter's work is known from its callouts; the JIT's only when it trips.
        budget -= p.jit ? (IsBound(rc) ? allowed : 0) : allowed - callout.left;
        if (rc == PCRE2_ERROR_NOMATCH) {
            if (last >= length) {
                break;
            }
            start = last + 1;
            continue;
        }
        if (IsBound(rc)) {
            // The interpreter knows where the attempt that tripped started; all before it failed.
            // The JIT's call covered one line, or is tried again a line at a time.
            PCRE2_SIZE giveUpTo = last;
            if (!p.jit) {
                giveUpTo = lineEnd(std::max(start, callout.startMatch));
            } else if (!narrowing && lineEnd(start) < last) {
                narrowing = true;
                narrowTo = last;
                continue;
            }
            ++out.stretchesGivenUp;
            if (giveUpTo >= length) {
                break;
            }
            start = giveUpTo + 1;
            continue;
        }
        if (rc < 0) {
            // Not a bound: the run cannot go on; it keeps what it has found.
            out.stoppedAtBound = true;
            break;
        }
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        for (int g = 0; g <= p.groups; ++g) {
            const PCRE2_SIZE b = ovector[2 * g];
            const PCRE2_SIZE e = ovector[2 * g + 1];
            const bool set = g < rc && b != PCRE2_UNSET;
            out.offsets.push_back(set ? static_cast<std::uint32_t>(b) : kUnset);
            out.offsets.push_back(set ? static_cast<std::uint32_t>(e) : kUnset);
        }
        if (!p.global) {
            break;
        }
        const PCRE2_SIZE matchStart = ovector[0];
        const PCRE2_SIZE matchEnd = ovector[1];
        if (matchEnd > matchStart) {
            start = matchEnd;
            continue;
        }
        // After an empty match the next search starts one character further on, without first
        // trying a non-empty match at the same place (the script engines' step, not Perl's).
        if (matchEnd >= length) {
            break;
        }
        start = matchEnd + 1;
        if (start < length && IsHighSurrogate(subject[matchEnd]) &&
            IsLowSurrogate(subject[start])) {
            ++start;
        }
    }
    return out;
}

}  // namespace tovik::regex_detail
