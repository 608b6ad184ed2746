// Runs a second process for multi-process tests. The test binary starts itself
// again with "--orn-child=NAME"; its main hands such runs to the child entry
// registered under NAME (ORN_CHILD_MAIN), which talks to the test over its
// standard input and output, one line per message. Used from the test's thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orn::test {

using ChildMain = std::function<int(const std::vector<std::string>& args)>;

// Registers a child entry; returns true so it can initialise a static.
bool RegisterChild(const std::string& name, ChildMain main);

// Runs the child entry named by "--orn-child=NAME" in argv, if any, and
// returns its exit code; returns nullopt for a normal test run.
std::optional<int> MaybeRunChild(int argc, char** argv);

// One running child. Destruction kills it if it is still running.
class TChildProcess {
 public:
  TChildProcess(const std::string& name, const std::vector<std::string>& args = {});
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  // Sends one line (a newline is added).
  void Send(const std::string& line);

  // The next line the child printed, without its newline; nullopt when the
  // child closed its output or nothing came within `timeout`.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Sends `line` and returns the reply line ("" on timeout or exit).
  std::string Ask(const std::string& line);

  // Kills the child with SIGKILL and waits for it.
  void Kill();

  // Closes the child's input and waits for it; returns its exit code, or
  // 128 + signal number when a signal ended it.
  int Wait();

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace orn::test

#define ORN_CHILD_CONCAT2(a, b) a##b
#define ORN_CHILD_CONCAT(a, b) ORN_CHILD_CONCAT2(a, b)
// Defines a child entry: ORN_CHILD_MAIN(name) { ...; return 0; } with `args`.
#define ORN_CHILD_MAIN(name)                                                           \
  static int ORN_CHILD_CONCAT(orn_child_, name)(const std::vector<std::string>& args); \
  static const bool ORN_CHILD_CONCAT(orn_child_reg_, name) =                           \
      ::orn::test::RegisterChild(#name, ORN_CHILD_CONCAT(orn_child_, name));           \
  static int ORN_CHILD_CONCAT(orn_child_, name)([[maybe_unused]] const std::vector<std::string>& args)
