/*
 * Drives the start page with no person at the display. It renders the page, saves it as a PNG, and
 * then clicks the button in code, so the same handler runs as on screen.
 */
#include "app/offscreen_run.h"

#include <QApplication>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>

#include "components/kaldor_database.h"

namespace orn::app {

int RunOffscreen(TfrmStart& page, TDataModule1& data_module, const QString& screenshot_path) {
  page.ShowCentred();
  // Lets pending layout and paint events run, so the grab shows the laid-out window.
  QApplication::processEvents();
  if (!page.grab().save(screenshot_path, "PNG")) {
    std::printf("Cannot write the screenshot %s\n", screenshot_path.toUtf8().constData());
    return 1;
  }
  std::printf("Start page rendered off-screen to %s\n", screenshot_path.toUtf8().constData());

  components::TKALDORDatabase& database = data_module.ORNDB();
  database.SetOnBackupLog([](components::TKALDORDatabase*, const std::u16string& line) {
    std::printf("  %s\n", QString::fromStdU16String(line).toUtf8().constData());
  });
  std::printf("Push Backup:\n");
  std::fflush(stdout);
  // click() runs the handler synchronously, including its result message, which prints here
  // through the console boxes.
  page.btnPushBackup().click();
  // Clears the handler again so the database no longer calls the printing lambda after this run.
  database.SetOnBackupLog({});
  return 0;
}

}  // namespace orn::app
