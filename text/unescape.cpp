// Decoding of service replies: \uXXXX escapes (and %XX, %uXXXX) to code page 936 text. The
// reply is read as the body of a single-quoted script string literal and passed through the
// script `unescape` function, done here directly and in one pass: every byte goes through the
// steps in turn (mask, decode to UTF-16, literal escapes, unescape, encode, unmask), each step
// holding back only the few units its own escapes need. A run of bytes that no step changes is
// copied whole, and the common escapes take a short cut that gives what the steps would.
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "text/text.h"

namespace tovik {
namespace {

struct ByteClass {
    // Comes through every step unchanged when no step holds anything back: ASCII, and none of
    // the bytes the mask, the literal, unescape or the unmasking act on.
    bool plain[256] = {};

    constexpr ByteClass() {
        for (int b = 0; b < 256; ++b) {
            plain[b] = b != 0 && b < 0x80 && b != '\r' && b != '\n' && b != '\\' && b != '\'' &&
                       b != '%' && b != '{';
        }
    }
};
constexpr ByteClass kClass;

// Hexadecimal digit values of every byte, -1 for the others: looked up for each digit of the
// escapes that fill a reply.
const std::array<signed char, 256> kHexValue = [] {
    std::array<signed char, 256> values{};
    for (int b = 0; b < 256; ++b) {
        values[static_cast<std::size_t>(b)] =
            static_cast<signed char>(HexDigitValue(static_cast<char32_t>(b)));
    }
    return values;
}();

int HexOf(char16_t unit) {
    return unit < 0x80 ? kHexValue[unit] : -1;
}

bool IsOctal(char16_t unit) {
    return unit >= '0' && unit <= '7';
}

// The value of `count` hexadecimal digits at p, or -1.
long HexRun(const unsigned char* p, int count) {
    long value = 0;
    for (int k = 0; k < count; ++k) {
        const int digit = kHexValue[p[k]];
        if (digit < 0) {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

class Decoder {
  public:
    // Every input byte gives at most two output bytes ("'" after a lead byte); the rest is
    // checked as it is written. The buffer is the call's own: one kept per thread (thread_local)
    // costs the fresh pages of a large reply less, but such objects fault intermittently when
    // threads start under Wine.
    explicit Decoder(std::size_t inputSize)
        : codec_(Cp936Codec::Get()),
          buffer_(std::make_unique_for_overwrite<char[]>(2 * inputSize + 16)),
          out_(buffer_.get()),
          capacity_(2 * inputSize + 16) {}

    Text Run(const unsigned char* in, std::size_t n);

  private:
    bool Idle() const { return lead_ < 0 && litCount_ == 0 && escCount_ == 0; }

    void Masked(unsigned char byte);
    void Raw(char16_t unit);
    void ResolveLiteral(bool atEnd);
    void Literal(char16_t unit);
    void ResolveUnescape(bool atEnd);
    void Unit(char16_t unit);
    // Unit() for the usual case, an ASCII character written where nothing is pending.
    void UnitQuick(char16_t unit) {
        if (unit - 1u < 0x7Fu && unit != '{' && high_ == 0 && !ended_ && !trail_ && brace_ == 0) {
            Reserve(1);
            out_[written_++] = static_cast<char>(unit);
        } else {
            Unit(unit);
        }
    }
    void EmitCode(std::uint16_t code);
    void Emit(unsigned char byte);
    void EmitRun(const unsigned char* p, std::size_t n);
    void Finish();

    void Reserve(std::size_t more) {
        if (written_ + more > capacity_) {
            const std::size_t grown = 2 * capacity_ + more;
            auto bigger = std::make_unique_for_overwrite<char[]>(grown);
            std::memcpy(bigger.get(), out_, written_);
            buffer_ = std::move(bigger);
            capacity_ = grown;
            out_ = buffer_.get();
        }
    }

    const Cp936Codec& codec_;
    std::unique_ptr<char[]> buffer_;
    bool invalid_ = false;  // the literal would be broken: the result is empty
    // Decoding: a lead byte waiting for its trail.
    int lead_ = -1;
    // The literal: a backslash and what follows it, until the escape is known.
    char16_t lit_[6] = {};
    int litCount_ = 0;
    // unescape: a "%" and what follows it, until the escape is known.
    char16_t esc_[6] = {};
    int escCount_ = 0;
    // Encoding: a high surrogate waiting for its low half; whether a U+0000 ended the text.
    char16_t high_ = 0;
    bool ended_ = false;
    // Unmasking, over the bytes written so far: the next byte is the second of a character (and
    // the first was A1); how much of "{$}" has just been written at character boundaries.
    bool trail_ = false;
    bool leadA1_ = false;
    int brace_ = 0;
    char* out_ = nullptr;
    std::size_t capacity_ = 0;
    std::size_t written_ = 0;
};

Text Decoder::Run(const unsigned char* in, std::size_t n) {
    std::size_t i = 0;
    // The mask drops a carriage return that starts the text and begins no CR LF pair.
    if (n > 0 && in[0] == '\r' && !(n > 1 && in[1] == '\n')) {
        i = 1;
    }
    // The mask steps by characters: a byte of 0x80 or above takes the next byte with it
    // unchanged, and every rule applies at a character boundary only, which `i` always is.
    while (i < n && !invalid_) {
        const unsigned char c = in[i];
        if (kClass.plain[c] && Idle()) {
            std::size_t j = i + 1;
            while (j + 4 <= n && kClass.plain[in[j]] && kClass.plain[in[j + 1]] &&
                   kClass.plain[in[j + 2]] && kClass.plain[in[j + 3]]) {
                j += 4;
            }
            while (j < n && kClass.plain[in[j]]) {
                ++j;
            }
            EmitRun(in + i, j - i);
            i = j;
            continue;
        }
        const unsigned char next = i + 1 < n ? in[i + 1] : 0;
        if (c >= 0x80) {
            Masked(c);
            if (i + 1 < n) {
                Masked(next);
            }
            i += 2;
            continue;
        }
        long value = -1;
        switch (c) {
            case '\r':
                if (next == '\n') {
                    Masked('{');
                    Masked('$');
                    Masked('}');
                    i += 2;
                } else {
                    Masked(c);
                    ++i;
                }
                break;
            case '\\':
                if (next == 'u') {
                    // "\u" becomes "%u" for `unescape`; with its four digits that is one unit.
                    if (Idle() && i + 6 <= n && (value = HexRun(in + i + 2, 4)) >= 0) {
                        UnitQuick(static_cast<char16_t>(value));
                        i += 6;
                    } else {
                        Masked('%');
                        Masked('u');
                        i += 2;
                    }
                } else if (Idle() && (next == '"' || next == '/')) {
                    UnitQuick(next);  // the literal drops the backslash
                    i += 2;
                } else {
                    Masked(c);
                    ++i;
                }
                break;
            case '\'':
                Masked(0xA1);
                Masked(0xAF);
                ++i;
                break;
            case '%':
                if (Idle() && next == 'u' && i + 6 <= n && (value = HexRun(in + i + 2, 4)) >= 0) {
                    UnitQuick(static_cast<char16_t>(value));
                    i += 6;
                } else if (Idle() && i + 3 <= n && (value = HexRun(in + i + 1, 2)) >= 0) {
                    UnitQuick(static_cast<char16_t>(value));
                    i += 3;
                } else {
                    Masked(c);
                    ++i;
                }
                break;
            default:
                Masked(c);
                ++i;
                break;
        }
    }
    if (!invalid_) {
        Finish();
    }
    Text result;
    if (!invalid_ && written_ > 0) {
        result.assign(out_, written_);
    }
    return result;
}

// The masked bytes decoded as the conversion decodes code page 936: a line feed or carriage
// return left in them breaks the literal.
void Decoder::Masked(unsigned char byte) {
    if (lead_ >= 0) {
        const auto lead = static_cast<unsigned char>(lead_);
        lead_ = -1;
        const char16_t unit = codec_.Pair(lead, byte);
        if (unit != 0) {
            Raw(unit);
            return;
        }
        Raw(codec_.Single(lead));
    }
    if (byte < 0x80) {
        if (byte == '\n' || byte == '\r') {
            invalid_ = true;
            return;
        }
        Raw(byte);
    } else if (codec_.Leads(byte)) {
        lead_ = byte;
    } else {
        Raw(codec_.Single(byte));
    }
}

// The units as the body of a single-quoted string literal: an unescaped "'" ends it early and
// a trailing backslash escapes the closing quote, either way breaking it.
void Decoder::Raw(char16_t unit) {
    if (litCount_ == 0) {
        if (unit == '\\') {
            lit_[litCount_++] = unit;
        } else if (unit == '\'') {
            invalid_ = true;
        } else {
            Literal(unit);
        }
        return;
    }
    lit_[litCount_++] = unit;
    ResolveLiteral(false);
}

// lit_ holds a backslash and what has come after it; passes on the escape once it is known.
// \x and \u without their full hexadecimal digits stand for the letter, and \8 and \9 for the
// digit, as script engines accept them; octal escapes take up to three digits from 0-3, up to
// two from 4-7.
void Decoder::ResolveLiteral(bool atEnd) {
    if (litCount_ == 1) {
        if (atEnd) {
            invalid_ = true;
        }
        return;
    }
    const char16_t e = lit_[1];
    auto done = [this](char16_t out, int used) {
        // Units after the escape go through the literal again.
        char16_t rest[6];
        const int more = litCount_ - used;
        std::memcpy(rest, lit_ + used, sizeof(char16_t) * static_cast<std::size_t>(more));
        litCount_ = 0;
        Literal(out);
        for (int k = 0; k < more; ++k) {
            Raw(rest[k]);
        }
    };
    switch (e) {
        case 'b':
            return done(0x08, 2);
        case 't':
            return done(0x09, 2);
        case 'n':
            return done(0x0A, 2);
        case 'v':
            return done(0x0B, 2);
        case 'f':
            return done(0x0C, 2);
        case 'r':
            return done(0x0D, 2);
        case 'x':
        case 'u': {
            const int digits = e == 'x' ? 2 : 4;
            long value = 0;
            for (int k = 2; k < litCount_; ++k) {
                const int digit = HexOf(lit_[k]);
                if (digit < 0) {
                    return done(e, 2);
                }
                value = value * 16 + digit;
            }
            if (litCount_ == 2 + digits) {
                return done(static_cast<char16_t>(value), litCount_);
            }
            if (atEnd) {
                return done(e, 2);
            }
            return;
        }
        default:
            if (IsOctal(e)) {
                const int most = e <= '3' ? 2 : 1;  // digits after the first
                unsigned value = e - '0';
                int k = 2;
                for (; k < litCount_ && k - 2 < most && IsOctal(lit_[k]); ++k) {
                    value = value * 8 + (lit_[k] - '0');
                }
                if (k < litCount_ || k - 2 == most || atEnd) {
                    return done(static_cast<char16_t>(value), k);
                }
                return;
            }
            return done(e, 2);
    }
}

// The script `unescape`: "%uXXXX" and "%XX" become the unit they name.
void Decoder::Literal(char16_t unit) {
    if (escCount_ == 0) {
        if (unit == '%') {
            esc_[escCount_++] = unit;
        } else {
            Unit(unit);
        }
        return;
    }
    esc_[escCount_++] = unit;
    ResolveUnescape(false);
}

void Decoder::ResolveUnescape(bool atEnd) {
    auto fail = [this] {
        // The "%" stays; what followed it is read again.
        char16_t rest[6];
        const int more = escCount_ - 1;
        std::memcpy(rest, esc_ + 1, sizeof(char16_t) * static_cast<std::size_t>(more));
        escCount_ = 0;
        Unit('%');
        for (int k = 0; k < more; ++k) {
            Literal(rest[k]);
        }
    };
    const bool wide = escCount_ > 1 && esc_[1] == 'u';
    const int needed = wide ? 6 : 3;
    long value = 0;
    for (int k = wide ? 2 : 1; k < escCount_; ++k) {
        const int digit = HexOf(esc_[k]);
        if (digit < 0) {
            return fail();
        }
        value = value * 16 + digit;
    }
    if (escCount_ == needed) {
        escCount_ = 0;
        Unit(static_cast<char16_t>(value));
    } else if (atEnd) {
        fail();
    }
}

// UTF-16 to code page 936, ending before the first U+0000; a surrogate pair is one character.
void Decoder::Unit(char16_t unit) {
    if (ended_) {
        return;
    }
    if (high_ != 0) {
        const char16_t high = high_;
        high_ = 0;
        if (unit >= 0xDC00 && unit <= 0xDFFF) {
            EmitCode(codec_.EncodedSurrogatePair());
            return;
        }
        EmitCode(codec_.Encode(high));
    }
    if (unit < 0x80) {
        if (unit == 0) {
            ended_ = true;
        } else {
            Emit(static_cast<unsigned char>(unit));
        }
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
        high_ = unit;
    } else {
        EmitCode(codec_.Encode(unit));
    }
}

void Decoder::EmitCode(std::uint16_t code) {
    if (code < 0x100) {
        Emit(static_cast<unsigned char>(code));
        return;
    }
    // The usual case: a two-byte character at a boundary that is not the masked apostrophe.
    if (!trail_ && code >= 0x8000 && code != 0xA1AF) {
        Reserve(2);
        out_[written_++] = static_cast<char>(code >> 8);
        out_[written_++] = static_cast<char>(code & 0xFF);
        brace_ = 0;
        return;
    }
    Emit(static_cast<unsigned char>(code >> 8));
    Emit(static_cast<unsigned char>(code & 0xFF));
}

// The masks undone over the bytes as they are written, stepping by characters: A1 AF becomes
// "'" again and "{$}" CR LF.
void Decoder::Emit(unsigned char byte) {
    Reserve(2);
    if (trail_) {
        trail_ = false;
        if (leadA1_ && byte == 0xAF) {
            out_[written_ - 1] = '\'';
        } else {
            out_[written_++] = static_cast<char>(byte);
        }
        return;
    }
    if (byte >= 0x80) {
        trail_ = true;
        leadA1_ = byte == 0xA1;
        brace_ = 0;
    } else if (byte == '}' && brace_ == 2) {
        out_[written_ - 2] = '\r';
        out_[written_ - 1] = '\n';
        brace_ = 0;
        return;
    } else {
        brace_ = byte == '{' ? 1 : byte == '$' && brace_ == 1 ? 2 : 0;
    }
    out_[written_++] = static_cast<char>(byte);
}

// ASCII that no step changes; only its first bytes can still finish a character or a "{$}".
void Decoder::EmitRun(const unsigned char* p, std::size_t n) {
    if (ended_) {
        return;
    }
    if (high_ != 0) {
        EmitCode(codec_.Encode(high_));
        high_ = 0;
    }
    while (n > 0 && (trail_ || brace_ != 0)) {
        Emit(*p++);
        --n;
    }
    Reserve(n);
    if (n <= 16) {
        // Most runs are short, between escapes; a call to memcpy costs more than the copy.
        for (std::size_t k = 0; k < n; ++k) {
            out_[written_ + k] = static_cast<char>(p[k]);
        }
    } else {
        std::memcpy(out_ + written_, p, n);
    }
    written_ += n;
}

void Decoder::Finish() {
    if (lead_ >= 0) {
        const auto lead = static_cast<unsigned char>(lead_);
        lead_ = -1;
        Raw(codec_.Single(lead));
    }
    while (litCount_ > 0 && !invalid_) {
        ResolveLiteral(true);
    }
    while (escCount_ > 0) {
        ResolveUnescape(true);
    }
    if (high_ != 0 && !ended_) {
        EmitCode(codec_.Encode(high_));
        high_ = 0;
    }
}

}  // namespace

Text UnescapeUnicode(const Text& text) {
    // A Text ends at its first zero byte.
    const std::size_t n = std::strlen(text.c_str());
    return Decoder(n).Run(reinterpret_cast<const unsigned char*>(text.c_str()), n);
}

}  // namespace tovik
