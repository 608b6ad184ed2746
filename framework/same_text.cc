/*
 * Compares names without regard to case in the system code page, and falls back to an exact
 * comparison when either name loses characters in conversion.
 */
#include "framework/same_text.h"

#include <string>

#include "platform/codepage.h"

namespace orn::framework {

bool SameText(std::u16string_view a, std::u16string_view b) {
  bool a_lossless = true;
  bool b_lossless = true;
  const std::string ansi_a = platform::Utf16ToAnsi(a, &a_lossless);
  const std::string ansi_b = platform::Utf16ToAnsi(b, &b_lossless);
  if (!a_lossless || !b_lossless) return a == b;
  return platform::AnsiCompareNoCase(ansi_a, ansi_b) == 0;
}

}  // namespace orn::framework
