// The undo record of one write to a table: what each write to the table's
// files is about to replace (read from the file just before the write goes
// out, or handed over by a caller that knows the bytes on disk), and each
// file's length when the journal first saw it, so that a write that fails
// part-way (a full disk, an I/O error) can put every file back as it was.
// It lives in memory; with a table journal set, every record also goes to
// that file before the write it guards, which covers a process killed
// part-way as well. Then the writes wait in memory until Drain (or until
// they pass a few hundred KiB): their records go to the table journal in
// one append, and the writes follow in their order.
//
// Threads: owned by one open table and used by its session's thread; the
// files call Write under their base file's file lock, and Drain and
// MakeRoom outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orn::engine {

class TBaseFile;
class TTableJournal;

class TWriteJournal {
 public:
  // Sends every record also to `log` (null: none). Files are numbered there
  // in the order AddFile registered them.
  void SetLog(TTableJournal* log) { log_ = log; }

  // Registers `file` with the length the table holds of it (its used size):
  // bytes beyond need no keeping and go when the file is cut back. A file
  // not registered is taken with its physical length at its first write.
  void AddFile(TBaseFile& file, std::int32_t handle, std::int64_t length);

  // Records what writing `count` bytes at `position` through `handle` of
  // `file` (0 bytes: cutting the file there) will replace, and writes them
  // from `bytes`, at once or, with a table journal, at the next Drain.
  // `on_disk`, when not null, holds the `count` bytes the file has there
  // now, which spares reading them. Answers false when the bytes replaced
  // could not be read or recorded, or the write failed: it did not go ahead.
  bool Write(TBaseFile& file, std::int32_t handle, std::int64_t position, const void* bytes, std::int32_t count,
             const std::uint8_t* on_disk);

  // Before a write of `count` bytes: drains what waits when it would pass
  // the limit with them. False when that failed.
  bool MakeRoom(std::int32_t count);

  // Appends the records of the waiting writes to the table journal, then
  // makes the writes. False when something failed; what waited is dropped
  // either way (Undo puts back what went out).
  bool Drain();

  // Whether writes wait for Drain.
  bool Pending() const { return !waiting_.empty(); }

  // Writes the recorded bytes back, newest first, cuts each file back to the
  // length it had when first recorded, and forgets everything. Answers false
  // when some file could not be put back.
  bool Undo();

  // Forgets everything, waiting writes too: the write reached the files as
  // intended.
  void Clear();

 private:
  struct TFileState {
    TBaseFile* file;
    std::int32_t handle;
    std::int64_t length;  // when first recorded
    std::int64_t size;    // as the recorded writes leave it
  };
  struct TImage {
    std::size_t file;  // index into files_
    std::int64_t position;
    std::size_t at;  // of its bytes in image_bytes_
    std::int32_t count;
  };

  struct TWaiting {
    std::size_t file;  // index into files_
    std::int64_t position;
    std::size_t at;  // of its bytes in waiting_bytes_
    std::int32_t count;
  };

  // The index of `file` in files_, adding it with its present length.
  std::size_t FileIndex(TBaseFile& file, std::int32_t handle);

  // Keeps what the write of `count` bytes at `position` will replace (see
  // Write; of known bytes on disk only the runs `bytes` changes) and writes
  // its records to the table journal, or with `stage` leaves them waiting
  // there for Drain; the file's index in files_ goes to `index`. False
  // when that failed.
  bool BeforeWrite(TBaseFile& file, std::int32_t handle, std::int64_t position, const void* bytes, std::int32_t count,
                   const std::uint8_t* on_disk, bool stage, std::size_t* index);

  TTableJournal* log_ = nullptr;
  std::vector<TFileState> files_;
  std::vector<TImage> images_;
  std::vector<std::uint8_t> image_bytes_;
  std::vector<TWaiting> waiting_;
  std::vector<std::uint8_t> waiting_bytes_;
};

}  // namespace orn::engine
