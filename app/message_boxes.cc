/*
 * Two implementations of the message box interface. One opens a modal Qt dialog and returns when
 * it is closed. The other prints caption and text as one line on standard output. The factories
 * hand them out as owning pointers, so main picks one at start-up and passes only the interface
 * on.
 */
#include "app/message_boxes.h"

#include <QMessageBox>
#include <QString>
#include <cstdio>

#include "app/application.h"

namespace orn::app {
namespace {

QString ToQString(std::u16string_view text) {
  // The explicit size is passed because a u16string_view need not end in a zero.
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

class TScreenMessageBoxes final : public TMessageBoxes {
 public:
  void ShowMessage(std::u16string_view text) override {
    QMessageBox box(QMessageBox::NoIcon, ToQString(kApplicationTitle), ToQString(text), QMessageBox::Ok);
    box.exec();
  }

  void ShowError(std::u16string_view caption, std::u16string_view text) override {
    QMessageBox box(QMessageBox::Critical, ToQString(caption), ToQString(text), QMessageBox::Ok);
    box.exec();
  }
};

class TConsoleMessageBoxes final : public TMessageBoxes {
 public:
  void ShowMessage(std::u16string_view text) override { Print(kApplicationTitle, text); }
  void ShowError(std::u16string_view caption, std::u16string_view text) override { Print(caption, text); }

 private:
  static void Print(std::u16string_view caption, std::u16string_view text) {
    // Both strings are converted to UTF-8 before printf, which takes narrow text.
    std::printf("[%s] %s\n", ToQString(caption).toUtf8().constData(), ToQString(text).toUtf8().constData());
    // Flushed at once so each box appears in order with the other output, even when standard
    // output is a pipe.
    std::fflush(stdout);
  }
};

}  // namespace

std::unique_ptr<TMessageBoxes> MakeScreenMessageBoxes() { return std::make_unique<TScreenMessageBoxes>(); }

std::unique_ptr<TMessageBoxes> MakeConsoleMessageBoxes() { return std::make_unique<TConsoleMessageBoxes>(); }

}  // namespace orn::app
