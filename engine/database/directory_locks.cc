/*
 * Coordinates the processes and sessions that share a database directory through byte-range locks
 * on one lock file, and keeps that file's table list, which gives each table a fixed slot.
 * TDataDirectoryLocks owns the file, the count of locks held through it and one TDataTableLocks
 * per listed table; the table objects call back into its primitives (LockRange, LockReadSlot and
 * their unlocks) to lock offsets taken from their slot. Each lock is taken through LockCurrent,
 * which may follow a replaced lock file and renumber the slots through RemapTables. Open must run
 * before any lock is taken.
 */
#include "engine/database/directory_locks.h"

#include <algorithm>
#include <cstring>

#include "engine/base/error_codes.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/files/base_file.h"
#include "engine/files/file_locks.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/error.h"
#include "platform/system_info.h"

namespace orn::engine {
namespace {

// Whether the lock that just failed may be had later: it is held by another
// opener. A file system that refuses byte-range locks or has none (a file
// share without lock support) refuses them for good, and waiting out the
// retries would only stall the caller. The caller cleared the last error
// before trying: a failure that names no reason (memory files) is a holder.
bool HeldByAnother() {
  const platform::ErrorCode error = platform::GetLastError();
  return error != platform::kErrorNotSupported && error != platform::kErrorAccessDenied &&
         error != platform::kErrorNotReady;
}

// The directory lock's fixed retries: with a 3 ms wait, 32768 retries wait about 98 seconds before
// giving up. Open makes up to 11 attempts with a pause of 100 between them.
constexpr std::uint16_t kDirectoryRetryCount = 32768;
constexpr std::uint16_t kDirectoryWaitTime = 3;
constexpr int kOpenAttempts = 11;
constexpr std::uint32_t kOpenPause = 100;

// Stores the value little-endian, lowest byte first; GetInt32 reads the same order back, so the
// file's layout is the same on every host.
void PutInt32(std::uint8_t* p, std::int32_t value) {
  const auto v = static_cast<std::uint32_t>(value);
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
  p[2] = static_cast<std::uint8_t>(v >> 16);
  p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::int32_t GetInt32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}

// The lock file's contents: `counter`, the list's length and the names.
std::vector<std::uint8_t> TableListBytes(std::int32_t counter, const std::vector<std::string>& names) {
  // Eight zero bytes are reserved for the counter and the length; they are filled in once the
  // names are appended and the size is known.
  std::vector<std::uint8_t> data(8);
  for (const std::string& name : names) {
    data.push_back(static_cast<std::uint8_t>(name.size()));
    data.insert(data.end(), name.begin(), name.end());
  }
  PutInt32(data.data(), counter);
  // The length counts itself but not the counter. For example, names {"ab"} give 8 + 1 + 2 = 11
  // bytes, a stored length of 7 and a counter of 1.
  PutInt32(data.data() + 4, static_cast<std::int32_t>(data.size() - 4));
  return data;
}

}  // namespace

// --- The lock file's table list -----------------------------------------------

std::int32_t ReadLockFileChangeCount(TEngineContext& engine, TEngineFile& file) {
  std::uint8_t head[4];
  // Reads the counter from the first four bytes; a short read means the file is too short and is
  // reported as a corrupt header.
  file.Seek(0, 0);
  if (file.Read(head, 4, true) != 4) engine.RaiseError(KALDOR_HEADERCORRUPT, {.TableName = file.FileName});
  return GetInt32(head);
}

std::vector<std::string> ReadLockFileTables(TEngineContext& engine, TEngineFile& file) {
  auto corrupt = [&] { engine.RaiseError(KALDOR_HEADERCORRUPT, {.TableName = file.FileName}); };
  std::uint8_t head[4];
  // Reads the list length, which is stored right after the counter.
  file.Seek(0, 4);
  if (file.Read(head, 4, true) != 4) corrupt();
  const std::int32_t length = GetInt32(head);
  // Every name takes at least one byte and there are at most 4096 of them.
  constexpr std::int32_t kMaxListLength = 4 + TLockLayout::kMaxTableSlots * 256;
  // Rejects a length that cannot hold its own four bytes, one beyond 4096 names of up to 256 bytes
  // each, or one running past the file's end, before allocating a buffer of that size.
  if (length < 4 || length > kMaxListLength || 4 + static_cast<std::int64_t>(length) > file.GetSize()) corrupt();
  std::vector<std::uint8_t> names(static_cast<std::size_t>(length - 4));
  if (file.Read(names.data(), length - 4, true) != length - 4) corrupt();
  std::vector<std::string> list;
  // Each name is a length byte followed by that many bytes. A name running past the block, or a
  // 4097th name, makes the list corrupt; a zero length byte yields an empty name.
  for (std::size_t at = 0; at < names.size();) {
    const std::size_t n = names[at++];
    if (at + n > names.size() || list.size() == TLockLayout::kMaxTableSlots) corrupt();
    list.emplace_back(reinterpret_cast<const char*>(names.data() + at), n);
    at += n;
  }
  return list;
}

// --- Table locks ------------------------------------------------------------

template <typename Lock, typename Unlock>
bool TDataDirectoryLocks::LockCurrent(Lock lock, Unlock unlock) {
  constexpr int kFollowAttempts = 8;
  // Following applies only to the first lock the directory takes. While any lock is held,
  // switching files would leave it behind on the old one. Inside FollowLockFile, RemapTables takes
  // the directory write lock through here, and following_ keeps that call from following again.
  const bool first = held_ == 0 && !no_locking_ && !following_ && lock_file_.IsOpen();
  // Another session of the process may already have reopened the shared base file; a generation
  // other than the one last seen means the slots must be remapped before locking.
  if (first && lock_file_.BaseFile()->Generation() != seen_generation_ && !FollowLockFile()) return false;
  for (int attempt = 0;; ++attempt) {
    if (!lock()) return false;
    // A lock taken on a file the name no longer holds would exclude nobody, so it is given back,
    // the name is followed, and `lock` runs again with the new slots. That allows up to 9 tries in
    // all.
    if (!first || lock_file_.BaseFile()->StillNamed()) return true;
    unlock();
    if (attempt == kFollowAttempts || !FollowLockFile()) return false;
  }
}

void TDataTableLocks::Raise(std::uint16_t code) const {
  const std::string database = owner_.DatabaseName();
  owner_.Directory().Engine().RaiseError(code, {.DatabaseName = database, .TableName = table_name_});
}

bool TDataTableLocks::ReadLock() {
  // Any flag, including a write or transaction lock taken by this object, refuses the read lock
  // without taking anything.
  if (flags_ != 0) return false;
  const TEngineSettings& s = owner_.Directory().Engine().Settings();
  const TLockLayout& layout = owner_.Directory().Engine().LockLayout();
  const bool locked = owner_.LockCurrent(
      [&] {
        // TableRange(slot_) is evaluated inside the lambda so that a retry after FollowLockFile
        // uses the slot RemapTables gave the table.
        return owner_.LockReadSlot(&read_slot_, s.TableReadLockRetryCount, s.TableReadLockWaitTime,
                                   layout.TableRange(slot_));
      },
      [&] { owner_.UnlockReadSlot(read_slot_, layout.TableRange(slot_)); });
  // Raise does not return, so the flag is set only when the lock was taken.
  if (!locked) Raise(KALDOR_READLOCK);
  flags_ |= kReadLocked;
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if (!(flags_ & kReadLocked)) return;
  if (!owner_.UnlockReadSlot(read_slot_, owner_.Directory().Engine().LockLayout().TableRange(slot_))) {
    Raise(KALDOR_READUNLOCK);
  }
  flags_ &= static_cast<std::uint8_t>(~kReadLocked);
}

bool TDataTableLocks::WriteLock(bool also_trans_lock) {
  if (flags_ & kWriteLocked) return false;
  const TEngineSettings& s = owner_.Directory().Engine().Settings();
  const TLockLayout& layout = owner_.Directory().Engine().LockLayout();
  // A transaction byte this object already holds, either on its own or through TransLockAll, is
  // not taken again. The return value tells the caller whether to pass `also_trans_unlock` later.
  const bool take_trans = also_trans_lock && !(flags_ & kTransLocked);
  const bool locked = owner_.LockCurrent(
      [&] {
        if (take_trans &&
            !owner_.LockRange(s.TableWriteLockRetryCount, s.TableWriteLockWaitTime, 1, layout.TransactionByte(slot_))) {
          return false;
        }
        if (!owner_.LockRange(s.TableWriteLockRetryCount, s.TableWriteLockWaitTime, TLockLayout::kRangeLength,
                              layout.TableRange(slot_))) {
          // The range failed after this try took the transaction byte; the byte is released so
          // that a failed call leaves nothing held.
          if (take_trans) owner_.UnlockRange(1, layout.TransactionByte(slot_));
          return false;
        }
        return true;
      },
      [&] {
        owner_.UnlockRange(TLockLayout::kRangeLength, layout.TableRange(slot_));
        if (take_trans) owner_.UnlockRange(1, layout.TransactionByte(slot_));
      });
  if (!locked) Raise(KALDOR_WRITELOCK);
  if (take_trans) flags_ |= kTransLocked;
  flags_ |= kWriteLocked;
  return take_trans;
}

void TDataTableLocks::WriteUnlock(bool also_trans_unlock) {
  const TLockLayout& layout = owner_.Directory().Engine().LockLayout();
  if (flags_ & kWriteLocked) {
    if (!owner_.UnlockRange(TLockLayout::kRangeLength, layout.TableRange(slot_))) Raise(KALDOR_WRITEUNLOCK);
    flags_ &= static_cast<std::uint8_t>(~kWriteLocked);
  }
  // A byte held as part of the directory's TransLockAll goes with it.
  if (also_trans_unlock && (flags_ & kTransLocked) && !owner_.TransAllLocked()) {
    if (!owner_.UnlockRange(1, layout.TransactionByte(slot_))) Raise(KALDOR_WRITEUNLOCK);
    flags_ &= static_cast<std::uint8_t>(~kTransLocked);
  }
}

bool TDataTableLocks::TransLock() {
  if (flags_ & kTransLocked) return false;
  const TEngineSettings& s = owner_.Directory().Engine().Settings();
  const TLockLayout& layout = owner_.Directory().Engine().LockLayout();
  const bool locked = owner_.LockCurrent(
      [&] {
        return owner_.LockRange(s.TableTransLockRetryCount, s.TableTransLockWaitTime, 1, layout.TransactionByte(slot_));
      },
      [&] { owner_.UnlockRange(1, layout.TransactionByte(slot_)); });
  if (!locked) {
    const std::string database = owner_.DatabaseName();
    owner_.Directory().Engine().RaiseError(KALDOR_TRANSLOCK, {.DatabaseName = database});
  }
  flags_ |= kTransLocked;
  return true;
}

void TDataTableLocks::TransUnlock() {
  // While TransLockAll is in force, the single range covering all the bytes is released only by
  // TransUnlockAll.
  if (!(flags_ & kTransLocked) || owner_.TransAllLocked()) return;
  if (!owner_.UnlockRange(1, owner_.Directory().Engine().LockLayout().TransactionByte(slot_))) {
    const std::string database = owner_.DatabaseName();
    owner_.Directory().Engine().RaiseError(KALDOR_TRANSUNLOCK, {.DatabaseName = database});
  }
  flags_ &= static_cast<std::uint8_t>(~kTransLocked);
}

// --- Directory locks ----------------------------------------------------------

TDataDirectoryLocks::TDataDirectoryLocks(TDataDirectory& directory)
    : directory_(directory), lock_file_(directory.Engine()) {}

TDataDirectoryLocks::~TDataDirectoryLocks() {
  // Other sessions of the process may keep the lock file open, so closing
  // it would not release what this object holds: release it first.
  const TLockLayout& layout = directory_.Engine().LockLayout();
  for (const auto& locks : table_locks_) {
    if (locks->flags_ & TDataTableLocks::kReadLocked)
      UnlockReadSlot(locks->read_slot_, layout.TableRange(locks->slot_));
    // When WriteLockAll is in force, the table ranges are part of the one all-tables range
    // released below, so they are not unlocked one by one.
    if ((locks->flags_ & TDataTableLocks::kWriteLocked) && !write_all_locked_) {
      UnlockRange(TLockLayout::kRangeLength, layout.TableRange(locks->slot_));
    }
    if ((locks->flags_ & TDataTableLocks::kTransLocked) && !trans_all_locked_) {
      UnlockRange(1, layout.TransactionByte(locks->slot_));
    }
  }
  if (write_all_locked_) UnlockRange(TLockLayout::AllTableRangesLength(), layout.AllTableRanges());
  if (trans_all_locked_) UnlockRange(TLockLayout::AllTransactionBytesLength(), layout.AllTransactionBytes());
  if (read_locked_) UnlockReadSlot(read_slot_, layout.DirectoryRange());
  lock_file_.Close();
}

std::string TDataDirectoryLocks::DatabaseName() const { return directory_.GetDatabaseName(); }

void TDataDirectoryLocks::Raise(std::uint16_t code) const {
  const std::string database = DatabaseName();
  directory_.Engine().RaiseError(code, {.DatabaseName = database});
}

bool TDataDirectoryLocks::CreateLockFile(const std::vector<std::string>& names) {
  TEngineContext& engine = directory_.Engine();
  // A new file starts with counter 1, which matches the change_count_ that Open sets when this
  // call made the file.
  const std::vector<std::uint8_t> data = TableListBytes(1, names);
  TEngineFile file(engine);
  file.InMemory = lock_file_.InMemory;
  file.Hidden = true;
  // A memory file is private to the process, whose file table keeps a
  // second creator out; a file on disk is written under another name first.
  file.FileName = lock_file_.InMemory ? lock_file_.FileName
                                      : lock_file_.FileName + "." + std::to_string(platform::CurrentProcessId()) + "-" +
                                            std::to_string(engine.Random().Next(1000000000)) + ".tmp";
  try {
    file.Create();
    file.Write(data.data(), static_cast<std::int32_t>(data.size()));
    file.FlushWritten();
    file.Close();
  } catch (const std::exception&) {
    file.Close();
    if (!lock_file_.InMemory) engine.Env().DeleteFile(file.FileName);
    return false;
  }
  if (lock_file_.InMemory) return true;
  // On disk, past the file table: the process may still hold a lock file
  // by that name open that is gone from the folder.
  if (engine.Env().MoveFile(file.FileName, lock_file_.FileName) == platform::kErrorSuccess) return true;
  engine.Env().DeleteFile(file.FileName);  // another opener made it first
  return false;
}

void TDataDirectoryLocks::Open() {
  TEngineContext& engine = directory_.Engine();
  // Every attempt opens the same name; a memory directory keeps its lock file in memory.
  lock_file_.InMemory = directory_.IsMemory();
  lock_file_.FileName = directory_.Directory() + engine.LockFileName();
  lock_file_.Hidden = true;
  bool opened = false;
  for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
    if (attempt > 0) platform::Sleep(kOpenPause);
    // The file is created only when it is missing; a file that another opener made is used as it
    // stands.
    if (!lock_file_.Exists()) {
      std::vector<std::string> names = directory_.GetTableNames();
      // Tables beyond the 4096 slots get no slot here; GetTableLocks raises KALDOR_DATABASEFULL
      // for them later.
      if (names.size() > TLockLayout::kMaxTableSlots) names.resize(TLockLayout::kMaxTableSlots);
      if (CreateLockFile(names)) {
        // Slots are list positions from 1, so the objects built here match the file just written,
        // and ReadTableList is skipped below.
        table_locks_.clear();
        for (std::string& name : names) {
          const auto slot = static_cast<std::int32_t>(table_locks_.size() + 1);
          table_locks_.push_back(std::make_unique<TDataTableLocks>(*this, slot, std::move(name)));
        }
        change_count_ = 1;
      } else if (!lock_file_.Exists()) {
        break;  // it cannot be made here (a missing or read-only folder)
      }
    }
    try {
      lock_file_.Close();
      lock_file_.Exclusive = false;
      lock_file_.ReadOnly = false;
      lock_file_.Open();
      // Only a lock file that may not be written makes the database work
      // without locks; one that opened for reading alone because another
      // opener held it for a moment is tried again, for locks through it
      // would not exclude the others'.
      if (lock_file_.ReadOnly && !lock_file_.ReadOnlyAttribute) {
        lock_file_.Close();
        continue;
      }
      // A lock file marked read-only makes every primitive answer true at once and leaves the
      // table list unread.
      no_locking_ = lock_file_.ReadOnlyAttribute;
      seen_generation_ = lock_file_.BaseFile()->Generation();
      // The file was made elsewhere (or on an earlier attempt that failed after creating), so its
      // list is loaded under the directory read lock. change_count_ is still 0 here, and since
      // written counters start at 1 and wrap to 1, the read always fills the list.
      if (table_locks_.empty()) {
        ReadLock();
        try {
          ReadTableList();
        } catch (...) {
          ReadUnlock();
          throw;
        }
        ReadUnlock();
      }
      opened = true;
    } catch (const std::exception&) {
      // Any failure, a raised lock error included, closes the file and leaves it to the next
      // attempt.
      lock_file_.Close();
    }
  }
  // After 11 failed attempts the directory works without locks.
  if (!opened) no_locking_ = true;
}

