/*
 * Converts text between the components' UTF-16 and the engine's forms. EngineText goes through the
 * platform code-page conversion and cuts the result to 255 bytes. ShortText converts that back, so
 * a stored property equals what the engine will keep. Utf8Of and Utf16Of use ICU and substitute
 * U+FFFD.
 */
#include "components/engine_text.h"

#include <unicode/ustring.h>

#include "engine/database/data_engine.h"
#include "platform/codepage.h"

namespace orn::components {

std::string EngineText(std::u16string_view text) {
  std::string ansi = platform::Utf16ToAnsi(text);
  if (ansi.size() > 255) ansi.resize(255);
  return ansi;
}

std::u16string ShortText(std::u16string_view text) { return platform::AnsiToUtf16(EngineText(text)); }

std::u16string EngineVersionText() { return platform::AnsiToUtf16(engine::kEngineVersion); }

std::string Utf8Of(std::u16string_view text) {
  // Three bytes per UTF-16 unit cover the worst case, since a surrogate pair is two units but only
  // four bytes; the extra byte is room for ICU's terminating zero.
  std::string utf8(3 * text.size() + 1, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(utf8.data(), static_cast<int32_t>(utf8.size()), &length, text.data(),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  utf8.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return utf8;
}

std::u16string Utf16Of(std::string_view utf8) {
  std::u16string text(utf8.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), 0xFFFD, nullptr, &status);
  text.resize(U_SUCCESS(status) ? static_cast<std::size_t>(length) : 0);
  return text;
}

}  // namespace orn::components
