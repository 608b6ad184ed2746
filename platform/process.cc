/*
 * Starts a child program with fork and execvp, wires its standard input and output to pipes or
 * files, and collects its result. The constructor builds argv and the descriptors before forking.
 * The parent keeps only the input pipe's write end and the output pipe's read end. ReadLine and
 * Wait share pending_, which ReadChunk fills. Wait closes the input, drains the output, reaps the
 * child and caches the result the destructor checks.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace orn::platform {
namespace {

// Reads errno when it throws, so errno must still hold the failing call's value.
[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Closes `fd` when it is open and marks it closed.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& output_file, const std::string& input_file) {
  // Everything the child needs is made before fork: after it the child only
  // moves descriptors and executes.
  std::vector<std::string> strings = {program};
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The pointers point into strings, which lives until the constructor returns, past the exec in
  // the child.
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  int to_child[2];
  if (input_file.empty()) {
    if (pipe2(to_child, O_CLOEXEC) != 0) Fail("cannot make a pipe");
  } else {
    to_child[0] = open(input_file.c_str(), O_RDONLY | O_CLOEXEC);
    if (to_child[0] < 0) Fail("cannot open " + input_file);
    // No pipe end for the parent, so input_ ends up -1.
    to_child[1] = -1;
  }
  int from_child[2] = {-1, -1};
  if (output_file.empty()) {
    if (pipe2(from_child, O_CLOEXEC) != 0) {
      CloseFd(to_child[0]);
      CloseFd(to_child[1]);
      Fail("cannot make a pipe");
    }
  } else {
    from_child[1] = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (from_child[1] < 0) {
      CloseFd(to_child[0]);
      CloseFd(to_child[1]);
      Fail("cannot create " + output_file);
    }
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Every descriptor was made close-on-exec; the copies dup2 makes at 0 and 1 lack that flag, so
    // standard input and output reach the program.
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    execvp(argv[0], argv.data());
    // Reached only when exec failed; the parent then sees exit code 127.
    _exit(127);
  }
  // Saved before the closes below can change errno, and restored for Fail.
  const int fork_error = errno;
  // The parent drops the child's ends, so the child sees end of input once input_ closes, and the
  // parent sees end of output once the child exits.
  close(to_child[0]);
  close(from_child[1]);
  input_ = to_child[1];
  output_ = from_child[0];
  if (pid_ < 0) {
    CloseFd(input_);
    CloseFd(output_);
    errno = fork_error;
    Fail("cannot start " + program);
  }
}

ChildProcess::~ChildProcess() {
  if (!result_) {
    // A child not yet waited for is killed and then reaped by waitpid.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  CloseFd(input_);
  CloseFd(output_);
}

bool ChildProcess::ReadChunk() {
  if (output_ < 0) return false;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(output_, chunk, sizeof chunk);
    if (n > 0) {
      pending_.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    // An interrupted read is retried; end of output or an error closes the pipe, so later calls
    // return false at once.
    if (n < 0 && errno == EINTR) continue;
    CloseFd(output_);
    return false;
  }
}

std::optional<std::string> ChildProcess::ReadLine() {
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    if (!ReadChunk()) {
      if (pending_.empty()) return std::nullopt;
      // Output that ended without a newline comes out as a last line: a\nb followed by the end
      // gives "a", then "b", then nullopt.
      return std::exchange(pending_, {});
    }
  }
}

TProcessResult ChildProcess::Wait() {
  if (result_) return *result_;
  // Closing the input first lets a child that reads until end of input finish; draining the output
  // keeps it from blocking on a full pipe.
  CloseFd(input_);
  while (ReadChunk()) {
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid_, &status, 0, &usage) < 0) {
    if (errno != EINTR) Fail("cannot wait for a child process");
  }
  TProcessResult result;
  // Worked: death by SIGKILL (9) gives 137, and a normal exit with status 3 gives 3.
  result.ExitCode = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  result.PeakMemoryKiB = usage.ru_maxrss;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  result.CpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  result.Output = std::exchange(pending_, {});
  result_ = result;
  return result;
}

// The kernel's link to the running program's file: it starts that program
// even when a new build replaced the file meanwhile.
std::string CurrentExecutable() { return "/proc/self/exe"; }

}  // namespace orn::platform