bool TDataDirectoryLocks::FollowLockFile() {
  TBaseFile* base = lock_file_.BaseFile();
  // The base file is still the one the name holds when only another session moved the generation
  // on; then only the remap is needed.
  if (!base->StillNamed()) {
    platform::FileAttributes attributes;
    if (directory_.Engine().Env().GetFileAttributes(lock_file_.FileName, &attributes) != platform::kErrorSuccess) {
      std::vector<std::string> names;
      for (const auto& locks : table_locks_) names.push_back(locks->TableName());
      // The name holds nothing, so a file listing this directory's tables in their current slot
      // order is made. A false result, when another opener made it first, is ignored because
      // Reopen opens whichever file the name now holds.
      CreateLockFile(names);
    }
    if (!base->Reopen()) return false;
  }
  seen_generation_ = base->Generation();
  following_ = true;
  try {
    RemapTables();
  } catch (...) {
    following_ = false;
    throw;
  }
  following_ = false;
  return true;
}

void TDataDirectoryLocks::RemapTables() {
  TEngineContext& engine = directory_.Engine();
  // The directory write lock keeps others from appending names between the read below and the
  // rewrite when this directory adds its own.
  WriteLock();
  try {
    std::int32_t counter = 0;
    std::vector<std::string> listed;
    {
      TFileLocks guard(lock_file_.BaseFile());
      counter = ReadLockFileChangeCount(engine, lock_file_);
      listed = ReadLockFileTables(engine, lock_file_);
    }
    auto listed_at = [&](const std::string& name) {
      return std::find_if(listed.begin(), listed.end(),
                          [&](const std::string& n) { return platform::AnsiCompareNoCase(n, name) == 0; });
    };
    std::size_t missing = 0;
    for (const auto& locks : table_locks_) missing += listed_at(locks->TableName()) == listed.end() ? 1 : 0;
    // Tables this directory knows but the file lacks are appended, so together they must still fit
    // in 4096 slots.
    if (listed.size() + missing > TLockLayout::kMaxTableSlots) Raise(KALDOR_DATABASEFULL);
    std::vector<std::unique_ptr<TDataTableLocks>> mapped(listed.size());
    std::vector<std::unique_ptr<TDataTableLocks>> appended;
    for (auto& locks : table_locks_) {
      auto at = listed_at(locks->TableName());
      // Each object goes to the position where the file lists its name (compared without case). If
      // that position is already taken, or the name is unlisted, the object is appended.
      if (at != listed.end() && !mapped[static_cast<std::size_t>(at - listed.begin())]) {
        mapped[static_cast<std::size_t>(at - listed.begin())] = std::move(locks);
      } else {
        appended.push_back(std::move(locks));
      }
    }
    for (std::size_t i = 0; i < listed.size(); ++i) {
      // Names only the file lists get new objects; the slot 0 given here is overwritten just
      // below.
      if (!mapped[i]) mapped[i] = std::make_unique<TDataTableLocks>(*this, 0, listed[i]);
    }
    for (auto& locks : appended) mapped.push_back(std::move(locks));
    // For example, objects A(1), B(2) against a file listing [B, C] become B = 1, C = 2, A = 3,
    // and the list is rewritten with A appended. The objects are moved as unique_ptrs, so
    // references returned earlier stay valid.
    for (std::size_t i = 0; i < mapped.size(); ++i) mapped[i]->slot_ = static_cast<std::int32_t>(i + 1);
    table_locks_ = std::move(mapped);
    change_count_ = counter;
    if (!appended.empty()) WriteTableList();
  } catch (...) {
    WriteUnlock();
    throw;
  }
  WriteUnlock();
}

