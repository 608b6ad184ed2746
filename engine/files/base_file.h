// Shared base files: the one object per path and process that every opener
// of a file goes through. TPhysicalFile stands for a file on disk (one system
// handle for all its users, sharing one system file position); TMemoryFile
// keeps the file's bytes in 64 KiB blocks (the database "Memory"). Each user
// gets a handle number with its own position. Operations never raise: they
// return a count, 0, or a negated engine error code taken from the engine's
// CaptureOSError.
//
// Threads: any thread. Every operation runs under the file lock, which users
// also hold (EnterFileLock/LeaveFileLock) from a seek to the transfer after
// it (a physical file's range locks too, so that Reopen cannot change the
// system file under them); the emulated lock list has a lock of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/mutex.h"

namespace orn::engine {

class TEngineContext;

class TBaseFile {
 public:
  explicit TBaseFile(TEngineContext& engine);
  virtual ~TBaseFile();
  TBaseFile(const TBaseFile&) = delete;
  TBaseFile& operator=(const TBaseFile&) = delete;

  // The file's size: `Size` for memory files, the system's answer for
  // physical ones (which moves the system file position to the end).
  virtual std::int64_t GetSize();

  // Creates (replacing) the file and returns a new handle, or a negated code.
  virtual std::int32_t Create();

  // Opens the file and returns a new handle, or a negated code.
  virtual std::int32_t Open();

  // Removes the handle; returns 0, or -KALDOR_OSENOENT for an unknown handle.
  virtual std::int32_t Close(std::int32_t handle);

  // Renames the file (on disk first for physical files) and sets FileName.
  virtual std::int32_t Rename(const std::string& new_name);

  // Deletes the file (on disk for physical files).
  virtual std::int32_t Delete();

  // Reads up to `count` bytes; returns the number read (-1 on failure).
  virtual std::int32_t Read(std::int32_t handle, void* buffer, std::int32_t count);

  // Seek to `position` and Read, in one step under the file lock; `mapped`:
  // through the system file's mapping where it has one (see
  // platform::File::ReadMapped).
  virtual std::int32_t ReadAt(std::int32_t handle, std::int64_t position, void* buffer, std::int32_t count,
                              bool mapped);

  // Writes `count` bytes (0: cuts the file at the position); returns the
  // number written (-1 on failure).
  virtual std::int32_t Write(std::int32_t handle, const void* buffer, std::int32_t count);

  // Makes the written bytes durable.
  virtual bool Flush();

  // Moves the position: origin 0 from the start, 1 from the current
  // position, 2 from the end (offset 0 only); returns the new position.
  virtual std::int64_t Seek(std::int32_t handle, int origin, std::int64_t offset);

  // Locks or unlocks a byte range: emulated here, the system's for physical
  // files.
  virtual bool LockRange(std::int64_t offset, std::int64_t length);
  virtual bool UnlockRange(std::int64_t offset, std::int64_t length);

  // The locks held over [offset, offset + length) (emulated here: all of
  // them; for physical files those of other openers, in any process), in
  // order of offset, probed without taking any. False when that failed.
  virtual bool HeldLocks(std::int64_t offset, std::int64_t length, std::vector<platform::HeldLock>* held);

  // Whether FileName still names the file this object holds open; false
  // once that file was deleted, or replaced under its name (restored or
  // copied over). Always true for memory files and closed files.
  virtual bool StillNamed() { return true; }

  // Hints that [offset, offset + count) will be read soon (see
  // platform::File::PrefetchMapped); memory files ignore it.
  virtual void PrefetchMapped(std::int64_t /*offset*/, std::int32_t /*count*/) {}

  // Opens FileName again, with the access it had, in place of the file held
  // open, for every user of this object; false, changing nothing, while any
  // user holds a byte-range lock through it or when the file cannot be
  // opened so. Each success adds one to Generation. Memory files: true.
  virtual bool Reopen() { return true; }
  std::uint32_t Generation() const { return generation_; }

