// The engine's file object: one opener of one named file, going through the
// shared base file the engine's file table keeps for that path. It reads and
// writes at its own position, locks byte ranges, copies whole files into and
// out of compressed content blocks and stream files, and raises an engine
// error when an operation fails. Base of the buffered table files; used as
// it is for backup files and lock files.
//
// Threads: one user at a time. What openers share is the base file, whose
// file lock is held around every seek-and-transfer pair.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/compressed_stream.h"
#include "platform/file.h"

namespace orn::engine {

class TEngineContext;
class TBaseFile;
class TWriteJournal;

class TEngineFile {
 public:
  explicit TEngineFile(TEngineContext& engine) : engine_(engine) {}

  // Closes the file when it is open.
  virtual ~TEngineFile();

  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  // The name error messages give: FileName here; table files say more.
  virtual std::string GetFileName() const { return FileName; }

  // Opens the existing file FileName with the flags below; raises KALDOR_OSENOENT when
  // it does not exist, else the file table's error. Sets ReadOnly and
  // ReadOnlyAttribute to what the opening gave.
  virtual void Open();

  // Closes this opener; does nothing when closed.
  virtual void Close();

  // Creates FileName, replacing and emptying an existing file, unshared.
  virtual void Create();

  // Deletes FileName; renames it to `new_name` and takes that name.
  virtual void Delete();
  virtual void Rename(std::string_view new_name);

  // Writes the whole file into a new stream file `target_name`; replaces the
  // content of this file by that of the stream file `source_name`.
  virtual void SaveToFile(std::string_view target_name, std::uint8_t compression, const TFileProgress& progress,
                          std::uint16_t step);
  virtual void LoadFromFile(std::string_view source_name, const TFileProgress& progress, std::uint16_t step);

  // Appends this whole file to `target` at its position as one content
  // block; reads one content block of `size` bytes from `source` at its
  // position into this file from offset 0; moves `source` past one such block.
  virtual void CopyTo(TEngineFile& target, std::uint8_t compression, const TFileProgress& progress, std::uint16_t step);
  virtual void CopyFrom(TEngineFile& source, std::int64_t size, const TFileProgress& progress, std::uint16_t step);
  virtual void SkipContent(TEngineFile& source, std::int64_t size);

  // Reads `count` bytes at the position and returns how many were read;
  // raises KALDOR_READERR when fewer came and `allow_short` is false, when reading
  // failed, or when the file is not open.
  virtual std::int32_t Read(void* buffer, std::int32_t count, bool allow_short);

  // Read, through the file's mapping where it has one: no system call for
  // pages the system holds (see platform::File::ReadMapped).
  std::int32_t ReadMapped(void* buffer, std::int32_t count, bool allow_short);

  // Hints that `count` bytes at `position` will be read through ReadMapped
  // soon.
  void PrefetchMapped(std::int64_t position, std::int32_t count);

  // Writes `count` bytes at the position (0 cuts the file there); raises KALDOR_WRITEERR
  // when fewer were written or the file is not open.
  virtual void Write(const void* buffer, std::int32_t count);

  // Write, told that the file holds `on_disk` (`count` bytes; null: not
  // known) there now: the journal then keeps those instead of reading them.
  void WriteOver(const void* buffer, std::int32_t count, const std::uint8_t* on_disk);

  // Makes the writes the journal keeps waiting (see TWriteJournal::Drain);
  // raises KALDOR_WRITEERR when they failed. Reads, GetSize and Flush do it
  // first.
  void Settle();

  // While a journal is set, every write first records in it what it will
  // replace, and may wait there for the journal's next drain (see
  // TWriteJournal); null stops that.
  void SetJournal(TWriteJournal* journal) { journal_ = journal; }

  // Makes the written bytes durable; false when that failed.
  virtual bool Flush();

  // Flush, raising KALDOR_WRITEERR when it fails.
  void FlushWritten();

  // Locks (`lock`) or unlocks a byte range; false when that fails or the file
  // is not open.
  bool LockBytes(bool lock, std::int64_t offset, std::int64_t length);

  // The byte-range locks others hold over [offset, offset + length), in
  // order of offset, probed without taking any; false when that failed or
  // the file is not open.
  bool HeldLocks(std::int64_t offset, std::int64_t length, std::vector<platform::HeldLock>* held);

  // Moves the position (origin 0 start, 1 current, 2 end); the new position,
  // 0 when not open.
  std::int64_t Seek(int origin, std::int64_t offset);

  // The physical length; the position stays. 0 when not open.
  std::int64_t GetSize();

  // Whether FileName exists (memory: in the memory file table; physical: open
  // in the process, or a file on disk).
  bool Exists();

  // The base file's file lock, for callers that need several operations
  // without others interleaving; no-ops when not open.
  void EnterFileLock();
  void LeaveFileLock();

  bool IsOpen() const { return is_open_; }
  std::int32_t Handle() const { return handle_; }
  TBaseFile* BaseFile() const { return base_file_; }
  TEngineContext& Engine() const { return engine_; }

  bool InMemory = false;
  std::string FileName;
  bool Exclusive = false;
  bool ReadOnly = false;
  bool ReadOnlyAttribute = false;
  bool Temporary = false;
  bool Hidden = false;

 private:
  // Raises the negated code `result` (when negative) naming `name`.
  void Check(std::int32_t result, const std::string& name);
  // Read and ReadMapped.
  std::int32_t ReadAt(void* buffer, std::int32_t count, bool allow_short, bool mapped);

  TEngineContext& engine_;
  TBaseFile* base_file_ = nullptr;
  std::int32_t handle_ = 0;
  std::int64_t position_ = 0;
  bool is_open_ = false;
  TWriteJournal* journal_ = nullptr;
};

}  // namespace orn::engine
