// The code page 936 codec against the platform's conversion (AnsiToWide / WideToAnsi with code
// page 936): every byte, every pair of bytes and every unit, and random texts.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "text/text.h"

namespace tovik {
namespace {

// What the conversion routine makes of `text`: its units up to the terminator.
std::u16string PlatformUnits(const Text& text) {
    const Bytes wide = AnsiToWide(text, 936);
    std::u16string units;
    for (std::size_t i = 0; i + 1 < wide.size(); i += 2) {
        const auto unit = static_cast<char16_t>(wide[i] | wide[i + 1] << 8);
        if (unit == 0) {
            break;
        }
        units.push_back(unit);
    }
    return units;
}

Text PlatformBytes(std::u16string_view units) {
    Bytes wide;
    for (const char16_t unit : units) {
        wide.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        wide.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    wide.push_back(0);
    wide.push_back(0);
    return WideToAnsi(wide, 936);
}

std::u16string Decoded(std::string_view bytes) {
    std::u16string units;
    Cp936Codec::Get().Decode(bytes, units);
    return units;
}

Text Encoded(std::u16string_view units) {
    Text bytes;
    Cp936Codec::Get().Encode(units, bytes);
    return bytes;
}

TEST(Cp936Codec, DecodesEverySingleByteAndPairAsTheConversionDoes) {
    int mismatches = 0;
    for (int first = 1; first < 256; ++first) {
        const Text one(1, static_cast<char>(first));
        if (Decoded(one) != PlatformUnits(one) && ++mismatches < 10) {
            ADD_FAILURE() << "byte " << first;
        }
        for (int second = 1; second < 256; ++second) {
            const Text two = {static_cast<char>(first), static_cast<char>(second)};
            if (Decoded(two) != PlatformUnits(two) && ++mismatches < 10) {
                ADD_FAILURE() << "bytes " << first << " " << second;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(Cp936Codec, EncodesEveryUnitAsTheConversionDoes) {
    int mismatches = 0;
    for (unsigned u = 1; u < 0x10000; ++u) {
        const char16_t unit = static_cast<char16_t>(u);
        if (Encoded({&unit, 1}) != PlatformBytes({&unit, 1}) && ++mismatches < 10) {
            ADD_FAILURE() << "unit " << u;
        }
    }
    EXPECT_EQ(mismatches, 0);
    // A surrogate pair is one character; lone halves are one each.
    const std::u16string mixed = {0xD83D, 0xDE00, 'A', 0xDC00, 0xD800, 0x4E2D, 0xD800};
    EXPECT_EQ(Encoded(mixed), PlatformBytes(mixed));
}

// Longer texts, mostly high bytes so that pairs, broken pairs and lone lead bytes meet.
TEST(Cp936Codec, AgreesWithTheConversionOnRandomTexts) {
    std::mt19937 rng(936);
    const Cp936Codec& codec = Cp936Codec::Get();
    for (int n = 0; n < 3000; ++n) {
        Text text(1 + rng() % 40, 'x');
        for (char& c : text) {
            c = static_cast<char>(rng() % 4 == 0 ? 1 + rng() % 127 : 0x80 + rng() % 128);
        }
        SCOPED_TRACE(n);
        const std::u16string units = Decoded(text);
        ASSERT_EQ(units, PlatformUnits(text));
        ASSERT_EQ(Encoded(units), PlatformBytes(units));
        // A character round-trips exactly when its unit comes back as its own bytes.
        for (std::size_t i = 0; i < text.size();) {
            const Cp936Codec::Char c = codec.At(text, i);
            const std::u16string one(1, c.unit);
            EXPECT_EQ(codec.RoundTrips(text, i), PlatformBytes(one) == text.substr(i, c.width));
            i += c.width;
        }
    }
}

TEST(Cp936Codec, KnownCharacters) {
    const Cp936Codec& codec = Cp936Codec::Get();
    EXPECT_EQ(Decoded("\xD6\xD0\xCE\xC4"), u"\u4E2D\u6587");
    EXPECT_EQ(Decoded("\x80"), u"\u20AC");  // the euro sign is one byte
#ifndef _WIN32
    // Bytes that start no character decode as the platform's calls have them: under Wine a lead
    // byte takes any byte after it, and FF is a private-use character.
    EXPECT_EQ(Decoded("\x81\"\xFF"), u"?\"?");  // a lead byte never takes ASCII "\""
#endif
    EXPECT_EQ(Decoded("\x95\\"), u"\u661E");  // but a backslash can be a trail byte
    EXPECT_EQ(Encoded(u"\u4E2D\uAC00\u2019"), "\xD6\xD0?\xA1\xAF");
    EXPECT_TRUE(codec.RoundTrips("\xD6\xD0", 0));
#ifndef _WIN32
    EXPECT_FALSE(codec.RoundTrips("\xFF", 0));
#endif
    EXPECT_FALSE(codec.RoundTrips("\xD6", 0));  // a lead byte with no trail
}

}  // namespace
}  // namespace tovik
