// Another program run as a child process: its standard input a pipe the
// parent closes to tell it to finish (or a file), its standard output a pipe the parent
// reads line by line (or a file), and when it ends its exit code and the
// most memory it held (peak resident set). Benchmarks use it to run each
// side of a comparison in a process of its own.
//
// Threads: one object is used by one thread at a time. Start children from a
// process whose other threads do not fork or exec at the same time.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orn::platform {

// How a child ended.
struct TProcessResult {
  // The exit status, or 128 + the signal number when a signal ended it;
  // 127 when the program could not be started.
  int ExitCode = 0;
  // The child's peak resident set size in KiB (its own or that of any of
  // its children it waited for, whichever is larger).
  std::int64_t PeakMemoryKiB = 0;
  // The CPU time (user and system) the child and the children it waited
  // for used, in seconds.
  double CpuSeconds = 0;
  // What the child wrote to its output that ReadLine had not handed out.
  std::string Output;
};

class ChildProcess {
 public:
  // Starts `program` (searched in PATH when it holds no '/') with
  // `arguments`. Its output goes into a pipe, or into `output_file`
  // (created or truncated) when that is not empty; its error output is the
  // parent's. Its input is the file `input_file` when that is not empty.
  // std::runtime_error when no process can be started or a file not opened.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& output_file = {}, const std::string& input_file = {});
  // Kills a child that is still running and waits for it.
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of the child's output without its newline, waiting for
  // it; nullopt once the output ended (or goes to a file).
  std::optional<std::string> ReadLine();

  // Closes the child's input, reads the rest of its output and waits for it
  // to end. A second call answers the first result again.
  TProcessResult Wait();

 private:
  // Reads one chunk of output into pending_; false at its end.
  bool ReadChunk();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
  std::optional<TProcessResult> result_;
};

// A path that starts the running program again, even when its file was
// replaced since it started.
std::string CurrentExecutable();

}  // namespace orn::platform
