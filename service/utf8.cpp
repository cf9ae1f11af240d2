// UTF-8 decoding, folding, tokenizing and percent-encoding for the index service.
#include "service/utf8.h"

#include "text/text.h"

namespace tovik::service {

// Decodes one code point; the caller must keep pos below text.size(). Lead bytes 0xC0, 0xC1 and
// 0xF5 and up are refused outright, since they could only start overlong forms or values past
// U+10FFFF. On any failure pos moves exactly one byte, so loops that call this always progress and
// pick up again at the next byte.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& pos) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) {
        ++pos;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    // The extra continuation bytes must all lie inside the text. A truncated sequence at the end
    // fails here instead of reading past the view.
    if (pos + static_cast<std::size_t>(extra) >= text.size()) {
        ++pos;
        return std::nullopt;
    }
    for (int i = 1; i <= extra; ++i) {
        const unsigned char b = byte(pos + static_cast<std::size_t>(i));
        if ((b & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    // The minimum rejects overlong forms the lead byte alone cannot catch. For example, E0 80 80
    // decodes to 0, which is below 0x800 and so fails. Surrogates and values past U+10FFFF fail as
    // well.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += static_cast<std::size_t>(extra) + 1;
    return cp;
}

// Returns true for the empty string. Otherwise it walks the text with NextCodePoint and stops at
// the first byte that fails to decode.
bool IsValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!NextCodePoint(text, pos)) {
            return false;
        }
    }
    return true;
}

