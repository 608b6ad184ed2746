// The lock manager of a database directory. Every process and every engine
// session using the directory coordinates through its lock file
// ("kaldor.lck" by default): the file lists the tables that have been used,
// each owning a fixed slot (its position in the list, from 1; names are never
// removed), and byte-range locks far beyond its end implement the directory
// read and write locks, each table's read and write locks and the
// transaction bytes (see TLockLayout). Readers lock one random byte of a
// range, writers the whole range, so readers rarely collide and a writer
// excludes everyone.
//
// Lock file contents: a signed 32-bit change counter (increased at every
// rewrite, 2147483647 followed by 1), a signed 32-bit length L of the list
// block (these four bytes included), then the names, each a length byte and
// that many characters. The file is rewritten in place and only grows.
//
// A lock file that cannot be created or opened makes the directory work
// without locks (NoLocking): every primitive then answers true at once and
// the database is read-only. A lock file is made whole beside its name and
// then given the name, so that no opener ever sees it half written or held;
// an opener that could open it only for reading because of a passing
// conflict tries again rather than locking through it.
//
// A lock file deleted or replaced while the directory uses it (a person
// removes it, the folder is restored or copied over) is noticed when a lock
// is taken while the directory holds none: the directory then opens the
// file the name holds now (making it first when there is none), gives each
// of its tables the slot that file lists for it (adding those it lacks) and
// takes the lock there. While this process still holds a lock through the
// old file, the new lock is refused instead, as a lock another holds would be.
//
// Threads: one session's thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files/engine_file.h"

namespace orn::engine {

class TDataDirectory;
class TDataDirectoryLocks;
class TEngineContext;

// The table list at the start of a database's lock file: its change count
// (int32), the list's length L (int32, these four bytes included), then the
// table names as short strings, slot 1 first. Read from `file` (open) by
// the directory's locks and by tools that only look; the caller keeps
// writers away if it must. A file too short or a damaged list raises KALDOR_HEADERCORRUPT
// naming the file.
std::int32_t ReadLockFileChangeCount(TEngineContext& engine, TEngineFile& file);
std::vector<std::string> ReadLockFileTables(TEngineContext& engine, TEngineFile& file);

// The locks of one table (one slot of the lock file) held by one database
// object. Errors name the table and the database.
class TDataTableLocks {
 public:
  static constexpr std::uint8_t kReadLocked = 1;
  static constexpr std::uint8_t kWriteLocked = 2;
  static constexpr std::uint8_t kTransLocked = 4;

  TDataTableLocks(TDataDirectoryLocks& owner, std::int32_t slot, std::string table_name)
      : owner_(owner), slot_(slot), table_name_(std::move(table_name)) {}

  // Takes a random read byte of the table range; false, taking nothing, when
  // any lock of this object is held already. Raises KALDOR_READLOCK after the retries.
  bool ReadLock();

  // Releases the read byte when held; raises KALDOR_READUNLOCK when that fails.
  void ReadUnlock();

  // Write-locks the table range (after the transaction byte when
  // `also_trans_lock` and it is not held); answers whether this call took the
  // transaction byte; false at once when write-locked already. Raises KALDOR_WRITELOCK.
  bool WriteLock(bool also_trans_lock);

  // Releases the table range (and the transaction byte when
  // `also_trans_unlock`); raises KALDOR_WRITEUNLOCK.
  void WriteUnlock(bool also_trans_unlock);

  // Locks the table's transaction byte; false when held already; raises
  // KALDOR_TRANSLOCK after the retries.
  bool TransLock();

  // Releases the transaction byte when held; raises KALDOR_TRANSUNLOCK.
  void TransUnlock();

  std::int32_t Slot() const { return slot_; }
  const std::string& TableName() const { return table_name_; }
  std::uint8_t Flags() const { return flags_; }
  std::uint16_t ReadSlot() const { return read_slot_; }

 private:
  friend class TDataDirectoryLocks;
  [[noreturn]] void Raise(std::uint16_t code) const;

  TDataDirectoryLocks& owner_;
  std::int32_t slot_;  // changes only when the lock file was replaced
  const std::string table_name_;
  std::uint8_t flags_ = 0;
  std::uint16_t read_slot_ = 0;
};

class TDataDirectoryLocks {
 public:
  explicit TDataDirectoryLocks(TDataDirectory& directory);
  friend class TDataTableLocks;

