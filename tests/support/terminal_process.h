// Runs a shell command on a pseudo-terminal of its own, for tests of what
// tools do on a terminal (progress bars, prompts without echo): the command
// gets the terminal as its controlling terminal and standard streams, unless
// it redirects them. Used from the test's thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

namespace orn::test {

class TerminalProcess {
 public:
  // Starts `/bin/sh -c shell_command` on a new pseudo-terminal.
  explicit TerminalProcess(const std::string& shell_command);
  // Kills the command if it still runs.
  ~TerminalProcess();
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  // Reads what the command writes to the terminal until `text` has been
  // written after the previous text waited for; false when the command
  // ended or it did not come within `timeout`.
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));

  // Types `text` on the terminal.
  void Type(const std::string& text);

  // Reads the terminal until the command closes it, then waits for the
  // command; its exit code (128 + signal number when a signal ended it).
  int Wait();

  // All the command wrote to the terminal so far (as the terminal shows it,
  // line breaks as "\r\n").
  const std::string& Output() const { return output_; }

 private:
  // Reads once, waiting at most `timeout`; false at the end.
  bool ReadSome(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
  std::size_t matched_ = 0;  // where the text last waited for ends
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace orn::test
