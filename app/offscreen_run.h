// The run without a display: the start page is rendered off-screen into a
// PNG file, then the button's backup is pushed with the database's log
// lines printed to standard output, followed by the result message (the
// message boxes print there too). GUI thread, inside the application object.
#pragma once

#include <QString>

#include "app/data_module.h"
#include "app/start_page.h"

namespace orn::app {

// Renders `page` into `screenshot_path`, pushes the backup and answers the
// process's exit code: 0, or 1 when the picture cannot be written.
int RunOffscreen(TfrmStart& page, TDataModule1& data_module, const QString& screenshot_path);

}  // namespace orn::app