  // Releases whatever locks are still held and closes the lock file.
  ~TDataDirectoryLocks();

  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;

  // Opens the lock file, creating it with the directory's current tables
  // when it is missing; sets NoLocking when it cannot be used. Never raises.
  void Open();

  // The directory read and write locks (fixed retries: 32768 waits of 3 ms).
  // Errors KALDOR_LOCKREADLOCK, KALDOR_LOCKREADUNLOCK, KALDOR_LOCKWRITELOCK, KALDOR_LOCKWRITEUNLOCK name the database.
  void ReadLock();
  void ReadUnlock();
  void WriteLock();
  void WriteUnlock();

  // The slot object of `table_name` (without regard to case), appending the
  // name to the lock file when it is new; raises KALDOR_DATABASEFULL beyond 4096 tables.
  TDataTableLocks& GetTableLocks(std::string_view table_name);

  // All transaction bytes, and all table ranges, with the engine's
  // transaction and write lock retries; success sets (clears) flag 4 (2) of
  // every table. Failures raise KALDOR_TRANSLOCK (lock) and KALDOR_TRANSUNLOCK (unlock).
  void TransLockAll();
  void TransUnlockAll();
  // Whether TransLockAll holds every table's transaction byte.
  bool TransAllLocked() const { return trans_all_locked_; }
  void WriteLockAll();
  void WriteUnlockAll();

  // Primitives: true or false, never raising; true at once with NoLocking.
  bool LockReadSlot(std::uint16_t* slot, std::uint16_t retry_count, std::uint16_t wait_time, std::uint64_t base);
  bool UnlockReadSlot(std::uint16_t slot, std::uint64_t base);
  bool LockRange(std::uint16_t retry_count, std::uint16_t wait_time, std::uint64_t length, std::uint64_t offset);
  bool UnlockRange(std::uint64_t length, std::uint64_t offset);

  bool NoLocking() const { return no_locking_; }
  std::int32_t ChangeCount() const { return change_count_; }
  const std::vector<std::unique_ptr<TDataTableLocks>>& TableLocks() const { return table_locks_; }
  TDataDirectory& Directory() const { return directory_; }

  // The database name for error messages.
  std::string DatabaseName() const;

 private:
  // Reads the list when the counter moved; raises KALDOR_HEADERCORRUPT naming the lock file
  // when the list is damaged.
  void ReadTableList();

  // Writes the counter and the whole list, then flushes.
  void WriteTableList();

  // Makes the lock file listing `names` (slot 1 first) when there is none:
  // a new file beside it, written and flushed, then given the name unless
  // another opener's got there first. True when this call made it; never
  // raises.
  bool CreateLockFile(const std::vector<std::string>& names);

  // Takes a lock through `lock` (true when taken), making sure it lands on
  // the file the lock file's name holds: when the directory held no lock
  // before and the name now holds another file (or none), `unlock` gives it
  // back, the directory follows the name (FollowLockFile) and tries again.
  // `lock` must compute its offsets from the slots at each call.
  template <typename Lock, typename Unlock>
  bool LockCurrent(Lock lock, Unlock unlock);

  // Opens the file the lock file's name holds now (making it when missing)
  // and maps every table to the slot it lists (RemapTables); false when this
  // process still holds locks through the old file or it cannot be opened.
  bool FollowLockFile();

  // Gives every table of TableLocks the slot the lock file lists for it,
  // appending those it lacks; under the directory write lock.
  void RemapTables();

  [[noreturn]] void Raise(std::uint16_t code) const;

  TDataDirectory& directory_;
  TEngineFile lock_file_;
  std::int32_t change_count_ = 0;
  std::uint16_t read_slot_ = 0;
  bool read_locked_ = false;
  bool trans_all_locked_ = false;
  bool write_all_locked_ = false;
  std::vector<std::unique_ptr<TDataTableLocks>> table_locks_;
  bool no_locking_ = false;
  std::int32_t held_ = 0;              // locks held through the lock file
  std::uint32_t seen_generation_ = 0;  // of the lock file's base file
  bool following_ = false;             // inside FollowLockFile
};

}  // namespace orn::engine
