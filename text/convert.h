// Private to text/: the platform's code page conversion calls, the one part of code-page conversion
// that differs by platform. iconv on Linux (convert_iconv.cpp); the platform's own calls on
// Windows. Both behave as MultiByteToWideChar and WideCharToMultiByte with flags 0 and no default
// character, over input without a terminator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tovik::detail {

// Code page 0 is the system's ANSI code page (936 on the systems the tool is made for), 65001 is
// UTF-8. `in` as UTF-16 units; a byte that starts no valid character becomes one replacement
// (U+FFFD from UTF-8, "?" from the other code pages) and conversion goes on at the next byte.
// nullopt when the code page is unknown.
std::optional<std::u16string> MultiByteToWide(int codePage, std::string_view in);

// UTF-16 units in code page `codePage`; what it cannot hold becomes "?" (U+FFFD in UTF-8, which
// only a lone surrogate reaches), a surrogate pair counting as one character. nullopt when the
// code page is unknown.
std::optional<std::string> WideToMultiByte(int codePage, std::u16string_view in);

}  // namespace tovik::detail
