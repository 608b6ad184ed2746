// How the engine compares and cuts names (tables, files, databases):
// without regard to case in the system code page, ignoring leading and
// trailing blanks, and cut to the capacity of a short string. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/codepage.h"

namespace orn::engine {

// `text` without leading and trailing blanks and control characters.
inline std::string_view Trim(std::string_view text) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// <0, 0 or >0: the trimmed names compared without regard to case.
inline int CompareNames(std::string_view a, std::string_view b) {
  return platform::AnsiCompareNoCase(Trim(a), Trim(b));
}

// Whether `a` and `b` are equal without regard to case (not trimmed).
inline bool SameText(std::string_view a, std::string_view b) { return platform::AnsiCompareNoCase(a, b) == 0; }

// Whether `s` ends with `suffix` without regard to case.
inline bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

// `text` cut to the 255 characters a short string holds.
inline std::string ShortString(std::string_view text) { return std::string(text.substr(0, 255)); }

}  // namespace orn::engine
