/*
 * Turns a caught exception into the text of an error box. The framework's own exceptions give
 * their message and class name directly. Any other std::exception gives its what() text and its
 * demangled C++ type name. ShowException shows the message alone under the application title and
 * stays silent for an abort, while ShowApplicationError puts class, module and message into one
 * box.
 */
#include "app/application.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "framework/exception.h"
#include "platform/codepage.h"

namespace orn::app {
namespace {

std::u16string FromUtf8(std::string_view text) { return platform::AnsiToUtf16(platform::Utf8ToAnsi(text)); }

// The message of `e` as the user sees it.
std::u16string MessageOf(const std::exception& e) {
  // Framework exceptions already carry their message as UTF-16, so only other exceptions go
  // through what() and the code page conversion.
  if (const auto* framework_error = dynamic_cast<const framework::Exception*>(&e)) {
    return framework_error->Message();
  }
  return FromUtf8(e.what());
}

std::u16string WithFullStop(std::u16string text) {
  // An empty message stays empty rather than becoming a lone full stop; "Disk full" becomes "Disk
  // full.".
  if (!text.empty() && text.back() != u'.') text += u'.';
  return text;
}

}  // namespace

std::u16string ExceptionClassName(const std::exception& e) {
  if (const auto* framework_error = dynamic_cast<const framework::Exception*>(&e)) {
    return std::u16string(framework_error->ClassName());
  }
  int status = 0;
  // __cxa_demangle allocates the name with malloc, hence free as the deleter; on failure status is
  // nonzero and the raw typeid name is shown instead.
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(typeid(e).name(), nullptr, nullptr, &status), &std::free);
  return FromUtf8(status == 0 && name ? name.get() : typeid(e).name());
}

void ShowException(TMessageBoxes& boxes, const std::exception& e) {
  if (dynamic_cast<const framework::EAbort*>(&e) != nullptr) return;
  boxes.ShowError(kApplicationTitle, WithFullStop(MessageOf(e)));
}

void ShowApplicationError(TMessageBoxes& boxes, const std::exception& e) {
  std::u16string text = u"Exception ";
  text += ExceptionClassName(e);
  text += u" in module ";
  text += kModuleName;
  text += u".\n";
  text += WithFullStop(MessageOf(e));
  boxes.ShowError(u"Application Error", text);
}

}  // namespace orn::app
