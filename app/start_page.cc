/*
 * Builds the start page's widget tree in code and wires its only active control, the Push Backup
 * button, to the backup handler. The constructor builds the client area, then the menu, then sizes
 * the window to the fixed client area plus the menu bar's height. The handler takes the database
 * from the data module and computes the dated backup names. It reports through the injected
 * message boxes, so it behaves the same on screen and off screen.
 */
#include "app/start_page.h"

#include <QFont>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <exception>

#include "app/application.h"
#include "app/backup_names.h"
#include "app/start_page_icon.h"
#include "framework/string_list.h"
#include "platform/clock.h"

namespace orn::app {
namespace {

QFont PixelFont(const char* family, int pixels, bool bold = false) {
  QFont font(family);
  // Pixel sizes keep the text in step with the fixed pixel geometry of the labels and the button.
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

// A label of the form itself at `geometry`, in black.
void AddLabel(QWidget& parent, const char* name, const char* text, QRect geometry, const QFont& font) {
  // The parent owns the label and deletes it, so no pointer is kept.
  auto* label = new QLabel(QString::fromUtf8(text), &parent);
  label->setObjectName(name);
  label->setGeometry(geometry);
  label->setFont(font);
  // The palette is copied, changed and set back, so only this label's text colour changes.
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, Qt::black);
  label->setPalette(palette);
}

}  // namespace

TfrmStart::TfrmStart(TDataModule1& data_module, TMessageBoxes& boxes) : data_module_(data_module), boxes_(boxes) {
  setObjectName("frmStart");
  setWindowTitle("ORN - Module 0 - Start Page");
  setWindowIcon(StartPageIcon());
  setFont(PixelFont("Tahoma", 11));
  BuildClientArea();
  BuildMenu();
  ensurePolished();  // the menu bar's height depends on its style and font
  // For example, a menu bar 22 pixels high gives a window of 984 x 666, leaving exactly 984 x 644
  // for the client area.
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
}

void TfrmStart::BuildClientArea() {
  auto* client = new QWidget(this);
  client->setBackgroundRole(QPalette::Button);
  client->setAutoFillBackground(true);
  setCentralWidget(client);

  // The labels belong to the form and lie under the panel, which is made
  // after them and therefore covers them.
  AddLabel(*client, "Label14", "Start Date:", QRect(3, 8, 75, 18), PixelFont("Arial", 15, true));
  AddLabel(*client, "Label6", "Last Successful Back-up", QRect(32, 37, 145, 16), PixelFont("Arial", 13));
  AddLabel(*client, "Label7", "Date:", QRect(12, 60, 31, 16), PixelFont("Arial", 13));

  auto* panel = new QFrame(client);
  panel->setObjectName("PanelStart");
  panel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  QPalette palette = panel->palette();
  palette.setColor(QPalette::Window, QColor(0xC0, 0xC0, 0xC0));
  panel->setPalette(palette);
  // Without this role the panel would fill with the client's Button colour instead of the silver
  // set above.
  panel->setBackgroundRole(QPalette::Window);  // not the form's button face
  panel->setAutoFillBackground(true);
  // A grid with no margins and one cell stretches the panel over the whole client area, on top of
  // the labels made earlier.
  auto* layout = new QGridLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(panel);

  push_backup_ = new QPushButton("Push Backup", panel);
  push_backup_->setObjectName("btnPushBackup");
  // Fixed geometry inside the panel, so the button does not move when the window is resized.
  push_backup_->setGeometry(344, 278, 75, 25);
  // Giving `this` as the context ends the connection when the page is destroyed.
  connect(push_backup_, &QPushButton::clicked, this, [this] { btnPushBackupClick(); });
}

void TfrmStart::BuildMenu() {
  QMenu* file = menuBar()->addMenu("File");
  file->setObjectName("Filoe1");
  file->menuAction()->setObjectName("Filoe1");
  file->addAction("Push Back-up")->setObjectName("PushBackup1");
  file->addAction("Quit")->setObjectName("Quit1");
  for (const char* name : {"Graph", "Export", "Setup", "Help", "About"}) {
    menuBar()->addAction(name)->setObjectName(QString(name) + "1");
  }
}

void TfrmStart::ShowCentred() {
  // Shown first: the frame around the window is known only then.
  show();
  // primaryScreen can be null when there is no screen; the window then stays where the window
  // system put it.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    // Centres the whole frame, title bar included, within the screen's available area, which
    // leaves out task bars.
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

void TfrmStart::btnPushBackupClick() {
  try {
    components::TKALDORDatabase& database = data_module_.ORNDB();
    // Connects the database first; if that fails, the exception goes to the catch below instead of
    // to the backup.
    database.SetConnected(true);
    framework::TStringList tables;
    tables.Add("setuplocations");
    // The backup name carries the backup folder; the database keeps its own.
    const std::u16string file_date = DateText(platform::Today());
    const std::u16string description_date = DateText(platform::Today());
    // 6 is the compression level. A false result is reported as "Backup failed", while anything
    // thrown goes to ShowException.
    const bool done = database.Backup(BackupName(file_date), BackupDescription(description_date), 6, tables);
    boxes_.ShowMessage(done ? u"Backup was successful" : u"Backup failed");
  } catch (const std::exception& e) {
    ShowException(boxes_, e);
  }
}

}  // namespace orn::app