bool TDataDirectoryLocks::LockReadSlot(std::uint16_t* slot, std::uint16_t retry_count, std::uint16_t wait_time,
                                       std::uint64_t base) {
  if (no_locking_) return true;
  platform::Random& random = directory_.Engine().Random();
  std::uint32_t failures = 0;
  for (;;) {
    *slot = static_cast<std::uint16_t>(std::max<std::uint32_t>(1, random.Next(TLockLayout::kMaxReadSlots + 1)));
    // Clearing the error lets HeldByAnother count a failure that sets no error as a holder.
    platform::SetLastError(platform::kErrorSuccess);
    if (lock_file_.LockBytes(true, static_cast<std::int64_t>(base + *slot - 1), 1)) {
      // held_ counts the locks held through the lock file; LockCurrent follows a replaced file
      // only while it is 0.
      ++held_;
      return true;
    }
    // The retries follow the first try, so up to retry_count + 1 tries are made; a refusal that
    // waiting cannot cure returns at once.
    if (++failures > retry_count || !HeldByAnother()) return false;
    platform::Sleep(wait_time);
  }
}

bool TDataDirectoryLocks::UnlockReadSlot(std::uint16_t slot, std::uint64_t base) {
  if (no_locking_) return true;
  // held_ drops only when the unlock succeeded, so a failed unlock still counts as held.
  if (!lock_file_.LockBytes(false, static_cast<std::int64_t>(base + slot - 1), 1)) return false;
  --held_;
  return true;
}

