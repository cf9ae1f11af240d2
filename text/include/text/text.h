// Text handling: byte text in code page 936, code-page conversion, percent-encoding and the
// decoding of \uXXXX escapes. Plain C++ over the standard library and the platform's conversion.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// Bytes in code page 936; never holds a zero byte by contract.
using Text = std::string;
// Counted bytes that may hold zeros; UTF-16 lives here as little-endian units.
using Bytes = std::vector<std::uint8_t>;
// Counted from 1 in the routines' own numbers, indexed from 0 in C++.
using TextArray = std::vector<Text>;

// --- Text primitives -------------------------------------------------------------------------
// Positions are 1-based byte positions; finds return -1 when nothing is found.

int TextLength(const Text& text);
int BytesLength(const Bytes& bytes);
Text TextLeft(const Text& text, int n);
Text TextRight(const Text& text, int n);
Text TextMid(const Text& text, int start, int n);
Text CharFromCode(int code);

int FindText(const Text& text, const Text& sought, int start, bool ignoreCase);
// start left out: the whole text counts.
int FindTextReverse(const Text& text, const Text& sought, std::optional<int> start,
                    bool ignoreCase);

Text LowerCase(const Text& text);
std::int32_t TextToInt(const Text& text);
Text TrimText(const Text& text);
Text RemoveSpaces(const Text& text);
// count -1: every occurrence.
Text ReplaceText(const Text& text, const Text& sought, const Text& replacement, int start,
                 int count, bool matchCase);
TextArray SplitText(const Text& text, const Text& delimiter = ",",
                    std::optional<int> maxPieces = std::nullopt);

Bytes TextToBytes(const Text& text);
Text BytesToText(const Bytes& bytes);

Text NumberToText(int value);
Text NumberToText(double value);
Text NumberToText(const Text& value);
Text HexText(int value);
Text BlankText(int n);
Bytes BlankBytes(int n);
Bytes BytesLeft(const Bytes& bytes, int n);
// replacement left out: each occurrence is deleted.
Bytes ReplaceBytes(const Bytes& bytes, const Bytes& sought,
                   const std::optional<Bytes>& replacement = std::nullopt, int start = 1,
                   int count = -1);

template <typename... Ints>
constexpr int BitOr(int first, int second, Ints... rest) {
    return ((first | second) | ... | static_cast<int>(rest));
}

// --- Code-page conversion --------------------------------------------------------------------
// Code page 0 is the system's ANSI code page (936 here), 65001 is UTF-8.

Bytes AnsiToWide(const Text& text, int codePage = 65001);
Text WideToAnsi(const Bytes& wide, int codePage = 0);
Text AnsiToUtf8(const Text& text);

// --- The code page 936 codec -----------------------------------------------------------------
// Code page 936 <-> UTF-16 by table, for whatever converts whole replies or every cell (escape
// decoding, the regex subject, the window toolkit). The tables are built once per process from
// the platform's conversion calls, so every byte sequence and every unit converts exactly as
// AnsiToWide(text, 936) and WideToAnsi(wide, 936) convert them. Immutable once built.
class Cp936Codec {
  public:
    static const Cp936Codec& Get();
    Cp936Codec(const Cp936Codec&) = delete;
    Cp936Codec& operator=(const Cp936Codec&) = delete;

    // One character: its unit and the bytes it takes (1 or 2).
    struct Char {
        char16_t unit;
        std::uint8_t width;
    };
    // The character at bytes[i] (i < bytes.size()). A byte that starts no character stands on
    // its own for the platform's default character; an ASCII byte is always itself.
    Char At(std::string_view bytes, std::size_t i) const {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            return {lead, 1};
        }
        if (i + 1 < bytes.size()) {
            const char16_t unit = Pair(lead, static_cast<unsigned char>(bytes[i + 1]));
            if (unit != 0) {
                return {unit, 2};
            }
        }
        return {single_[lead], 1};
    }
    // The same, a byte at a time: whether `byte` may start a two-byte character, the unit of a
    // lead byte of 0x80 or above with `trail` (0 when the two are not one character), and what
    // `byte` stands for on its own.
    bool Leads(unsigned char byte) const { return leads_[byte]; }
    char16_t Pair(unsigned char lead, unsigned char trail) const {
        return pair_[static_cast<std::size_t>(lead - 0x80) << 8 | trail];
    }
    char16_t Single(unsigned char byte) const { return single_[byte]; }

    // The code page form of one unit: below 0x100 that one byte, else first << 8 | second. What
    // the code page cannot hold becomes its default character; a surrogate pair converts as one
    // character (EncodedSurrogatePair), a lone surrogate on its own.
    std::uint16_t Encode(char16_t unit) const { return encode_[unit]; }
    std::uint16_t EncodedSurrogatePair() const { return surrogatePair_; }

    // Whole texts, appended to `out`. A zero byte or unit converts like any other.
    void Decode(std::string_view bytes, std::u16string& out) const;
    void Encode(std::u16string_view units, std::string& out) const;
    // True when the character at bytes[i] comes back from UTF-16 as the same bytes.
    bool RoundTrips(std::string_view bytes, std::size_t i) const;

  private:
    Cp936Codec();

    std::array<char16_t, 256> single_{};
    std::array<bool, 256> leads_{};
    std::vector<char16_t> pair_;         // lead 0x80..0xFF by trail; 0: not one character
    std::vector<std::uint16_t> encode_;  // every unit
    std::uint16_t surrogatePair_ = '?';
};

// --- Percent-encoding ------------------------------------------------------------------------

Text UrlEncode(const Text& text, bool keepUnreserved = false, bool toUtf8 = false);

// `bytes` with every byte that `keep` refuses written as "%" and two upper-case hexadecimal
// digits; every percent-encoder of the project is this with its own kept set.
std::string PercentEncode(std::string_view bytes, bool (*keep)(unsigned char byte));
// The value of one hexadecimal digit of either case, -1 for any other character.
int HexDigitValue(char32_t c);

// --- Protocol text ---------------------------------------------------------------------------
// Header names, tokens and their values: ASCII, whatever code page the text around them is in.

// Equal but for the case of ASCII letters; other bytes must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
// `text` without the spaces and tabs at either end.
std::string_view TrimSpacesAndTabs(std::string_view text);

// --- Escape decoding -------------------------------------------------------------------------

Text UnescapeUnicode(const Text& text);

}  // namespace tovik
