/*
 * Runs child processes for multi-process tests. Entries register in a name map during static
 * initialisation through ORN_CHILD_MAIN, and MaybeRunChild dispatches a "--orn-child=NAME" run to
 * one. TChildProcess re-executes the running binary through /proc/self/exe with that flag, with
 * one pipe into the child's standard input and one from its standard output. Send writes lines,
 * ReadLine buffers reads and splits them at newlines, and Kill or Wait reap the child once, as
 * reaped_ records.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <stdexcept>

namespace orn::test {
namespace {

// A function-local static, so RegisterChild works from static initialisers in other files whatever
// order they run in.
std::map<std::string, ChildMain>& Registry() {
  static std::map<std::string, ChildMain> registry;
  return registry;
}

constexpr char kChildFlag[] = "--orn-child=";

}  // namespace

bool RegisterChild(const std::string& name, ChildMain main) {
  Registry()[name] = std::move(main);
  return true;
}

std::optional<int> MaybeRunChild(int argc, char** argv) {
  // The length excludes the NUL of kChildFlag so only the prefix is compared.
  if (argc < 2 || std::strncmp(argv[1], kChildFlag, sizeof(kChildFlag) - 1) != 0) return std::nullopt;
  std::string name = argv[1] + sizeof(kChildFlag) - 1;
  auto it = Registry().find(name);
  // An unknown entry name exits with 2.
  if (it == Registry().end()) return 2;
  std::vector<std::string> args(argv + 2, argv + argc);
  return it->second(args);
}

TChildProcess::TChildProcess(const std::string& name, const std::vector<std::string>& args) {
  int in[2], out[2];
  // Close-on-exec keeps these pipe ends out of the executed program except where dup2 copies them.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv_strings = {"/proc/self/exe", kChildFlag + name};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // dup2's copies on 0 and 1 lack close-on-exec, so only they survive execv.
    dup2(in[0], 0);
    dup2(out[1], 1);
    std::vector<char*> argv;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    execv("/proc/self/exe", argv.data());
    // _exit skips the parent's atexit handlers and static destructors when exec fails.
    _exit(127);
  }
  // The parent closes the child's ends so that reading from_child_ sees end of file once the child
  // exits.
  close(in[0]);
  close(out[1]);
  to_child_ = in[1];
  from_child_ = out[0];
}

TChildProcess::~TChildProcess() {
  if (!reaped_) Kill();
  if (to_child_ >= 0) close(to_child_);
  if (from_child_ >= 0) close(from_child_);
}

void TChildProcess::Send(const std::string& line) {
  std::string data = line + "\n";
  const char* p = data.data();
  size_t left = data.size();
  // Partial writes are resumed; an error ends sending silently.
  while (left > 0 && to_child_ >= 0) {
    ssize_t n = write(to_child_, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::optional<std::string> TChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{from_child_, POLLIN, 0};
    // A poll timeout or interruption loops back, and the deadline check above ends the wait.
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    ssize_t n = read(from_child_, chunk, sizeof chunk);
    // End of file or an error answers nullopt; a last line without a newline stays in buffer_.
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::string TChildProcess::Ask(const std::string& line) {
  Send(line);
  return ReadLine().value_or("");
}

void TChildProcess::Kill() {
  if (reaped_) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, &status_, 0);
  reaped_ = true;
}

int TChildProcess::Wait() {
  if (to_child_ >= 0) {
    // Closing the child's input lets a child that reads until end of file finish.
    close(to_child_);
    to_child_ = -1;
  }
  if (!reaped_) {
    waitpid(pid_, &status_, 0);
    reaped_ = true;
  }
  // Like shells, a signal gives 128 plus its number: SIGKILL gives 137.
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return WEXITSTATUS(status_);
}

}  // namespace orn::test
