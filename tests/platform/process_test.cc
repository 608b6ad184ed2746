#include "platform/process.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace orn::platform {
namespace {

TEST(ProcessTest, ExitCodesOfHowAChildEnds) {
  struct Case {
    const char* script;
    int exit_code;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -9 $$", 128 + 9},
  };
  for (const Case& c : cases) {
    ChildProcess child("/bin/sh", {"-c", c.script});
    EXPECT_EQ(child.Wait().ExitCode, c.exit_code) << c.script;
  }
  ChildProcess missing("orn-no-such-program", {});
  EXPECT_EQ(missing.Wait().ExitCode, 127);
}

// The child reads its input until the parent closes it: the output seen
// before, the rest collected by Wait, and Wait answering the same again.
TEST(ProcessTest, LinesBeforeAndAfterTheInputCloses) {
  ChildProcess child("/bin/sh", {"-c", "echo ready; cat >/dev/null; printf 'done\\nno newline'"});
  EXPECT_EQ(child.ReadLine(), "ready");
  const TProcessResult result = child.Wait();
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Output, "done\nno newline");
  EXPECT_EQ(child.ReadLine(), std::nullopt);
  EXPECT_EQ(child.Wait().Output, result.Output);
}

TEST(ProcessTest, OutputIntoAFileAndInputFromOne) {
  const std::filesystem::path folder = test::MakeScratchDir("process");
  const std::string file = (folder / "out.txt").string();
  ChildProcess child("/bin/sh", {"-c", "echo into the file"}, file);
  EXPECT_EQ(child.ReadLine(), std::nullopt);
  EXPECT_EQ(child.Wait().ExitCode, 0);
  EXPECT_EQ(test::ReadFile(file), "into the file\n");
  EXPECT_THROW(ChildProcess("/bin/true", {}, file + "/no/such/folder"), std::runtime_error);

  const std::string copy = (folder / "copy.txt").string();
  ChildProcess cat("cat", {}, copy, file);
  EXPECT_EQ(cat.Wait().ExitCode, 0);
  EXPECT_EQ(test::ReadFile(copy), "into the file\n");
  EXPECT_THROW(ChildProcess("/bin/true", {}, copy, file + "/no/such/file"), std::runtime_error);
}

// A child that fills a 64 MiB buffer reports at least that much memory and
// some CPU time, one that does nothing far less memory.
TEST(ProcessTest, PeakMemoryAndCpuTimeOfTheChild) {
  ChildProcess big("dd", {"if=/dev/zero", "of=/dev/null", "bs=64M", "count=4", "status=none"});
  ChildProcess small("/bin/true", {});
  const TProcessResult result = big.Wait();
  EXPECT_GE(result.PeakMemoryKiB, 64 * 1024);
  EXPECT_GT(result.CpuSeconds, 0.0);
  // Far less, yet more than the program itself: the child counts from the
  // fork, a copy of this process (larger under the sanitizers).
  EXPECT_LT(small.Wait().PeakMemoryKiB, result.PeakMemoryKiB / 2);
}

TEST(ProcessTest, CurrentExecutableIsThisProgram) {
  EXPECT_TRUE(std::filesystem::equivalent(CurrentExecutable(), "/proc/self/exe"));
}

}  // namespace
}  // namespace orn::platform
