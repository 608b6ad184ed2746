// The start page over a demo database: what start-up leaves behind before
// the window exists, the window's make-up, the Push Backup command with its
// successes and failures, and the menu entries that do nothing.
#include "app/start_page.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QAction>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/backup_names.h"
#include "app/data_module.h"
#include "components/component_layer.h"
#include "engine/database/data_directory.h"
#include "platform/clock.h"
#include "tests/app/app_test_support.h"

namespace orn::app::test {
namespace {

// Each test starts on a freshly prepared demo database with a new data module. The page is built
// only on first use, so tests can see what start-up alone does.
class StartPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object must exist before any widget or data module is made.
    Application();
    FreshDemoDatabase();
    // Made after the database is reset, so it opens the fresh copy.
    data_module_ = CreateDataModule1();
  }

  TfrmStart& Page() {
    // The page reports through boxes_, so every box it shows ends up in boxes_.shown instead of on
    // screen.
    if (!page_) page_ = std::make_unique<TfrmStart>(*data_module_, boxes_);
    return *page_;
  }

  void Click() { QTest::mouseClick(&Page().btnPushBackup(), Qt::LeftButton); }

  // The backup file names today's date may give (the click may run across
  // midnight).
  static std::vector<std::string> TodaysBackupFiles(double before, double after) {
    std::vector<std::string> names;
    for (double day : {before, after}) {
      const std::u16string name = BackupName(DateText(day));
      // Keeps what follows the last backslash: "c:\\orntest\\backup\\1072009.bkp" gives
      // "1072009.bkp". With no backslash, rfind gives npos, npos + 1 wraps to 0, and the whole
      // name is kept.
      names.push_back(Utf8(name.substr(name.rfind(u'\\') + 1)));
    }
    return names;
  }

  components::TKALDORDatabase& ORNDB() const { return data_module_->ORNDB(); }

  // Members are destroyed in reverse order, so page_ goes before data_module_, and both go before
  // the component layer scope.
  components::TComponentLayerScope layer_;
  TRecordingBoxes boxes_;
  std::unique_ptr<TDataModule1> data_module_;
  std::unique_ptr<TfrmStart> page_;
};

TEST_F(StartPageTest, StartUpConnectsTheDatabaseAndOpensTheTableBeforeAnyWindow) {
  // Empty because Page() has not been called yet.
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
  EXPECT_TRUE(ORNDB().Connected());
  // The database keeps the Windows-style path of the demo data folder, not the native one.
  EXPECT_EQ(Utf8(ORNDB().Directory()), "C:\\ORNTest\\Data");
  EXPECT_TRUE(data_module_->SetupLocations().Active());
  EXPECT_EQ(data_module_->SetupLocations().RecordCount(), tools::DemoLocationCount());
  EXPECT_TRUE(boxes_.shown.empty());
}

TEST_F(StartPageTest, TheWindowShowsOnlyTheButtonOnASilverPanelUnderItsMenu) {
  TfrmStart& page = Page();
  page.ShowCentred();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  EXPECT_EQ(page.windowTitle(), "ORN - Module 0 - Start Page");
  EXPECT_FALSE(page.windowIcon().isNull());
  EXPECT_EQ(page.font().family(), "Tahoma");
  EXPECT_EQ(page.font().pixelSize(), 11);
  EXPECT_EQ(page.centralWidget()->size(), QSize(984, 644));
  const QPoint offset = page.frameGeometry().center() - page.screen()->availableGeometry().center();
  // Centred, give or take the frame's width: the window is wider than the
  // off-screen platform's screen, which nudges it.
  EXPECT_LE(offset.manhattanLength(), 2);

  auto* panel = page.findChild<QFrame*>("PanelStart");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->geometry(), QRect(0, 0, 984, 644));
  // What shows is the silver panel, the labels under it hidden.
  const QImage client = page.centralWidget()->grab().toImage();
  // Two points far apart on the client area both show the panel's silver.
  EXPECT_EQ(client.pixelColor(20, 20), QColor(192, 192, 192));
  EXPECT_EQ(client.pixelColor(900, 600), QColor(192, 192, 192));
  QPushButton& button = page.btnPushBackup();
  EXPECT_EQ(button.parentWidget(), panel);
  EXPECT_EQ(button.text(), "Push Backup");
  EXPECT_EQ(button.geometry(), QRect(344, 278, 75, 25));

  // The labels are there but the panel covers them.
  for (const char* name : {"Label14", "Label6", "Label7"}) {
    SCOPED_TRACE(name);
    auto* label = page.findChild<QLabel*>(name);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->parentWidget(), page.centralWidget());
    // childAt returns the topmost widget at the label's centre. Getting the panel back shows that
    // the panel lies over the label.
    EXPECT_EQ(page.centralWidget()->childAt(label->geometry().center()), panel);
  }

  QStringList captions;
  for (QAction* action : page.menuBar()->actions()) captions << action->text();
  EXPECT_EQ(captions, QStringList({"File", "Graph", "Export", "Setup", "Help", "About"}));
  QStringList file_items;
  for (QAction* action : page.menuBar()->actions().front()->menu()->actions()) file_items << action->text();
  EXPECT_EQ(file_items, QStringList({"Push Back-up", "Quit"}));
}

