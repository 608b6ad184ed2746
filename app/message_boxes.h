// The message boxes the application shows: the simple message dialog (a
// text and an OK button) and the error box (a caption, a stop icon, a text
// and an OK button). They sit behind an interface so that tests and the
// run without a display can read what would be shown instead of a person
// closing a dialog. Every box is modal: Show... returns once it is closed.
// GUI thread.
#pragma once

#include <memory>
#include <string_view>

namespace orn::app {

class TMessageBoxes {
 public:
  virtual ~TMessageBoxes() = default;

  // The simple message dialog: `text` with one OK button, centred on the
  // screen, captioned with the application's title.
  virtual void ShowMessage(std::u16string_view text) = 0;

  // An error box captioned `caption`, with a stop icon, `text` and an OK
  // button.
  virtual void ShowError(std::u16string_view caption, std::u16string_view text) = 0;
};

// Dialogs on the screen (needs the application object).
std::unique_ptr<TMessageBoxes> MakeScreenMessageBoxes();

// Each box printed to standard output instead, as one block:
//   [<caption>] <text>
// where the caption of the simple message dialog is the application's
// title. Used when there is no one to close a dialog.
std::unique_ptr<TMessageBoxes> MakeConsoleMessageBoxes();

}  // namespace orn::app
