// The undo record of one write to a table: what each write to the table's
// files is about to replace, read from the file just before the write goes
// out, and each file's length when the journal first saw it, so that a
// write that fails part-way (a full disk, an I/O error) can put every file
// back as it was. It lives in memory; with a table journal set, every
// record also goes to that file before the write it guards, which covers a
// process killed part-way as well.
//
// Threads: owned by one open table and used by its session's thread; the
// files call BeforeWrite under their base file's file lock.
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
  // `file` (0 bytes: cutting the file there) will replace. Answers false
  // when those bytes could not be read; the write must then not go ahead.
  bool BeforeWrite(TBaseFile& file, std::int32_t handle, std::int64_t position, std::int32_t count);

  // Writes the recorded bytes back, newest first, cuts each file back to the
  // length it had when first recorded, and forgets everything. Answers false
  // when some file could not be put back.
  bool Undo();

  // Forgets everything: the write reached the files as intended.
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
    std::vector<std::uint8_t> bytes;
  };

  // The index of `file` in files_, adding it with its present length.
  std::size_t FileIndex(TBaseFile& file, std::int32_t handle);

  TTableJournal* log_ = nullptr;
  std::vector<TFileState> files_;
  std::vector<TImage> images_;
};

}  // namespace orn::engine