TEST_F(StartPageTest, PushBackupWritesTheDailyBackupOfTheTable) {
  // The calls to Today before and after the click bound the date the backup used.
  const double before = platform::Today();
  Click();
  const double after = platform::Today();
  ASSERT_EQ(boxes_.shown, std::vector<std::string>{"ORN 2009|Backup was successful"});

  const std::vector<std::string> files = FilesIn(DemoBackupFolder());
  ASSERT_EQ(files.size(), 1u);
  const std::vector<std::string> expected = TodaysBackupFiles(before, after);
  // Either name is accepted because the date may change between before and after.
  EXPECT_TRUE(files[0] == expected[0] || files[0] == expected[1]) << files[0];

  std::string description;
  double date = 0;
  std::vector<std::string> tables;
  // Asks the database handle about the written file by its Windows-style path.
  ASSERT_TRUE(ORNDB().Handle()->BackupInfo("c:\\orntest\\backup\\" + files[0], &description, &date, &tables));
  EXPECT_TRUE(description == "Daily Backup for " + Utf8(DateText(before)) ||
              description == "Daily Backup for " + Utf8(DateText(after)))
      << description;
  EXPECT_EQ(tables, std::vector<std::string>{"setuplocations"});
  // The table is still open after the backup.
  EXPECT_TRUE(data_module_->SetupLocations().Active());
}

TEST_F(StartPageTest, ADisconnectedDatabaseIsConnectedBeforeTheBackup) {
  // Disconnecting also closes the table, as the next line checks.
  ORNDB().SetConnected(false);
  EXPECT_FALSE(data_module_->SetupLocations().Active());
  Click();
  EXPECT_TRUE(ORNDB().Connected());
  EXPECT_EQ(boxes_.shown, std::vector<std::string>{"ORN 2009|Backup was successful"});
  EXPECT_EQ(FilesIn(DemoBackupFolder()).size(), 1u);
}

TEST_F(StartPageTest, ADatabaseThatCannotConnectGoesToTheErrorBoxAndTheNextClickTriesAgain) {
  ORNDB().SetConnected(false);
  // An invalid session name makes the connection attempt fail.
  ORNDB().SetSessionName(u"Nowhere");
  Click();
  EXPECT_EQ(boxes_.shown, std::vector<std::string>{"ORN 2009|Session name 'Nowhere' is not valid."});
  EXPECT_TRUE(FilesIn(DemoBackupFolder()).empty());

  // With a valid name again, the second click must connect and back up, so a failed attempt leaves
  // nothing behind that blocks a retry.
  ORNDB().SetSessionName(u"Default");
  Click();
  EXPECT_EQ(boxes_.shown.back(), "ORN 2009|Backup was successful");
}

// Ways the backup folder can fail the backup; each is undone afterwards.
struct TFolderFault {
  const char* What;
  std::function<bool()> Apply;  // false: the fault cannot be made here
  std::function<void()> Undo;
};

