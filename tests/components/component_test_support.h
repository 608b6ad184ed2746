// Helpers shared by the component tests: the message an action raises, and
// component texts in a form gtest prints.
#pragma once

#include <functional>
#include <string>

#include "framework/exception.h"
#include "platform/codepage.h"

namespace orn::components::test {

// The message of the EDatabaseError (engine errors included) that `action`
// raises, or "(none)".
inline std::string ErrorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const framework::EDatabaseError& e) {
    return e.what();
  }
  return "(none)";
}

// A component text in UTF-8, through the system code page.
inline std::string Utf8(const std::u16string& text) { return platform::AnsiToUtf8(platform::Utf16ToAnsi(text)); }

}  // namespace orn::components::test