// Writes the shortest UTF-8 form of cp. For example, U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|(0xE9&0x3F) = 0xA9. Callers pass decoded or folded code points; cp itself is not checked.
void AppendUtf8(std::string& out, char32_t cp) {
    auto put = [&](unsigned v) { out.push_back(static_cast<char>(v)); };
    if (cp < 0x80) {
        put(cp);
    } else if (cp < 0x800) {
        put(0xC0 | (cp >> 6));
        put(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        put(0xE0 | (cp >> 12));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    } else {
        put(0xF0 | (cp >> 18));
        put(0x80 | ((cp >> 12) & 0x3F));
        put(0x80 | ((cp >> 6) & 0x3F));
        put(0x80 | (cp & 0x3F));
    }
}

namespace {

// The base letter of each Latin letter with a diacritic (or a stroke), lower case; '.' where
// there is none (ligatures, eth, thorn, sharp s and the like stay what they are).
constexpr std::string_view kLatinBaseC0 =  // U+00C0..U+024F
    "aaaaaa.ceeeeiiii.nooooo.ouuuuy..aaaaaa.ceeeeiiii.nooooo.ouuuuy.y"
    "aaaaaaccccccccddddeeeeeeeeeegggggggghhhhiiiiiiiiii..jjkk.lllllll"
    "lllnnnnnn...oooooo..rrrrrrssssssssttttttuuuuuuuuuuuuwwyyyzzzzzzs"
    "b......ccd.......ff....i........oo.............uu....zz........."
    ".............aaiioouuuuuuuuuu.aaaa....ggkkoooo..j...gg..nnaa...."
    "aaaaeeeeiiiioooorrrruuuusstt..hh......aaeeooooooooyy............"
    "............rryy";
constexpr std::string_view kLatinBase1E00 =  // U+1E00..U+1EFF, Vietnamese among others
    "aabbbbbbccddddddddddeeeeeeeeeeffgghhhhhhhhhhiiiikkkkkkllllllllmm"
    "mmmmnnnnnnnnoooooooopppprrrrrrrrssssssssssttttttttuuuuuuuuuuvvvv"
    "wwwwwwwwwwxxxxyyzzzzzzhtwy......aaaaaaaaaaaaaaaaaaaaaaaaeeeeeeee"
    "eeeeeeeeiiiioooooooooooooooooooooooouuuuuuuuuuuuuuyyyyyyyy......";

// Returns 0 when the table has no base letter, or when cp lies outside both tables. Callers test
// the result for zero, which cannot clash because every table entry sits at U+00C0 or above.
char32_t LatinBase(char32_t cp) {
    char base = '.';
    if (cp >= 0xC0 && cp < 0xC0 + kLatinBaseC0.size()) {
        base = kLatinBaseC0[cp - 0xC0];
    } else if (cp >= 0x1E00 && cp < 0x1E00 + kLatinBase1E00.size()) {
        base = kLatinBase1E00[cp - 0x1E00];
    }
    return base == '.' ? 0 : static_cast<char32_t>(base);
}

}  // namespace

bool IsCombiningMark(char32_t cp) {
    return (cp >= 0x300 && cp <= 0x36F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
           (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x20D0 && cp <= 0x20FF) ||
           (cp >= 0xFE20 && cp <= 0xFE2F);
}

// The order of steps matters. Full-width forms are narrowed first, so the ASCII rules below also
// cover them. The diacritic tables come before case mapping, so an accented capital goes straight
// to its lower-case base letter. The case rules then handle only what the tables leave alone.
char32_t FoldCodePoint(char32_t cp) {
    if (cp >= 0xFF01 && cp <= 0xFF5E) {
        cp = cp - 0xFF01 + 0x21;
    } else if (cp == 0x3000) {
        return U' ';
    }
    if (const char32_t base = LatinBase(cp)) {
        return base;
    }
    if (cp >= U'A' && cp <= U'Z') {
        return cp + 0x20;
    }
    // ASCII and Latin-1 below U+00C0 have no case left to fold once A-Z has been handled, so they
    // are returned unchanged.
    if (cp < 0xC0) {
        return cp;
    }
    if (cp <= 0xDE && cp != 0xD7) {  // Latin-1 capitals
        return cp + 0x20;
    }
    if (cp >= 0x100 && cp <= 0x17F) {  // Latin Extended-A pairs, capital first
        if (cp == 0x130 || cp == 0x131 || cp == 0x138 || cp == 0x149 || cp == 0x17F) {
            return cp == 0x130 ? U'i' : cp;
        }
        if (cp == 0x178) {
            return 0xFF;
        }
        const bool oddCapitals = (cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E);
        // Capitals sit at even positions except in the two odd runs. At this step an even cp
        // outside those runs, such as 0x152, becomes 0x153, and an odd one inside them, such as
        // 0x141, becomes 0x142. A lower-case letter stays as it is.
        return ((cp & 1) == (oddCapitals ? 1u : 0u)) ? cp + 1 : cp;
    }
    if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) {  // Greek
        return cp + 0x20;
    }
    if (cp >= 0x410 && cp <= 0x42F) {  // Cyrillic
        return cp + 0x20;
    }
    // This handles the Cyrillic capitals in U+0400..U+040F, whose small forms lie 0x50 above them
    // in U+0450..U+045F.
    if (cp >= 0x400 && cp <= 0x40F) {
        return cp + 0x50;
    }
    return cp;
}

// Undecodable bytes and combining marks are dropped without a trace, so decomposed and precomposed
// spellings fold to the same bytes.
std::string FoldText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (auto cp = NextCodePoint(text, pos); cp && !IsCombiningMark(*cp)) {
            AppendUtf8(out, FoldCodePoint(*cp));
        }
    }
    return out;
}