TEST_F(StartPageTest, ABackupFolderThatFailsGivesBackupFailedAndLeavesNoFile) {
  struct rlimit unlimited {};
  // Saves the current file-size limit so that Undo for the "full" fault can put it back.
  getrlimit(RLIMIT_FSIZE, &unlimited);
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which kills the process by default. While it is
  // ignored, the write fails with EFBIG instead.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  const TFolderFault faults[] = {
      {"missing", [] { return fs::remove(DemoBackupFolder()); }, [] { fs::create_directory(DemoBackupFolder()); }},
      {"read-only",
       [] {
         fs::permissions(DemoBackupFolder(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
         return geteuid() != 0;  // root writes anyway
       },
       [] { fs::permissions(DemoBackupFolder(), fs::perms::owner_write, fs::perm_options::add); }},
      {"full",
       [] {
         // Files may not grow beyond 2 KiB: the disk is full for the backup.
         struct rlimit small {};
         getrlimit(RLIMIT_FSIZE, &small);
         // Only the soft limit is lowered. The hard limit stays, so Undo may raise the soft limit
         // again without privileges.
         small.rlim_cur = 2048;
         return setrlimit(RLIMIT_FSIZE, &small) == 0;
       },
       [&] { setrlimit(RLIMIT_FSIZE, &unlimited); }},
  };
  // Puts the old SIGXFSZ handler back when the test ends, also when an assertion returns early.
  const struct TRestoreSignal {
    decltype(old_handler) handler;
    ~TRestoreSignal() { std::signal(SIGXFSZ, handler); }
  } restore_signal{old_handler};
  for (const TFolderFault& fault : faults) {
    SCOPED_TRACE(fault.What);
    boxes_.shown.clear();
    const bool applied = fault.Apply();
    if (applied) Click();
    // Undo runs before any expectation is checked, so a failing check never leaves the folder
    // broken for the next fault or test.
    fault.Undo();
    if (!applied) continue;
    EXPECT_EQ(boxes_.shown, std::vector<std::string>{"ORN 2009|Backup failed"});
    // A failed backup must not leave a partial file behind.
    EXPECT_TRUE(FilesIn(DemoBackupFolder()).empty());
    // The page keeps working once the folder is fine again.
    Click();
    EXPECT_EQ(boxes_.shown.back(), "ORN 2009|Backup was successful");
    // Clears the successful backup so that the next fault starts with an empty folder.
    for (const std::string& file : FilesIn(DemoBackupFolder())) fs::remove(DemoBackupFolder() / file);
  }
}

TEST_F(StartPageTest, MenuEntriesDoNothing) {
  TfrmStart& page = Page();
  page.ShowCentred();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  // Unlike the button, the menu's PushBackup1 entry must not back up.
  for (const char* name : {"PushBackup1", "Quit1", "Graph1", "Export1", "Setup1", "Help1", "About1"}) {
    SCOPED_TRACE(name);
    auto* action = page.findChild<QAction*>(name);
    ASSERT_NE(action, nullptr);
    action->trigger();
    // Lets any queued reaction to the trigger run before the checks.
    QApplication::processEvents();
  }
  EXPECT_TRUE(page.isVisible());
  EXPECT_TRUE(boxes_.shown.empty());
  EXPECT_TRUE(FilesIn(DemoBackupFolder()).empty());
}

TEST_F(StartPageTest, ClosingTheStartPageEndsTheMessageLoopWithExitCodeZero) {
  TfrmStart& page = Page();
  page.ShowCentred();
  // The zero-delay timer fires only once exec's loop is running, so the close happens inside the
  // loop.
  QTimer::singleShot(0, &page, [&page] { page.close(); });
  QTimer stuck;  // ends a loop the close did not end, with another code
  stuck.setSingleShot(true);
  // Ends a loop that did not quit with code 99, so a hang fails the check below instead of
  // blocking the run.
  QObject::connect(&stuck, &QTimer::timeout, [] { QApplication::exit(99); });
  stuck.start(10'000);
  // Returns 0 only when closing the page quit the application.
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(page.isVisible());
}

}  // namespace
}  // namespace orn::app::test
