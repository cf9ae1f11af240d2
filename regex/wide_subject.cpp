// The regex subject over the code page 936 codec: one pass that widens runs of ASCII sixteen or
// eight bytes at a time, looks every other character up in the codec's tables, and marks the
// two-byte ones.
#include "wide_subject.h"

#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "text/text.h"

namespace tovik::regex_detail {

// Each character, one or two bytes, yields one unit, so units never outnumber bytes. That makes
// bytes.size() + 1 units room enough, and bytes.size() / 64 + 1 bitmap words cover every unit
// index up to and including the end offset that ByteOffset accepts.
WideSubject::WideSubject(std::string_view bytes)
    : units_(std::make_unique_for_overwrite<std::uint16_t[]>(bytes.size() + 1)),
      twoByte_(bytes.size() / 64 + 1, 0),
      twoByteBefore_(bytes.size() / 64 + 1, 0) {
    const Cp936Codec& codec = Cp936Codec::Get();
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::uint16_t* out = units_.get();
    std::size_t u = 0;
    for (std::size_t i = 0; i < n;) {
#ifdef __SSE2__
        // When no byte of the sixteen has its top bit set (movemask zero), all are ASCII, and
        // interleaving with zero widens each byte into one unit. The writes at out + u never run
        // ahead of in + i.
        if (i + 16 <= n) {
            const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            if (_mm_movemask_epi8(sixteen) == 0) {
                const __m128i zero = _mm_setzero_si128();
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + u),
                                 _mm_unpacklo_epi8(sixteen, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + u + 8),
                                 _mm_unpackhi_epi8(sixteen, zero));
                i += 16;
                u += 16;
                continue;
            }
        }
#endif
        std::uint64_t eight;
        // The same test on eight bytes, for a shorter tail or a build without SSE2: no byte may
        // have its top bit set.
        if (i + 8 <= n && (std::memcpy(&eight, in + i, 8), (eight & 0x8080808080808080) == 0)) {
            for (std::size_t k = 0; k < 8; ++k) {
                out[u + k] = in[i + k];
            }
            i += 8;
            u += 8;
            continue;
        }
        const unsigned char lead = in[i];
        if (lead < 0x80) {
            out[u++] = lead;
            ++i;
            continue;
        }
        // The codec's unit is encoded back and compared with the source bytes, lead byte high: for
        // bytes 0xB0 0xA1 the code must equal 0xB0A1. On any mismatch roundTrips_ stays false from
        // then on.
        const Cp936Codec::Char c = codec.At(bytes, i);
        const std::uint16_t code = codec.Encode(c.unit);
        if (c.width == 2) {
            // The bit is indexed by unit, not by byte, so ByteOffset can count the two-byte units
            // below a unit offset.
            twoByte_[u / 64] |= std::uint64_t{1} << (u % 64);
            roundTrips_ = roundTrips_ && code == (lead << 8 | in[i + 1]);
        } else {
            roundTrips_ = roundTrips_ && code == lead;
        }
        out[u++] = c.unit;
        i += c.width;
    }
    size_ = u;
    // These are running totals per block. If block 0 holds 3 two-byte units and block 1 holds 5,
    // twoByteBefore_ reads 0, 3, 8.
    std::uint32_t before = 0;
    for (std::size_t block = 0; block < twoByte_.size(); ++block) {
        twoByteBefore_[block] = before;
        before += static_cast<std::uint32_t>(BitCount(twoByte_[block]));
    }
}

std::vector<std::uint16_t> ToUnits(std::string_view bytes) {
    const WideSubject wide(bytes);
    return {wide.Units().begin(), wide.Units().end()};
}

void AppendRoundTrip(std::string_view bytes, std::string& out) {
    const Cp936Codec& codec = Cp936Codec::Get();
    for (std::size_t i = 0; i < bytes.size();) {
        const Cp936Codec::Char c = codec.At(bytes, i);
        // A character the codec gives back unchanged keeps its own bytes; any other is re-encoded
        // from its unit.
        if (codec.RoundTrips(bytes, i)) {
            out.append(bytes.data() + i, c.width);
        } else {
            codec.Encode(std::u16string_view(&c.unit, 1), out);
        }
        i += c.width;
    }
}

}  // namespace tovik::regex_detail
