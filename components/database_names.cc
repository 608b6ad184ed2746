/*
 * Normalizes and compares database names: slashes become backslashes, names are trimmed, and a
 * name containing a colon or backslash compares as a path.
 */
#include "components/database_names.h"

#include <algorithm>

#include "components/engine_text.h"
#include "platform/codepage.h"

namespace orn::components {

std::u16string ConvertSlashes(std::u16string_view text) {
  std::u16string converted(text);
  std::replace(converted.begin(), converted.end(), u'/', u'\\');
  return converted;
}

// Trims every UTF-16 unit below 33, meaning spaces and control characters, from both ends.
std::u16string_view TrimText(std::u16string_view text) {
  while (!text.empty() && text.front() < 33) text.remove_prefix(1);
  while (!text.empty() && text.back() < 33) text.remove_suffix(1);
  return text;
}

std::u16string_view StripBackslashes(std::u16string_view text) {
  text = TrimText(text);
  while (!text.empty() && text.front() == u'\\') text.remove_prefix(1);
  while (!text.empty() && text.back() == u'\\') text.remove_suffix(1);
  return text;
}

bool IsPathName(std::u16string_view name) { return name.find_first_of(u":\\") != std::u16string_view::npos; }

bool IsMemoryName(std::u16string_view name) {
  return platform::AnsiCompareNoCase(EngineText(StripBackslashes(name)), "Memory") == 0;
}

// Paths compare case-insensitively after EngineText, so C:\Data matches c:\data. Other names, and
// Memory written as a path, must match exactly.
bool SameDatabaseName(std::u16string_view looked_for, std::u16string_view name) {
  if (IsPathName(looked_for) && !IsMemoryName(looked_for)) {
    return platform::AnsiCompareNoCase(EngineText(looked_for), EngineText(name)) == 0;
  }
  return looked_for == name;
}

}  // namespace orn::components
