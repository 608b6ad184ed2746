// The rollback journal of one table on disk. Before a write outside a
// transaction, or a commit, changes the table's files, the bytes each write
// will replace go to this file first, so that a process killed part-way
// leaves behind what puts the files back as they were. It sits beside the
// data file, under the data file's name with ".jnl" appended, and is shared
// by every process that has the table open; only the holder of the table's
// write lock writes it. While it holds an unfinished write it is "hot":
// whoever next takes the table's write or read lock, or opens the table,
// finds it so and rolls that write back (see TDataTable), unless its writer
// still lives: every opener holds a lock on one byte of the journal of its
// own choosing (far beyond its data) for as long as it has it open, and a
// hot journal names its writer's byte.
//
// Layout, little-endian. A 64-byte header: "KJOURNAL", state (1 hot, 0
// finished), generation, the used length of each of the three files when the
// write began (-1: not covered), the writer's byte, the number of the commit
// record the write belongs to (0: none, see commit_record.h), the kind of
// the records' checksums (0 CRC-32, as journals written before the kind
// existed; 1 XXH3, the low 32 bits), a CRC-32 of the bytes before it. Then
// one record per replaced range: generation, file number (0 data, 1 index,
// 2 BLOB), position, byte count, the checksum of the record's header and
// bytes, the bytes. Records of another generation or with a wrong checksum
// end the list. XXH3 is several times faster than CRC-32 here, which
// matters because every write checksums whole before-images.
// Rolling back writes the records' bytes back newest first and cuts each
// file back to its length.
//
// Threads: owned by one open table and used by its session's thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/files/engine_file.h"

namespace orn::engine {

// The journal's name for the table whose data file is `data_file`.
std::string JournalFileName(const std::string& data_file);

class TTableJournal {
 public:
  static constexpr int kFileCount = 3;
  using TLengths = std::array<std::int64_t, kFileCount>;

  explicit TTableJournal(TEngineContext& engine) : file_(engine) {}

  // Opens the journal named `file_name`, creating it when missing. Raises the
  // engine error when neither works.
  void Open(const std::string& file_name);

  // Makes the journal of `file_name`, if there is one, hold no unfinished
  // write: for files replaced as a whole, which its records no longer fit.
  static void Discard(TEngineContext& engine, const std::string& file_name);

  // Closes the journal, and deletes it when no write is unfinished and no
  // other opener (another process) has it open.
  void Close();

  bool IsOpen() const { return file_.IsOpen(); }

  // With `sync`, each record is flushed to the disk before the write it
  // guards goes out (forced flushing).
  void SetSync(bool sync) { sync_ = sync; }

  // Starts recording one write that leaves the files at `lengths` when rolled
  // back; a write of a commit over several tables names its commit record
  // `group` (0: none). Nothing reaches the file until the first Record.
  void Begin(const TLengths& lengths, std::uint64_t group = 0);

  // Records that `count` bytes at `position` of file `file` are about to be
  // replaced by `bytes` (none: only the file's length may change); the first
  // call marks the journal hot. False when the journal could not be written:
  // the write must then not go ahead.
  bool Record(int file, std::int64_t position, const std::uint8_t* bytes, std::int32_t count);

  // Record in two steps, so that the records of several writes reach the
  // file in one append: Stage keeps the record in memory (the first one of
  // the write also the header that marks the journal hot), WriteStaged
  // appends what was staged and answers as Record does. None of the writes
  // the staged records guard may go ahead before WriteStaged succeeded.
  void Stage(int file, std::int64_t position, const std::uint8_t* bytes, std::int32_t count);
  bool WriteStaged();

  // Ends the write begun: marks the journal finished when anything was
  // recorded. False when that could not be written (it stays hot and the
  // next locker rolls the write back).
  bool Finish();

  // Gives up the unfinished write this object left (its undo failed): the
  // next user, in this process or another, rolls it back. This opener takes
  // another byte for its later writes.
  void Abandon();

  // Whether the file holds an unfinished write whose writer is gone (reads
  // its header); this object's own unfinished write counts as such.
  bool IsHot();

  // Whether this object's own last write was left unfinished.
  bool Unfinished() const { return hot_; }

  // Rolls the unfinished write back into `files` (indexed by file number; a
  // null entry is skipped) and marks the journal finished. A write whose
  // commit record is gone took effect: it is only marked finished. Raises
  // the engine error of a failed read or write.
  void RollBack(std::span<TEngineFile* const> files);

  // Whether the journal `file_name` holds an unfinished write of the commit
  // record `group` (false when it cannot be read).
  static bool HoldsCommit(TEngineContext& engine, const std::string& file_name, std::uint64_t group);

 private:
  struct THeader {
    bool hot = false;
    std::uint32_t generation = 0;
    TLengths lengths{};
    std::int64_t owner = 0;
    std::uint64_t group = 0;
    std::uint32_t sum_kind = 0;
  };

  // Makes the journal `file_name` when it does not exist, shared and
  // without emptying a file another opener made meanwhile; raises the
  // system's error.
  void CreateShared(const std::string& file_name);

  // Takes a byte of its own for this opener.
  void TakeOwnerByte();

  // Whether another opener holds the byte `owner`.
  bool OwnerAlive(std::int64_t owner);

  // The header as stored; false when missing or damaged.
  bool ReadHeader(THeader* header);
  std::array<std::uint8_t, 64> EncodeHeader(bool hot) const;
  bool WriteAt(std::int64_t position, const std::uint8_t* bytes, std::size_t count);

  TEngineFile file_;
  bool sync_ = false;
  bool folder_flushed_ = false;  // since this opener opened the journal
  bool hot_ = false;
  bool header_read_ = false;            // since the last write finished
  std::uint32_t known_generation_ = 0;  // the newest the header showed
  std::uint32_t generation_ = 0;
  TLengths lengths_{};
  std::uint64_t group_ = 0;
  std::int64_t end_ = 0;                    // where the next record goes
  std::int64_t owner_ = 0;                  // the byte this opener holds; 0: none
  std::array<std::uint8_t, 64> checked_{};  // the header last written or found sound
  bool checked_known_ = false;
  bool header_staged_ = false;        // staged_ starts with the hot header
  std::vector<std::uint8_t> staged_;  // records not yet appended
};

}  // namespace orn::engine