bool TDataDirectoryLocks::LockRange(std::uint16_t retry_count, std::uint16_t wait_time, std::uint64_t length,
                                    std::uint64_t offset) {
  if (no_locking_) return true;
  std::uint32_t failures = 0;
  // The sleep sits in the loop's increment, so it runs between tries and never before the first.
  for (;; platform::Sleep(wait_time)) {
    platform::SetLastError(platform::kErrorSuccess);
    if (lock_file_.LockBytes(true, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length))) break;
    if (++failures > retry_count || !HeldByAnother()) return false;
  }
  ++held_;
  return true;
}

bool TDataDirectoryLocks::UnlockRange(std::uint64_t length, std::uint64_t offset) {
  if (no_locking_) return true;
  if (!lock_file_.LockBytes(false, static_cast<std::int64_t>(offset), static_cast<std::int64_t>(length))) {
    return false;
  }
  --held_;
  return true;
}

void TDataDirectoryLocks::ReadLock() {
  const std::uint64_t range = directory_.Engine().LockLayout().DirectoryRange();
  if (!LockCurrent([&] { return LockReadSlot(&read_slot_, kDirectoryRetryCount, kDirectoryWaitTime, range); },
                   [&] { UnlockReadSlot(read_slot_, range); })) {
    Raise(KALDOR_LOCKREADLOCK);
  }
  read_locked_ = true;
}

