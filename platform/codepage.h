// Text in the system code page. The engine keeps every name, path and message
// as single-byte text in the system code page, Windows-1252; the file system
// and the window toolkit speak UTF-8 and UTF-16. These conversions and the
// code page's plain case mapping (what CharUpperA/CharLowerA do) sit here.
// Every byte 0..255 has a UTF-16 counterpart (the five bytes the code page
// leaves undefined stand for the C1 controls of the same value), so bytes
// survive a round trip; characters the code page cannot hold become '?'.
// Thread-safe: the conversion tables are immutable once built.
#pragma once

#include <string>
#include <string_view>

namespace orn::platform {

// The code page's replacement for characters it cannot represent.
inline constexpr char kReplacementChar = '?';

std::u16string AnsiToUtf16(std::string_view ansi);
std::string AnsiToUtf8(std::string_view ansi);

// Converts to the code page. Sets *lossless (when given) to false when some
// character had to be replaced.
std::string Utf16ToAnsi(std::u16string_view text, bool* lossless = nullptr);
std::string Utf8ToAnsi(std::string_view utf8, bool* lossless = nullptr);

// The code page's plain case mapping of one byte: the character's simple
// upper (lower) case when the code page holds it, else the byte unchanged.
unsigned char AnsiUpperChar(unsigned char c);
unsigned char AnsiLowerChar(unsigned char c);

std::string AnsiUpper(std::string_view text);
std::string AnsiLower(std::string_view text);

// Compares without regard to case through the plain case mapping, byte by
// byte after upper-casing: <0, 0 or >0.
int AnsiCompareNoCase(std::string_view a, std::string_view b);

}  // namespace orn::platform
