// orn2009-write-icon: writes the application's icon (the start page's, 32 x
// 32 pixels) as a PNG file, for the desktop's menus. A build step; needs no
// display.
//
//   orn2009-write-icon FILE.png
#include <QGuiApplication>
#include <cstdio>

#include "app/start_page_icon.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: orn2009-write-icon FILE.png\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  if (!orn::app::StartPageIcon().pixmap(32, 32).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "orn2009-write-icon: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