void TDataDirectoryLocks::ReadUnlock() {
  if (!read_locked_) return;
  if (!UnlockReadSlot(read_slot_, directory_.Engine().LockLayout().DirectoryRange())) Raise(KALDOR_LOCKREADUNLOCK);
  read_locked_ = false;
}

void TDataDirectoryLocks::WriteLock() {
  const std::uint64_t range = directory_.Engine().LockLayout().DirectoryRange();
  // Locking the whole directory range overlaps every reader's single byte, so this waits out all
  // directory readers and blocks new ones.
  if (!LockCurrent(
          [&] { return LockRange(kDirectoryRetryCount, kDirectoryWaitTime, TLockLayout::kRangeLength, range); },
          [&] { UnlockRange(TLockLayout::kRangeLength, range); })) {
    Raise(KALDOR_LOCKWRITELOCK);
  }
}

void TDataDirectoryLocks::WriteUnlock() {
  if (!UnlockRange(TLockLayout::kRangeLength, directory_.Engine().LockLayout().DirectoryRange())) {
    Raise(KALDOR_LOCKWRITEUNLOCK);
  }
}

void TDataDirectoryLocks::ReadTableList() {
  if (no_locking_) return;
  TFileLocks guard(lock_file_.BaseFile());
  const std::int32_t counter = ReadLockFileChangeCount(directory_.Engine(), lock_file_);
  // Any rewrite changes the counter, so an unchanged counter means the list is the one already
  // loaded.
  if (counter == change_count_) return;
  std::vector<std::string> list = ReadLockFileTables(directory_.Engine(), lock_file_);
  change_count_ = counter;
  // Names are never removed and slots are positions, so only entries beyond those already known
  // are new. Entries already held keep their objects.
  for (std::size_t i = table_locks_.size(); i < list.size(); ++i) {
    auto locks = std::make_unique<TDataTableLocks>(*this, static_cast<std::int32_t>(i + 1), std::move(list[i]));
    // An all-tables lock already covers the new slot's bytes, so the new entry starts with the
    // matching flags.
    if (trans_all_locked_) locks->flags_ |= TDataTableLocks::kTransLocked;
    if (write_all_locked_) locks->flags_ |= TDataTableLocks::kWriteLocked;
    table_locks_.push_back(std::move(locks));
  }
}

