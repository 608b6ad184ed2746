// The start page ("Module 0"), the application's main window: a silver panel
// filling the client area with the "Push Backup" button on it, three labels
// the panel covers, and the menu bar File (Push Back-up, Quit), Graph,
// Export, Setup, Help, About, whose entries do nothing. The button pushes
// the daily backup of the table "setuplocations" through the data module's
// database ORNDB and reports the result in a message box. Children carry
// their names as object names ("PanelStart", "btnPushBackup", "Filoe1",
// ...). GUI thread.
#pragma once

#include <QMainWindow>

#include "app/data_module.h"
#include "app/message_boxes.h"

class QPushButton;

namespace orn::app {

class TfrmStart : public QMainWindow {
 public:
  // The size of the client area below the menu bar.
  static constexpr int kClientWidth = 984;
  static constexpr int kClientHeight = 644;

  // `data_module` and `boxes` must outlive the window.
  TfrmStart(TDataModule1& data_module, TMessageBoxes& boxes);

  // Shows the window centred on its screen.
  void ShowCentred();

  // The click handler of the "Push Backup" button: connects ORNDB when it
  // is not connected, backs the table "setuplocations" up into
  // "c:\orntest\backup\<date without "/">.bkp" described as
  // "Daily Backup for <date>" at compression level 6, and shows "Backup was
  // successful" or "Backup failed". An error on the way (typically the
  // database failing to connect) goes to the default error display instead,
  // and the page stays usable.
  void btnPushBackupClick();

  QPushButton& btnPushBackup() const { return *push_backup_; }

 private:
  void BuildClientArea();
  void BuildMenu();

  TDataModule1& data_module_;
  TMessageBoxes& boxes_;
  QPushButton* push_backup_ = nullptr;
};

}  // namespace orn::app
