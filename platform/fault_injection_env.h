// A test wrapper around an Env that counts the write, set-size and flush
// calls made through the files it opens and makes chosen ones fail: with an
// error code such as kErrorDiskFull or kErrorIoDevice, or, for writes, by
// writing only part of the bytes and reporting that short count as success.
// Tests use it to prove that a failing disk loses nothing, and its call hook
// to stop a process at a chosen call and force an interleaving with others.
// It can also refuse every byte-range lock, as a file share without lock
// support does, and cut the power: once it tracks power loss it remembers
// what each file it sees held at its last flush and which names each
// folder held at its last FlushDirectory, and a power cut puts the files
// and names back to that (or, in the harsher mode, lets each unflushed
// 512-byte sector come back old or new at random) and then fails every
// call, as a stopped machine would, until the power is restored.
// Thread-safe; the files it opens may outlive it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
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
  // "write", "size", "setsize", "flush", "flushdir", "lock", "unlock",
  // "held", "named", "close") and the path it concerns; it may block to hold the caller
  // there. An empty hook ends that.
  using CallHook = std::function<void(std::string_view call, std::string_view path)>;
  void SetCallHook(CallHook hook);

  // Every lock call fails with `code` (kErrorSuccess ends that): a file
  // share that refuses byte-range locks (kErrorAccessDenied,
  // kErrorLockViolation) or does not support them (kErrorNotSupported).
  void FailLocks(ErrorCode code);

  // Ends every planned fault, a cut power excepted; the counters go on.
  void ClearFaults();

  // From now on remembers each file's flushed bytes and each folder's
  // flushed names. A file or name first seen counts as flushed as it stands;
  // a file created from then on holds no flushed bytes.
  void TrackPowerLoss();

  // Cuts the power: every file and folder entry the env saw goes back to its
  // flushed state (with `mix`, each 512-byte sector of a file, and its
  // length, comes back as flushed or as last written, chosen by `seed`);
  // then every call fails with kErrorNotReady and changes nothing, until
  // RestorePower. Tracking ends.
  void CutPower(bool mix, std::uint32_t seed);

  // The `nth` flush from now on, of a file or a folder, cuts the power
  // (CutPower) instead of flushing.
  void CutPowerAtFlush(std::uint64_t nth, bool mix, std::uint32_t seed);

  // Whether the power is cut; lets calls through again.
  bool PowerCut() const;
  void RestorePower();

  // Calls made so far through this env's files (flushes: of folders too).
  std::uint64_t writes() const;
  std::uint64_t flushes() const;

  ErrorCode OpenFile(std::string_view path, const OpenOptions& options, std::unique_ptr<File>* file) override;
  ErrorCode DeleteFile(std::string_view path) override;
  ErrorCode MoveFile(std::string_view from, std::string_view to) override;
  ErrorCode GetFileAttributes(std::string_view path, FileAttributes* attributes) override;
  ErrorCode SetReadOnly(std::string_view path, bool read_only) override;
  ErrorCode CreateDirectory(std::string_view path) override;
  ErrorCode RemoveDirectory(std::string_view path) override;
  ErrorCode FlushDirectory(std::string_view path) override;
  ErrorCode FindFiles(std::string_view pattern, std::vector<FoundFile>* found) override;
  ErrorCode GetTempPath(std::string* path) override;
  ErrorCode GetCurrentDirectory(std::string* path) override;
  ErrorCode ToNativePath(std::string_view path, std::string* native) override;

  struct Plan;  // shared with the files, which may outlive the env

 private:
  // The native path of `path` (empty when it has none).
  std::string Native(std::string_view path);

  Env* base_;
  std::shared_ptr<Plan> plan_;
};

}  // namespace orn::platform
