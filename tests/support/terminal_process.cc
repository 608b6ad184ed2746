/*
 * Runs a shell command on a new pseudo-terminal. The constructor opens the master and forks; the
 * child becomes a session leader, takes the slave as controlling terminal and standard streams
 * with a 24 by 120 window, and executes sh -c. The parent collects everything the master yields in
 * output_; WaitFor searches from matched_, so each wait matches only text after the previous
 * match. Type writes keystrokes, and Wait drains the terminal before reaping.
 */
#include "tests/support/terminal_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

namespace orn::test {

TerminalProcess::TerminalProcess(const std::string& shell_command) {
  // O_NOCTTY keeps the test process from taking this terminal as its own controlling terminal.
  master_ = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  // ptsname's result is copied before fork.
  const std::string slave_name = ptsname(master_);
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // setsid drops any controlling terminal so TIOCSCTTY can claim the slave.
    setsid();
    const int slave = open(slave_name.c_str(), O_RDWR);
    if (slave < 0) _exit(127);
    ioctl(slave, TIOCSCTTY, 0);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 120;
    ioctl(slave, TIOCSWINSZ, &size);
    dup2(slave, 0);
    dup2(slave, 1);
    dup2(slave, 2);
    // The slave is closed only when it is not one of the three standard descriptors.
    if (slave > 2) close(slave);
    close(master_);
    execl("/bin/sh", "sh", "-c", shell_command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
}

TerminalProcess::~TerminalProcess() {
  if (!reaped_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  if (master_ >= 0) close(master_);
}

bool TerminalProcess::ReadSome(std::chrono::milliseconds timeout) {
  pollfd poll_fd{master_, POLLIN, 0};
  // A timeout answers false like the end, so WaitFor treats both as failure.
  if (poll(&poll_fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
  char buffer[4096];
  const ssize_t got = read(master_, buffer, sizeof buffer);
  // Once the command and its children closed the terminal, reading fails
  // with EIO.
  if (got <= 0) return false;
  output_.append(buffer, static_cast<std::size_t>(got));
  return true;
}

bool TerminalProcess::WaitFor(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const std::size_t at = output_.find(text, matched_); at != std::string::npos) {
      // The next wait searches only after this match.
      matched_ = at + text.size();
      return true;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadSome(left)) return false;
  }
}

void TerminalProcess::Type(const std::string& text) {
  if (write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot type on the terminal");
  }
}

int TerminalProcess::Wait() {
  // Draining before waitpid keeps the command from blocking on a full terminal; reading stops at
  // the terminal's close or after 60 seconds without output.
  while (ReadSome(std::chrono::seconds(60))) {
  }
  if (!reaped_) {
    waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
}

}  // namespace orn::test
