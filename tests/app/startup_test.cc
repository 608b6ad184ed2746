// The real program as a child process, its message boxes printed: a start
// over the demo database without a display, and start-ups that fail while
// the data module loads, which end with the "Application Error" box and
// exit code 1 before any window (a window would keep the child running).
#include <gtest/gtest.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <array>
#include <functional>
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "tests/app/app_test_support.h"

namespace orn::app::test {
namespace {

struct TRun {
  int ExitCode = -1;
  std::string Output;
};

// Runs the program with `arguments` and its boxes printed; a run that does
// not end within a minute is killed and reported with exit code -1.
TRun RunProgram(const QStringList& arguments = {}) {
  Application();
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("ORN_MESSAGE_BOXES", "console");
  program.setProcessEnvironment(environment);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(ORN_APP_BINARY, arguments);
  TRun run;
  if (!program.waitForFinished(60'000)) {
    program.kill();
    program.waitForFinished();
  } else if (program.exitStatus() == QProcess::NormalExit) {
    run.ExitCode = program.exitCode();
  }
  run.Output = program.readAllStandardOutput().toStdString();
  return run;
}

// Replaces the demo table by one of the same name written by an engine with
// another signature.
void WriteForeignTable() {
  for (const char* extension : {".dat", ".idx"})
    fs::remove(DemoDataFolder() / (std::string("SetupLocations") + extension));
  engine::TDataEngine engine;
  engine.SetSignature("ANOTHER_TAG");
  engine.Start("kaldor.lck");
  engine::TDataSession session(engine);
  engine::TDataCursor creator(session.OpenDirectory("Foreign", "C:\\ORNTest\\Data", false));
  creator.SetTableName("SetupLocations");
  creator.Exclusive = true;
  engine::TTableCreateOptions options;
  engine::TFieldDefinition code;
  code.FieldName = "Code";
  code.DataType = engine::kFieldTypeString;
  code.Size = 8;
  std::array<engine::TFieldDefinition, 1> fields{code};
  std::array<engine::TIndexDefinition, engine::kIndexSlotCount> indexes{};
  creator.CreateTable(options, fields, indexes, 0);
}

TEST(StartupTest, WithoutADisplayTheProgramRendersTheStartPageAndPushesOneBackup) {
  FreshDemoDatabase();
  const fs::path screenshot = orn::test::MakeScratchDir("shot") / "start-page.png";
  const TRun run = RunProgram({"--offscreen", QString::fromStdString(screenshot.string())});
  EXPECT_EQ(run.ExitCode, 0) << run.Output;
  EXPECT_NE(run.Output.find("Start page rendered off-screen to " + screenshot.string()), std::string::npos)
      << run.Output;
  EXPECT_NE(run.Output.find("Backup of database C:\\ORNTest\\Data started at "), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("Starting backup of table setuplocations"), std::string::npos) << run.Output;
  EXPECT_NE(run.Output.find("[ORN 2009] Backup was successful\n"), std::string::npos) << run.Output;
  EXPECT_EQ(FilesIn(DemoBackupFolder()).size(), 1u);

  const QImage picture(QString::fromStdString(screenshot.string()));
  EXPECT_EQ(picture.width(), 984);
  EXPECT_GT(picture.height(), 644);  // the client area and the menu bar above it
}

struct TBrokenStart {
  const char* What;
  std::function<void()> Break;
  const char* Message;  // part of the box's text
};

TEST(StartupTest, AnErrorWhileTheDataModuleLoadsEndsWithTheApplicationErrorBox) {
  const char* const kNotValid = "KALDOR Engine Error # 12036 The table or backup file 'SetupLocations' is not valid.";
  const TBrokenStart cases[] = {
      {"no data folder", [] { fs::remove_all(DemoDataFolder()); },
       "KALDOR Engine Error # 11010 Table or backup file 'C:\\ORNTest\\Data\\SetupLocations.dat' does not exist."},
      {"no table",
       [] {
         for (const std::string& file : FilesIn(DemoDataFolder())) fs::remove(DemoDataFolder() / file);
       },
       "KALDOR Engine Error # 11010 Table or backup file 'C:\\ORNTest\\Data\\SetupLocations.dat' does not exist."},
      {"corrupt table", [] { orn::test::WriteFile(DemoDataFolder() / "SetupLocations.dat", std::string(4096, 'x')); },
       kNotValid},
      {"foreign table", WriteForeignTable, kNotValid},
  };
  for (const TBrokenStart& c : cases) {
    SCOPED_TRACE(c.What);
    FreshDemoDatabase();
    c.Break();
    const TRun run = RunProgram();
    EXPECT_EQ(run.ExitCode, 1) << run.Output;
    EXPECT_EQ(run.Output.rfind("[Application Error] Exception EKALDOREngineError in module orn2009.\n", 0), 0u)
        << run.Output;
    EXPECT_NE(run.Output.find(c.Message), std::string::npos) << run.Output;
  }
}

TEST(StartupTest, UnknownArgumentsAreRefused) { EXPECT_EQ(RunProgram({"--bogus"}).ExitCode, 2); }

}  // namespace
}  // namespace orn::app::test
