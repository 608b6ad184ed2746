/*
 * Builds one table of the Windows-1252 code page from ICU, once and on first use. It holds each
 * byte's UTF-16 unit, the reverse map from unit to byte, and byte-level upper and lower case
 * tables derived from ICU's simple case mapping. The converters index these tables byte by byte or
 * look code points up in the reverse map, with fast paths that copy a leading ASCII run unchanged.
 * The case functions and the no-case compare read only the case tables.
 */
#include "platform/codepage.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <unordered_map>

namespace orn::platform {
namespace {

struct CodePageTables {
  std::array<char16_t, 256> to_unicode{};
  // All 256 units are inserted, so every unit in to_unicode maps back to a byte; emplace keeps the
  // first byte if two bytes ever give the same unit.
  std::unordered_map<char16_t, unsigned char> from_unicode;
  std::array<unsigned char, 256> upper{};
  std::array<unsigned char, 256> lower{};

  CodePageTables() {
    UErrorCode status = U_ZERO_ERROR;
    // If the converter fails to open, status stays failed and every byte keeps the unit of its own
    // value.
    UConverter* cnv = ucnv_open("windows-1252", &status);
    for (int b = 0; b < 256; ++b) {
      char16_t unit = static_cast<char16_t>(b);  // undefined bytes: the C1 control of that value
      if (U_SUCCESS(status)) {
        UErrorCode s = U_ZERO_ERROR;
        char in = static_cast<char>(b);
        UChar out[4];
        // The stop callback makes an undefined byte fail instead of yielding a substitute, so the
        // fallback unit is kept; only a single-unit result replaces it.
        ucnv_setToUCallBack(cnv, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &s);
        int32_t n = ucnv_toUChars(cnv, out, 4, &in, 1, &s);
        if (U_SUCCESS(s) && n == 1) unit = out[0];
      }
      to_unicode[b] = unit;
      from_unicode.emplace(unit, static_cast<unsigned char>(b));
    }
    if (cnv) ucnv_close(cnv);
    for (int b = 0; b < 256; ++b) {
      upper[b] = lower[b] = static_cast<unsigned char>(b);
      // A mapping above U+FFFF, or to a character the code page lacks, leaves the byte unchanged
      // in that table.
      auto map = [&](UChar32 mapped, std::array<unsigned char, 256>& table) {
        if (mapped > 0xFFFF) return;
        auto it = from_unicode.find(static_cast<char16_t>(mapped));
        if (it != from_unicode.end()) table[b] = it->second;
      };
      map(u_toupper(to_unicode[b]), upper);
      map(u_tolower(to_unicode[b]), lower);
    }
  }
};

// A function-local static, built on first call; the language makes that initialization happen once
// even with several threads.
const CodePageTables& Tables() {
  static const CodePageTables tables;
  return tables;
}

// Code points above U+FFFF never fit and become the replacement. The flag is only ever cleared
// here, so it accumulates over a whole conversion.
char FromUnicode(const CodePageTables& t, UChar32 c, bool* lossless) {
  if (c <= 0xFFFF) {
    auto it = t.from_unicode.find(static_cast<char16_t>(c));
    if (it != t.from_unicode.end()) return static_cast<char>(it->second);
  }
  if (lossless) *lossless = false;
  return kReplacementChar;
}

}  // namespace

std::u16string AnsiToUtf16(std::string_view ansi) {
  const auto& t = Tables();
  std::u16string out;
  out.reserve(ansi.size());
  for (unsigned char c : ansi) out.push_back(t.to_unicode[c]);
  return out;
}

// The length of the leading run of ASCII characters of `text`, the same in
// the code page and in UTF-8.
size_t AsciiPrefix(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

std::string AnsiToUtf8(std::string_view ansi) {
  const size_t ascii = AsciiPrefix(ansi);
  // Pure ASCII is returned as a copy without touching the tables.
  if (ascii == ansi.size()) return std::string(ansi);
  const auto& t = Tables();
  std::string out;
  out.reserve(ansi.size() + 8);
  out.append(ansi.substr(0, ascii));
  for (unsigned char c : ansi.substr(ascii)) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    char buf[U8_MAX_LENGTH];
    int32_t len = 0;
    // A byte of 0x80 or above becomes two or three UTF-8 bytes, which fits in U8_MAX_LENGTH.
    U8_APPEND_UNSAFE(buf, len, t.to_unicode[c]);
    out.append(buf, static_cast<size_t>(len));
  }
  return out;
}

std::string Utf16ToAnsi(std::u16string_view text, bool* lossless) {
  const auto& t = Tables();
  if (lossless) *lossless = true;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    UChar32 c;
    // U16_NEXT joins a surrogate pair into one code point above U+FFFF, which FromUnicode
    // replaces; a lone surrogate has no byte either and is replaced too.
    U16_NEXT(text.data(), i, text.size(), c);
    out.push_back(FromUnicode(t, c, lossless));
  }
  return out;
}

std::string Utf8ToAnsi(std::string_view utf8, bool* lossless) {
  if (lossless) *lossless = true;
  const size_t ascii = AsciiPrefix(utf8);
  if (ascii == utf8.size()) return std::string(utf8);
  const auto& t = Tables();
  std::string out;
  out.reserve(utf8.size());
  out.append(utf8.substr(0, ascii));
  const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
  const auto length = static_cast<int32_t>(utf8.size());
  for (auto i = static_cast<int32_t>(ascii); i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT returns a negative value for a malformed sequence and moves past it, so each bad
    // sequence gives one replacement character.
    if (c < 0) {  // malformed UTF-8
      if (lossless) *lossless = false;
      out.push_back(kReplacementChar);
    } else {
      out.push_back(FromUnicode(t, c, lossless));
    }
  }
  return out;
}

unsigned char AnsiUpperChar(unsigned char c) { return Tables().upper[c]; }

unsigned char AnsiLowerChar(unsigned char c) { return Tables().lower[c]; }

std::string AnsiUpper(std::string_view text) {
  const auto& t = Tables();
  std::string out(text);
  // The mapping is byte for byte, so the result always has the input's length.
  for (char& c : out) c = static_cast<char>(t.upper[static_cast<unsigned char>(c)]);
  return out;
}

std::string AnsiLower(std::string_view text) {
  const auto& t = Tables();
  std::string out(text);
  for (char& c : out) c = static_cast<char>(t.lower[static_cast<unsigned char>(c)]);
  return out;
}

int AnsiCompareNoCase(std::string_view a, std::string_view b) {
  const auto& t = Tables();
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = t.upper[static_cast<unsigned char>(a[i])];
    int cb = t.upper[static_cast<unsigned char>(b[i])];
    // This is the difference of the upper-cased byte values, so order follows byte values; for
    // example, "ab" against "AC" compares 'B' with 'C' and gives -1.
    if (ca != cb) return ca - cb;
  }
  // When the common prefix is equal, the shorter text sorts first and equal lengths give 0.
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

}  // namespace orn::platform
