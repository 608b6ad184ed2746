// Running the real kaldor executable from tests: with its standard input
// from a text, its output and errors caught, and optionally a shell prefix
// (a change of directory, a variable) in front of it. Test thread only.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace orn::tools {

// A test with a folder of its own, named after it: native_ (made, below the
// drive root) and dir_ (its Windows form).
class TKaldorFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    native_ = test::DrivesRoot() / "c" / name;
    std::filesystem::create_directories(native_);
    dir_ = "C:\\" + name;
  }

  std::filesystem::path native_;
  std::string dir_;
};

struct TRun {
  int Code = -1;
  std::string Out;
  std::string Err;
};

// `text` quoted for the shell.
inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The shell command that runs kaldor with `args`.
inline std::string KaldorCommand(const std::vector<std::string>& args) {
  std::string command = Quoted(KALDOR_PATH);
  for (const std::string& arg : args) {
    command += ' ';
    command += Quoted(arg);
  }
  return command;
}

// Runs kaldor with `args`, `input` on its standard input, `shell_prefix`
// in front of the command.
inline TRun Kaldor(const std::vector<std::string>& args, const std::string& input = "",
                   const std::string& shell_prefix = "") {
  static int runs = 0;
  const std::filesystem::path dir = test::MakeScratchDir(std::to_string(++runs).insert(0, "run"));
  test::WriteFile(dir / "in", input);
  std::string command = shell_prefix + KaldorCommand(args);
  command += " <";
  command += Quoted((dir / "in").string());
  command += " >";
  command += Quoted((dir / "out").string());
  command += " 2>";
  command += Quoted((dir / "err").string());
  const int status = std::system(command.c_str());
  TRun run;
  run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.Out = test::ReadFile(dir / "out");
  run.Err = test::ReadFile(dir / "err");
  return run;
}

inline std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace orn::tools