void TDataDirectoryLocks::WriteTableList() {
  if (no_locking_) return;
  TFileLocks guard(lock_file_.BaseFile());
  // The counter wraps from 2147483647 to 1 and never reaches 0, the value Open starts from.
  change_count_ = change_count_ == 2147483647 ? 1 : change_count_ + 1;
  std::vector<std::string> names;
  names.reserve(table_locks_.size());
  for (const auto& locks : table_locks_) names.push_back(locks->TableName());
  const std::vector<std::uint8_t> data = TableListBytes(change_count_, names);
  // The whole list is rewritten from offset 0. The file only grows because the list only grows, so
  // no old bytes are left past the new end.
  lock_file_.Seek(0, 0);
  lock_file_.Write(data.data(), static_cast<std::int32_t>(data.size()));
  lock_file_.Flush();
}

TDataTableLocks& TDataDirectoryLocks::GetTableLocks(std::string_view table_name) {
  // The directory write lock, together with ReadTableList, keeps two openers from giving the same
  // slot to different names.
  WriteLock();
  try {
    ReadTableList();
    for (const auto& locks : table_locks_) {
      if (platform::AnsiCompareNoCase(locks->TableName(), table_name) == 0) {
        WriteUnlock();
        return *locks;
      }
    }
    if (table_locks_.size() >= TLockLayout::kMaxTableSlots) Raise(KALDOR_DATABASEFULL);
    auto locks = std::make_unique<TDataTableLocks>(*this, static_cast<std::int32_t>(table_locks_.size() + 1),
                                                   std::string(table_name.substr(0, 255)));
    if (trans_all_locked_) locks->flags_ |= TDataTableLocks::kTransLocked;
    if (write_all_locked_) locks->flags_ |= TDataTableLocks::kWriteLocked;
    table_locks_.push_back(std::move(locks));
    WriteTableList();
  } catch (...) {
    WriteUnlock();
    throw;
  }
  WriteUnlock();
  // The entry just appended is the last one in the list, since nothing runs between push_back and
  // here but writing the list.
  return *table_locks_.back();
}