namespace {

enum class Kind { Separator, Word, Single };

// Expects a folded code point, so full-width ASCII has already become plain ASCII. The
// spaceless-script test runs before the separator test, which places everything from U+1F000
// upward in Single rather than Separator.
Kind Classify(char32_t cp) {
    if (cp < 0x80) {
        const bool alnum =
            (cp >= U'0' && cp <= U'9') || (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
        return alnum ? Kind::Word : Kind::Separator;
    }
    // Scripts written without spaces between words.
    if ((cp >= 0x0E00 && cp <= 0x0EFF) || (cp >= 0x1000 && cp <= 0x109F) ||
        (cp >= 0x1780 && cp <= 0x17FF) || (cp >= 0x2E80 && cp <= 0x2FDF) ||
        (cp >= 0x3040 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
        (cp >= 0xAC00 && cp <= 0xD7AF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
        (cp >= 0xFF66 && cp <= 0xFF9F) || cp >= 0x1F000) {
        return Kind::Single;
    }
    // Latin-1 punctuation, general punctuation, symbols, CJK punctuation, full-width forms.
    if (cp <= 0xBF || cp == 0xD7 || cp == 0xF7 || (cp >= 0x2000 && cp <= 0x2BFF) ||
        (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFE10 && cp <= 0xFE6F) ||
        (cp >= 0xFF00 && cp <= 0xFF65) || cp >= 0xFFF0) {
        return Kind::Separator;
    }
    return Kind::Word;
}

}  // namespace

// Folds each code point and then classifies it. A Single character first ends any pending word,
// then becomes a token of its own with word=false. For example, "abc中文" gives "abc" (word), then
// "中" and "文" (each not a word). An undecodable byte ends the current word without being kept.
std::vector<Token> TokenizeWords(std::string_view text) {
    std::vector<Token> tokens;
    std::string word;
    auto flush = [&](bool isWord) {
        if (!word.empty()) {
            tokens.push_back({std::move(word), isWord});
            word.clear();
        }
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = NextCodePoint(text, pos);
        if (!cp) {
            flush(true);
            continue;
        }
        if (IsCombiningMark(*cp)) {
            continue;
        }
        const char32_t folded = FoldCodePoint(*cp);
        switch (Classify(folded)) {
            case Kind::Word:
                AppendUtf8(word, folded);
                break;
            case Kind::Single:
                flush(true);
                AppendUtf8(word, folded);
                flush(false);
                break;
            case Kind::Separator:
                flush(true);
                break;
        }
    }
    flush(true);
    return tokens;
}

// Same tokens as TokenizeWords, without the word flag.
std::vector<std::string> Tokenize(std::string_view text) {
    std::vector<std::string> tokens;
    for (auto& token : TokenizeWords(text)) {
        tokens.push_back(std::move(token.text));
    }
    return tokens;
}

// Undecodable bytes count as blanks here. A gap is recorded only once some mark has been emitted,
// so blanks or letters before the first mark, or after the last, add no "§". For example, "!!"
// gives "§21","§21", while "a! b!" gives "§21","§","§21".
std::vector<std::string> MarkTokens(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::vector<std::string> tokens;
    bool gap = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = NextCodePoint(text, pos);
        if (cp && IsCombiningMark(*cp)) {
            continue;
        }
        const char32_t folded = cp ? FoldCodePoint(*cp) : U' ';
        // Blanks, controls and invisible formatting characters interrupt a run like letters do.
        const bool mark =
            Classify(folded) == Kind::Separator && folded > 0x20 && folded != 0x7F &&
            !(folded >= 0x80 && folded <= 0xA0) && !(folded >= 0x2000 && folded <= 0x200F) &&
            !(folded >= 0x2028 && folded <= 0x202F) && folded != 0x205F && folded != 0xFEFF;
        if (!mark) {
            gap = !tokens.empty();
            continue;
        }
        if (gap) {
            tokens.emplace_back("\xC2\xA7");
            gap = false;
        }
        std::string token = "\xC2\xA7";
        bool digits = false;
        // Six nibbles cover every code point up to U+10FFFF. Leading zeros are skipped, and the
        // shift==0 case keeps at least one digit. For example, '-' (0x2D) gives "§2d".
        for (int shift = 20; shift >= 0; shift -= 4) {
            const unsigned nibble = (folded >> shift) & 15u;
            if (digits || nibble != 0 || shift == 0) {
                token.push_back(kHex[nibble]);
                digits = true;
            }
        }
        tokens.push_back(std::move(token));
    }
    return tokens;
}

// Returns nullopt when a '%' lacks two hex digits after it, including at the end of the text. For
// example, "a%2Bb+c" decodes to "a+b c". The decoded bytes are not checked as UTF-8 here.
std::optional<std::string> PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int hi = HexDigitValue(static_cast<unsigned char>(text[i + 1]));
            const int lo = HexDigitValue(static_cast<unsigned char>(text[i + 2]));
            if (hi < 0 || lo < 0) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string PercentEncode(std::string_view bytes) {
    // The predicate names the bytes kept as they are. Every other byte, space and '%' included, is
    // written as %XX.
    return tovik::PercentEncode(bytes, [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-' || c == '.' || c == '_' || c == '~';
    });
}

}  // namespace tovik::service
