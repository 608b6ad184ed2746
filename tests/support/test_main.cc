// The main of every test binary: child runs go to their entry; test runs get
// a private drive root that is removed at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

#include "platform/temporary_drive_root.h"
#include "tests/support/child_process.h"
#include "tests/support/test_env.h"

namespace orn::test {
namespace {
std::filesystem::path& Root() {
  static std::filesystem::path root;
  return root;
}
}  // namespace

const std::filesystem::path& DrivesRoot() { return Root(); }

std::filesystem::path MakeScratchDir(const std::string& hint) {
  static int counter = 0;
  auto dir = Root() / "scratch" / (hint + "-" + std::to_string(++counter));
  std::filesystem::create_directories(dir);
  return dir;
}

void WriteFile(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace orn::test

int main(int argc, char** argv) {
  // A child inherits ORN_DRIVES from the test that started it.
  if (const char* inherited = std::getenv("ORN_DRIVES");
      inherited && argc > 1 && std::string_view(argv[1]).starts_with("--orn-child=")) {
    orn::test::Root() = inherited;
  }
  if (auto code = orn::test::MaybeRunChild(argc, argv)) return *code;
  const orn::platform::TemporaryDriveRoot root("orn-test");
  orn::test::Root() = root.path();
  // Relative paths in tests land in the private root, not in the source tree.
  std::filesystem::current_path(root.path());
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