void TDataDirectoryLocks::TransLockAll() {
  const TEngineSettings& s = directory_.Engine().Settings();
  const TLockLayout& layout = directory_.Engine().LockLayout();
  if (!LockCurrent(
          [&] {
            // One range spans every table's transaction byte, so a single lock covers the tables
            // known now and any appended later.
            return LockRange(s.TableTransLockRetryCount, s.TableTransLockWaitTime,
                             TLockLayout::AllTransactionBytesLength(), layout.AllTransactionBytes());
          },
          [&] { UnlockRange(TLockLayout::AllTransactionBytesLength(), layout.AllTransactionBytes()); })) {
    Raise(KALDOR_TRANSLOCK);
  }
  trans_all_locked_ = true;
  // Each table object is marked as holding its byte, so TDataTableLocks::TransLock reports it held
  // and TransUnlock leaves it alone.
  for (auto& locks : table_locks_) locks->flags_ |= TDataTableLocks::kTransLocked;
}

void TDataDirectoryLocks::TransUnlockAll() {
  if (!UnlockRange(TLockLayout::AllTransactionBytesLength(), directory_.Engine().LockLayout().AllTransactionBytes())) {
    Raise(KALDOR_TRANSUNLOCK);
  }
  trans_all_locked_ = false;
  // The flag is cleared on every table, including one that had also taken its byte by itself; that
  // byte was released along with the whole range.
  for (auto& locks : table_locks_) locks->flags_ &= static_cast<std::uint8_t>(~TDataTableLocks::kTransLocked);
}