  // The file lock users hold around a seek and the transfer after it.
  void EnterFileLock() ORN_ACQUIRE(file_lock_) { file_lock_.Lock(); }
  void LeaveFileLock() ORN_RELEASE(file_lock_) { file_lock_.Unlock(); }

  TEngineContext& Engine() const { return engine_; }

  bool Exclusive = false;
  bool ReadOnly = false;
  bool ReadOnlyAttribute = false;
  bool Temporary = false;
  bool Hidden = false;
  std::string FileName;
  std::int16_t OpenCount() const { return static_cast<std::int16_t>(handles_.size()); }

 protected:
  struct THandle {
    std::int32_t handle;
    std::int64_t position;
  };

  // The handle's entry, or nullptr. The caller holds the file lock.
  THandle* FindHandle(std::int32_t handle) ORN_REQUIRES(file_lock_);

  // A new handle at position 0. The caller holds the file lock.
  std::int32_t NewHandle() ORN_REQUIRES(file_lock_);

  platform::RecursiveMutex file_lock_;
  std::int64_t Size ORN_GUARDED_BY(file_lock_) = 0;
  std::uint32_t generation_ = 0;

 private:
  struct TLockedRange {
    std::int64_t start;
    std::int64_t end;  // start + length - 1
    std::int64_t length;
  };

  TEngineContext& engine_;
  platform::Mutex lock_list_lock_;
  std::vector<TLockedRange> lock_list_ ORN_GUARDED_BY(lock_list_lock_);
  std::vector<THandle> handles_;
  std::int32_t last_handle_ = 0;
};

// A file of the file system, through the platform layer.
class TPhysicalFile final : public TBaseFile {
 public:
  explicit TPhysicalFile(TEngineContext& engine) : TBaseFile(engine) {}

  std::int64_t GetSize() override;
  std::int32_t Create() override;
  std::int32_t Open() override;
  std::int32_t Close(std::int32_t handle) override;
  std::int32_t Rename(const std::string& new_name) override;
  std::int32_t Delete() override;
  std::int32_t Read(std::int32_t handle, void* buffer, std::int32_t count) override;
  std::int32_t ReadAt(std::int32_t handle, std::int64_t position, void* buffer, std::int32_t count,
                      bool mapped) override;
  std::int32_t Write(std::int32_t handle, const void* buffer, std::int32_t count) override;
  bool Flush() override;
  std::int64_t Seek(std::int32_t handle, int origin, std::int64_t offset) override;
  bool LockRange(std::int64_t offset, std::int64_t length) override;
  bool UnlockRange(std::int64_t offset, std::int64_t length) override;
  bool HeldLocks(std::int64_t offset, std::int64_t length, std::vector<platform::HeldLock>* held) override;
  bool StillNamed() override;
  void PrefetchMapped(std::int64_t offset, std::int32_t count) override;
  bool Reopen() override;

 private:
  // Opens the system file as the flags say (see Open).
  std::int32_t OpenSystemFile();
  // Read and ReadAt.
  std::int32_t ReadSystemFile(std::int64_t position, void* buffer, std::int32_t count, bool mapped)
      ORN_REQUIRES(file_lock_);

  std::unique_ptr<platform::File> system_file_;
  std::int64_t system_position_ = 0;  // the one position all handles share
  std::int32_t held_locks_ = 0;       // ranges locked through system_file_
};

// A file kept in memory, in 64 KiB blocks that never move.
class TMemoryFile final : public TBaseFile {
 public:
  static constexpr std::int64_t kBlockSize = 65536;

  explicit TMemoryFile(TEngineContext& engine) : TBaseFile(engine) {}

  std::int32_t Create() override;
  std::int32_t Read(std::int32_t handle, void* buffer, std::int32_t count) override;
  std::int32_t Write(std::int32_t handle, const void* buffer, std::int32_t count) override;

 private:
  // Allocates zero-filled blocks up to `end`; false when memory runs out.
  bool EnsureBlocks(std::int64_t end);

  std::vector<std::unique_ptr<std::uint8_t[]>> blocks_;
};

}  // namespace orn::engine
