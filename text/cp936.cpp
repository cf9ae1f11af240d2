// The code page 936 codec: tables filled once from the platform's conversion calls (convert.h):
// every byte, every lead/trail pair and every unit goes through the platform conversion, in
// batches that zeros keep apart (one per lead byte; units sixteen at a time).
#include <algorithm>
#include <string>
#include <string_view>

#include "convert.h"
#include "text/text.h"

namespace tovik {
namespace {

constexpr char16_t kDefault = '?';

// The units of `bytes` split at each zero unit; empty when the conversion fails.
std::vector<std::u16string> SplitAtZeros(const std::string& bytes) {
    std::vector<std::u16string> pieces(1);
    const std::optional<std::u16string> units = detail::MultiByteToWide(936, bytes);
    if (!units) {
        return {};
    }
    for (const char16_t unit : *units) {
        if (unit == 0) {
            pieces.emplace_back();
        } else {
            pieces.back().push_back(unit);
        }
    }
    return pieces;
}

// The one unit `bytes` converts to, or 0 when it is not exactly one.
char16_t OneUnit(std::string_view bytes) {
    const std::optional<std::u16string> units = detail::MultiByteToWide(936, bytes);
    return units && units->size() == 1 ? (*units)[0] : 0;
}

std::uint16_t Packed(std::string_view bytes) {
    if (bytes.size() == 1) {
        return static_cast<unsigned char>(bytes[0]);
    }
    if (bytes.size() == 2 && bytes[0] != 0) {
        return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) << 8 |
                                          static_cast<unsigned char>(bytes[1]));
    }
    return kDefault;  // not one or two bytes: not a form this table can hold
}

std::uint16_t EncodeOne(std::u16string_view units) {
    const std::optional<std::string> bytes = detail::WideToMultiByte(936, units);
    return bytes ? Packed(*bytes) : kDefault;
}

}  // namespace

const Cp936Codec& Cp936Codec::Get() {
    static const Cp936Codec codec;
    return codec;
}

Cp936Codec::Cp936Codec() : pair_(128 * 256, 0), encode_(65536, kDefault) {
    // Every byte alone, each followed by a zero: "b 0" for b = 1..255.
    std::string batch;
    for (int b = 1; b < 256; ++b) {
        batch += static_cast<char>(b);
        batch += '\0';
    }
    std::vector<std::u16string> pieces = SplitAtZeros(batch);
    for (int b = 1; b < 256; ++b) {
        const auto i = static_cast<std::size_t>(b - 1);
        const char c = static_cast<char>(b);
        single_[static_cast<std::size_t>(b)] =
            pieces.size() == 256 && pieces[i].size() == 1 ? pieces[i][0] : OneUnit({&c, 1});
        if (single_[static_cast<std::size_t>(b)] == 0) {
            single_[static_cast<std::size_t>(b)] = kDefault;
        }
    }

    // Every pair with a lead of 0x80 or above, one batch per lead: "lead trail 0" for each
    // trail. No zero byte is a trail, so each triple converts on its own: one unit when the
    // two bytes are one character, the two single forms when they are not.
    for (int lead = 0x80; lead < 0x100; ++lead) {
        batch.clear();
        for (int trail = 1; trail < 256; ++trail) {
            batch += static_cast<char>(lead);
            batch += static_cast<char>(trail);
            batch += '\0';
        }
        pieces = SplitAtZeros(batch);
        const bool split = pieces.size() == 256;
        for (int trail = 1; trail < 256; ++trail) {
            const std::u16string apart = {single_[static_cast<std::size_t>(lead)],
                                          single_[static_cast<std::size_t>(trail)]};
            const std::u16string* piece =
                split ? &pieces[static_cast<std::size_t>(trail - 1)] : nullptr;
            char16_t unit = 0;
            if (piece != nullptr && piece->size() == 1) {
                unit = (*piece)[0];
            } else if (piece == nullptr || *piece != apart) {
                // Not what the batch should hold: ask for this pair alone.
                const char two[2] = {static_cast<char>(lead), static_cast<char>(trail)};
                unit = OneUnit({two, 2});
            }
            pair_[static_cast<std::size_t>(lead - 0x80) << 8 | static_cast<std::size_t>(trail)] =
                unit;
            if (unit != 0) {
                leads_[static_cast<std::size_t>(lead)] = true;
            }
        }
    }

    // Every unit, each followed by a zero unit, in batches of 16 (after a unit the code page
    // cannot hold, a conversion may go over the rest of its batch again); a surrogate there
    // stands alone.
    encode_[0] = 0;
    constexpr unsigned kBatch = 16;
    std::u16string units;
    for (unsigned first = 1; first < 65536; first += kBatch) {
        const unsigned last = std::min(first + kBatch, 65536u);
        units.clear();
        for (unsigned u = first; u < last; ++u) {
            units += static_cast<char16_t>(u);
            units += u'\0';
        }
        const std::optional<std::string> encoded = detail::WideToMultiByte(936, units);
        std::size_t at = 0;
        for (unsigned u = first; u < last; ++u) {
            const std::size_t end =
                encoded && at < encoded->size() ? encoded->find('\0', at) : std::string::npos;
            if (end == std::string::npos || end == at || end - at > 2) {
                // Not what the batch should hold: this unit alone, and the batch no more.
                const auto one = static_cast<char16_t>(u);
                encode_[u] = EncodeOne({&one, 1});
                at = std::string::npos;
                continue;
            }
            encode_[u] = Packed(std::string_view(*encoded).substr(at, end - at));
            at = end + 1;
        }
    }
    const char16_t pair[2] = {0xD83D, 0xDE00};
    surrogatePair_ = EncodeOne({pair, 2});
}

void Cp936Codec::Decode(std::string_view bytes, std::u16string& out) const {
    out.reserve(out.size() + bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Char c = At(bytes, i);
        out.push_back(c.unit);
        i += c.width;
    }
}

void Cp936Codec::Encode(std::u16string_view units, std::string& out) const {
    out.reserve(out.size() + units.size() * 2);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        std::uint16_t code = 0;
        if (unit < 0x80) {
            out.push_back(static_cast<char>(unit));
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            code = surrogatePair_;
            ++i;
        } else {
            code = encode_[unit];
        }
        if (code >= 0x100) {
            out.push_back(static_cast<char>(code >> 8));
        }
        out.push_back(static_cast<char>(code & 0xFF));
    }
}

bool Cp936Codec::RoundTrips(std::string_view bytes, std::size_t i) const {
    const Char c = At(bytes, i);
    const auto first = static_cast<unsigned char>(bytes[i]);
    const std::uint16_t code = encode_[c.unit];
    return c.width == 1 ? code == first
                        : code == (first << 8 | static_cast<unsigned char>(bytes[i + 1]));
}

}  // namespace tovik