void TDataDirectoryLocks::WriteLockAll() {
  const TEngineSettings& s = directory_.Engine().Settings();
  const TLockLayout& layout = directory_.Engine().LockLayout();
  if (!LockCurrent(
          [&] {
            return LockRange(s.TableWriteLockRetryCount, s.TableWriteLockWaitTime, TLockLayout::AllTableRangesLength(),
                             layout.AllTableRanges());
          },
          [&] { UnlockRange(TLockLayout::AllTableRangesLength(), layout.AllTableRanges()); })) {
    Raise(KALDOR_TRANSLOCK);
  }
  write_all_locked_ = true;
  // Each table is marked write-locked, so that TDataTableLocks::WriteLock returns false for it;
  // the destructor releases the single range instead of each table range.
  for (auto& locks : table_locks_) locks->flags_ |= TDataTableLocks::kWriteLocked;
}

void TDataDirectoryLocks::WriteUnlockAll() {
  if (!UnlockRange(TLockLayout::AllTableRangesLength(), directory_.Engine().LockLayout().AllTableRanges())) {
    Raise(KALDOR_TRANSUNLOCK);
  }
  write_all_locked_ = false;
  for (auto& locks : table_locks_) locks->flags_ &= static_cast<std::uint8_t>(~TDataTableLocks::kWriteLocked);
}

}  // namespace orn::engine
