#include "platform/terminal.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace orn::platform {

bool IsTerminal(StandardStream stream) {
  switch (stream) {
    case StandardStream::kInput: return isatty(STDIN_FILENO) == 1;
    case StandardStream::kOutput: return isatty(STDOUT_FILENO) == 1;
    case StandardStream::kError: return isatty(STDERR_FILENO) == 1;
  }
  return false;
}

long long StandardInputSize() {
  struct stat status {};
  if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return -1;
  return static_cast<long long>(status.st_size);
}

int TerminalColumns() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

namespace {

// The process's controlling terminal, open for reading and writing with
// echo off for the object's lifetime.
class TQuietTerminal {
 public:
  TQuietTerminal() : fd_(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC)) {
    if (fd_ < 0 || tcgetattr(fd_, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    echo_off_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
  }
  ~TQuietTerminal() {
    if (echo_off_) tcsetattr(fd_, TCSAFLUSH, &saved_);
    if (fd_ >= 0) close(fd_);
  }
  TQuietTerminal(const TQuietTerminal&) = delete;
  TQuietTerminal& operator=(const TQuietTerminal&) = delete;

  // False when there is no terminal or echo could not be turned off.
  bool ready() const { return echo_off_; }
  int fd() const { return fd_; }

 private:
  const int fd_;
  termios saved_{};
  bool echo_off_ = false;
};

}  // namespace

bool ReadHiddenLine(std::string_view prompt, std::string* line) {
  // Echo goes off before the prompt shows, so nothing typed after it is seen.
  TQuietTerminal terminal;
  if (!terminal.ready()) return false;
  if (write(terminal.fd(), prompt.data(), prompt.size()) != static_cast<ssize_t>(prompt.size())) return false;
  line->clear();
  for (;;) {
    char c = 0;
    const ssize_t got = read(terminal.fd(), &c, 1);
    if (got <= 0) return !line->empty();
    if (c == '\n') return true;
    if (c != '\r') *line += c;
  }
}

}  // namespace orn::platform
