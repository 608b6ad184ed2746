// orn2009: the application. Start-up runs in a fixed order: the component
// layer (engine component and default session), the application object
// titled "ORN 2009", the data module (whose loading connects the database
// and opens its table), then the start page, which runs until it is closed
// (exit code 0). An error while the data module loads ends the program
// with the "Application Error" box and exit code 1, before any window.
//
//   orn2009                        the application on the display
//   orn2009 --offscreen FILE.png   no display: renders the start page into
//                                  FILE.png and pushes one backup (run with
//                                  QT_QPA_PLATFORM=offscreen)
//
// With ORN_MESSAGE_BOXES=console in the environment every message box is
// printed to standard output instead of shown.
#include <QApplication>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string_view>

#include "app/application.h"
#include "app/data_module.h"
#include "app/message_boxes.h"
#include "app/offscreen_run.h"
#include "app/start_page.h"
#include "components/component_layer.h"

namespace {

bool ConsoleBoxesAsked() {
  const char* mode = std::getenv("ORN_MESSAGE_BOXES");
  return mode != nullptr && std::string_view(mode) == "console";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orn::app;
  orn::components::TComponentLayerScope component_layer;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromUtf16(kApplicationTitle));

  const QStringList arguments = QApplication::arguments().mid(1);
  const bool offscreen = arguments.size() == 2 && arguments[0] == "--offscreen";
  if (!arguments.isEmpty() && !offscreen) {
    std::fprintf(stderr, "usage: orn2009 [--offscreen SCREENSHOT.png]\n");
    return 2;
  }
  const std::unique_ptr<TMessageBoxes> boxes =
      offscreen || ConsoleBoxesAsked() ? MakeConsoleMessageBoxes() : MakeScreenMessageBoxes();

  std::unique_ptr<TDataModule1> data_module;
  try {
    data_module = CreateDataModule1();
  } catch (const std::exception& e) {
    ShowApplicationError(*boxes, e);
    return kStartupFailedExitCode;
  }

  TfrmStart start_page(*data_module, *boxes);
  if (offscreen) return RunOffscreen(start_page, *data_module, arguments[1]);
  start_page.ShowCentred();
  return QApplication::exec();
}
