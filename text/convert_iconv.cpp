// The code page conversion calls over glibc iconv: handles cached per thread and encoding pair,
// and bad input carried over the way the platform's calls do.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/free.h"
#include "convert.h"

namespace tovik {
namespace detail {
namespace {

// How a byte sequence the converter rejects is carried over instead of stopping: `replacement`
// (already in the target encoding) is written and the input moves on by `unit` bytes, or by a
// whole surrogate pair when the input is UTF-16 and the rejected character is one.
struct BadInput {
    std::string_view replacement;
    std::size_t unit = 1;
};

using IconvPtr = std::unique_ptr<void, Free<iconv_close>>;

const iconv_t kNoHandle = reinterpret_cast<iconv_t>(-1);

// One handle per encoding pair and thread: iconv_t carries shift state, so it is never shared
// across threads, and reusing it keeps the per-page cost down to a state reset.
iconv_t CachedHandle(const std::string& from, const std::string& to) {
    struct Entry {
        std::string from, to;
        IconvPtr handle;  // null: iconv does not know the pair
    };
    thread_local std::vector<Entry> cache;
    for (const Entry& entry : cache) {
        if (entry.from == from && entry.to == to) {
            return entry.handle ? entry.handle.get() : kNoHandle;
        }
    }
    // Callers may name arbitrary code pages; keep the cache from growing without bound.
    if (cache.size() >= 32) {
        cache.clear();
    }
    iconv_t cd = iconv_open(to.c_str(), from.c_str());
    IconvPtr handle(cd == kNoHandle ? nullptr : cd);
    cache.push_back({from, to, std::move(handle)});
    return cd;
}

bool IsHighSurrogate(const char* p) {
    auto hi = static_cast<unsigned char>(p[1]);
    return hi >= 0xD8 && hi <= 0xDB;
}
bool IsLowSurrogate(const char* p) {
    auto hi = static_cast<unsigned char>(p[1]);
    return hi >= 0xDC && hi <= 0xDF;
}

// The iconv name for a code page number: 0 and 936 are "CP936", 65001 is "UTF-8", others "CP<n>".
std::string CodePageName(int codePage) {
    if (codePage == 0 || codePage == 936) {
        return "CP936";
    }
    if (codePage == 65001) {
        return "UTF-8";
    }
    return "CP" + std::to_string(codePage);
}

// Appends the conversion of `in` to `out`. False, with `out` untouched, when iconv knows neither
// name pair; it never stops part way for bad input.
bool IconvAppend(const std::string& from, const std::string& to, std::string_view in,
                 const BadInput& bad, std::string& out) {
    iconv_t cd = CachedHandle(from, to);
    if (cd == kNoHandle) {
        return false;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);

    const std::size_t unit = bad.unit == 0 ? 1 : bad.unit;
    const std::size_t base = out.size();
    // Room for the common cases (ASCII to UTF-16, two-byte characters to UTF-8) in one pass.
    std::size_t used = base;
    out.resize(base + in.size() * 2 + 16);

    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    bool flushing = false;
    for (;;) {
        char* outPtr = out.data() + used;
        std::size_t outLeft = out.size() - used;
        std::size_t rc = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                  : iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
        used = static_cast<std::size_t>(outPtr - out.data());
        if (error == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        if (flushing) {
            break;
        }
        if (error == EILSEQ || error == EINVAL) {
            // EINVAL is an incomplete sequence at the end of the input.
            std::size_t skip = unit;
            if (unit == 2 && inLeft >= 4 && IsHighSurrogate(inPtr) && IsLowSurrogate(inPtr + 2)) {
                skip = 4;
            }
            skip = std::min(skip, inLeft);
            inPtr += skip;
            inLeft -= skip;
            if (out.size() - used < bad.replacement.size()) {
                out.resize(out.size() * 2 + bad.replacement.size());
            }
            std::memcpy(out.data() + used, bad.replacement.data(), bad.replacement.size());
            used += bad.replacement.size();
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            continue;
        }
        if (error != 0) {
            // Not expected from glibc; keep what was converted and stop.
            break;
        }
        if (inLeft == 0) {
            flushing = true;  // write any closing shift sequence of a stateful target
        }
    }
    out.resize(used);
    return true;
}

}  // namespace
}  // namespace detail

namespace {

const std::string kWide = "UTF-16LE";

// Undecodable input: U+FFFD from UTF-8, as the platform does; the code page's default
// character "?" from the others. One per rejected byte, so following ASCII survives.
detail::BadInput DecodeBadInput(const std::string& from) {
    static constexpr char kReplacementChar[] = {'\xFD', '\xFF'};
    static constexpr char kQuestionMark[] = {'?', '\0'};
    return {from == "UTF-8" ? std::string_view(kReplacementChar, 2)
                            : std::string_view(kQuestionMark, 2),
            1};
}

// Characters the target cannot hold: U+FFFD in UTF-8 (only unpaired surrogates reach it), "?"
// elsewhere. One per character, a surrogate pair counting as one.
detail::BadInput EncodeBadInput(const std::string& to) {
    return {to == "UTF-8" ? std::string_view("\xEF\xBF\xBD") : std::string_view("?"), 2};
}

std::u16string Units(const std::string& bytes) {
    std::u16string units(bytes.size() / 2, u'\0');
    std::memcpy(units.data(), bytes.data(), units.size() * 2);
    return units;
}

}  // namespace

namespace detail {

std::optional<std::u16string> MultiByteToWide(int codePage, std::string_view in) {
    const std::string from = CodePageName(codePage);
    std::string out;
    if (!IconvAppend(from, kWide, in, DecodeBadInput(from), out)) {
        return std::nullopt;
    }
    return Units(out);
}

std::optional<std::string> WideToMultiByte(int codePage, std::u16string_view in) {
    const std::string to = CodePageName(codePage);
    std::string out;
    if (!IconvAppend(kWide, to,
                     std::string_view(reinterpret_cast<const char*>(in.data()), in.size() * 2),
                     EncodeBadInput(to), out)) {
        return std::nullopt;
    }
    return out;
}

}  // namespace detail
}  // namespace tovik
