// The start page's icon: a database drum with a downward arrow into a
// tray, drawn in code at 32 x 32 pixels. GUI thread (needs the application
// object).
#pragma once

#include <QIcon>

namespace orn::app {

QIcon StartPageIcon();

}  // namespace orn::app
