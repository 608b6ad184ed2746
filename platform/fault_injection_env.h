// A test wrapper around an Env that counts the write, set-size and flush
// calls made through the files it opens and makes chosen ones fail: with an
// error code such as kErrorDiskFull or kErrorIoDevice, or, for writes, by
// writing only part of the bytes and reporting that short count as success.
// Tests use it to prove that a failing disk loses nothing, and its call hook
// to stop a process at a chosen call and force an interleaving with others.
// Thread-safe; the files it opens may outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/env.h"

namespace orn::platform {

class FaultInjectionEnv final : public Env {
 public:
  // `base` must outlive this env and the files it opens.
  explicit FaultInjectionEnv(Env* base);
  ~FaultInjectionEnv() override;

  // The `nth` write from now on (1 = the next one) fails with `code`; with
  // `sticky`, every write after it fails too, as on a disk that stays full.
  // SetSize calls count as writes.
  void FailWrite(std::uint64_t nth, ErrorCode code, bool sticky = false);

  // From the `nth` write from now on the disk is full: every write that
  // would make its file longer fails with kErrorDiskFull, while writes
  // within a file's length and cutting a file still work.
  void FillDisk(std::uint64_t nth);

  // The `nth` write from now on writes only the first half of its bytes (at
  // least one byte less than asked) and reports success with that count.
  void ShortWrite(std::uint64_t nth);

  // The `nth` flush from now on fails with `code`.
  void FailFlush(std::uint64_t nth, ErrorCode code);

  // Runs `hook` before every call made through this env and its files, with
  // the call's name ("open", "delete", "move", "attributes", "find", "read",
  // "write", "size", "setsize", "flush", "lock", "unlock", "held", "named",
  // "close") and the path it concerns; it may block to hold the caller
  // there. An empty hook ends that.
  using CallHook = std::function<void(std::string_view call, std::string_view path)>;
  void SetCallHook(CallHook hook);

  // Ends every planned fault; the counters go on.
  void ClearFaults();

  // Calls made so far through this env's files.
  std::uint64_t writes() const;
  std::uint64_t flushes() const;

  ErrorCode OpenFile(std::string_view path, const OpenOptions& options, std::unique_ptr<File>* file) override;
  ErrorCode DeleteFile(std::string_view path) override;
  ErrorCode MoveFile(std::string_view from, std::string_view to) override;
  ErrorCode GetFileAttributes(std::string_view path, FileAttributes* attributes) override;
  ErrorCode SetReadOnly(std::string_view path, bool read_only) override;
  ErrorCode CreateDirectory(std::string_view path) override;
  ErrorCode RemoveDirectory(std::string_view path) override;
  ErrorCode FindFiles(std::string_view pattern, std::vector<FoundFile>* found) override;
  ErrorCode GetTempPath(std::string* path) override;
  ErrorCode GetCurrentDirectory(std::string* path) override;
  ErrorCode ToNativePath(std::string_view path, std::string* native) override;

  struct Plan;  // shared with the files, which may outlive the env

 private:
  Env* base_;
  std::shared_ptr<Plan> plan_;
};

}  // namespace orn::platform
