// Helpers shared by the application's tests: the application object on the
// off-screen platform, message boxes that record instead of showing, a
// fresh demo database on the private drive, and texts in UTF-8. Test
// thread only (the GUI thread of the test process).
#pragma once

#include <stdlib.h>

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/message_boxes.h"
#include "platform/codepage.h"
#include "tests/support/test_env.h"
#include "tools/demo/demo_database.h"

namespace orn::app::test {

namespace fs = std::filesystem;

inline std::string Utf8(std::u16string_view text) { return platform::AnsiToUtf8(platform::Utf16ToAnsi(text)); }

// The process's application object, made on first use on the off-screen
// platform so that no display is needed.
inline QApplication& Application() {
  static int argc = 1;
  static char name[] = "app_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);
  }();
  return *application;
}

// Records every box as "<caption>|<text>" instead of showing it.
class TRecordingBoxes final : public TMessageBoxes {
 public:
  void ShowMessage(std::u16string_view text) override { shown.push_back("ORN 2009|" + Utf8(text)); }
  void ShowError(std::u16string_view caption, std::u16string_view text) override {
    shown.push_back(Utf8(caption) + "|" + Utf8(text));
  }
  std::vector<std::string> shown;
};

// Native folders of the demo database on the private drive.
inline fs::path DemoRoot() { return orn::test::DrivesRoot() / "c" / "ORNTest"; }
inline fs::path DemoDataFolder() { return DemoRoot() / "Data"; }
inline fs::path DemoBackupFolder() { return DemoRoot() / "backup"; }

// Replaces whatever a test before left with a fresh demo database and an
// empty backup folder.
inline void FreshDemoDatabase() {
  fs::remove_all(DemoRoot());
  fs::create_directories(orn::test::DrivesRoot() / "c");
  tools::PrepareDemoDatabase();
}

// The names of the files in `folder`, sorted.
inline std::vector<std::string> FilesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Puts LC_ALL and LC_TIME back as they were; LC_ALL is unset meanwhile so
// that a test's LC_TIME takes effect.
class TScopedTimeLocale {
 public:
  TScopedTimeLocale() : all_(Get("LC_ALL")), time_(Get("LC_TIME")) { unsetenv("LC_ALL"); }
  ~TScopedTimeLocale() {
    Put("LC_ALL", all_);
    Put("LC_TIME", time_);
  }
  TScopedTimeLocale(const TScopedTimeLocale&) = delete;
  TScopedTimeLocale& operator=(const TScopedTimeLocale&) = delete;

 private:
  static std::optional<std::string> Get(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void Put(const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::optional<std::string> all_;
  std::optional<std::string> time_;
};

}  // namespace orn::app::test
