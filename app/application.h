// What the application as a whole defines: its title and how errors reach
// the user. An error that escapes an event handler is shown by the default
// error display and the program goes on; an error that escapes the start-up
// sequence is shown by the last-resort display, after which the process
// ends with exit code 1. GUI thread.
#pragma once

#include <exception>
#include <string>

#include "app/message_boxes.h"

namespace orn::app {

// The application's title: the caption of its message and error boxes.
inline constexpr char16_t kApplicationTitle[] = u"ORN 2009";

// The module name the last-resort display gives.
inline constexpr char16_t kModuleName[] = u"orn2009";

// The exit code after an error escaped the start-up sequence.
inline constexpr int kStartupFailedExitCode = 1;

// The name of the class of `e`: ClassName for the framework's exceptions,
// the C++ type name otherwise.
std::u16string ExceptionClassName(const std::exception& e);

// The default error display: an error box captioned with the application's
// title whose text is the message of `e`, with a full stop appended when it
// does not end in one already. A silent abort (framework::EAbort) shows
// nothing.
void ShowException(TMessageBoxes& boxes, const std::exception& e);

// The last-resort display: the error box "Application Error" naming the
// class of `e` and carrying its message.
void ShowApplicationError(TMessageBoxes& boxes, const std::exception& e);

}  // namespace orn::app
