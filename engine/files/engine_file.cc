/*
 * Implements an opener of a shared base file taken from the engine's memory or physical file
 * table, keeping its own position in position_. Reads use ReadAt at that position; writes either
 * seek and write under the base file's lock, or go through journal_. When a journal is set, reads
 * and size queries first drain its pending writes. The stream copies pass to the compressed_stream
 * functions: they seek the base handle to this opener's position first and read the position back
 * afterwards. Failures raise engine errors that name the file.
 */
#include "engine/files/engine_file.h"

#include "engine/base/error_codes.h"
#include "engine/files/engine_context.h"
#include "engine/files/file_locks.h"
#include "engine/files/write_journal.h"

namespace orn::engine {

TEngineFile::~TEngineFile() { Close(); }

// The file table returns negated engine codes, so a result of -N raises code N.
void TEngineFile::Check(std::int32_t result, const std::string& name) {
  if (result < 0) engine_.RaiseError(static_cast<std::uint16_t>(-result), {.TableName = name});
}

void TEngineFile::Open() {
  // Existence is checked first, so a missing file raises KALDOR_OSENOENT rather than whatever the
  // open would return.
  if (!Exists()) engine_.RaiseError(KALDOR_OSENOENT, {.TableName = GetFileName()});
  TBaseFile* base = nullptr;
  // read_only goes in as the request and comes back as what the table granted, which then replaces
  // ReadOnly.
  bool read_only = ReadOnly, read_only_attribute = false;
  std::int32_t handle =
      engine_.Files(InMemory).OpenFile(FileName, {.Exclusive = Exclusive, .Temporary = Temporary, .Hidden = Hidden},
                                       &read_only, &read_only_attribute, &base);
  Check(handle, GetFileName());
  base_file_ = base;
  handle_ = handle;
  position_ = 0;
  ReadOnly = read_only;
  ReadOnlyAttribute = read_only_attribute;
  is_open_ = true;
}

void TEngineFile::Close() {
  // Handle 0 marks a closed opener, so calling Close again, or from the destructor after Close,
  // closes nothing twice.
  if (handle_ > 0 && base_file_) engine_.Files(InMemory).CloseFile(base_file_, handle_);
  base_file_ = nullptr;
  handle_ = 0;
  is_open_ = false;
}

void TEngineFile::Create() {
  TBaseFile* base = nullptr;
  std::int32_t handle = engine_.Files(InMemory).CreateFile(FileName, {.Temporary = Temporary, .Hidden = Hidden}, &base);
  Check(handle, GetFileName());
  base_file_ = base;
  handle_ = handle;
  position_ = 0;
  // ReadOnlyAttribute keeps its earlier value.
  ReadOnly = false;
  is_open_ = true;
}

void TEngineFile::Delete() { Check(engine_.Files(InMemory).DeleteFile(FileName), GetFileName()); }

void TEngineFile::Rename(std::string_view new_name) {
  Check(engine_.Files(InMemory).RenameFile(FileName, new_name), GetFileName());
  // Check raises on failure, so FileName changes only after a successful rename and is cut to 255
  // characters.
  FileName = std::string(new_name.substr(0, 255));
}

void TEngineFile::SaveToFile(std::string_view target_name, std::uint8_t compression, const TFileProgress& progress,
                             std::uint16_t step) {
  if (!is_open_) engine_.RaiseError(KALDOR_READERR, {.TableName = GetFileName()});
  Check(SaveFileToFile(engine_, base_file_, handle_, InMemory, target_name, compression, progress, step),
        GetFileName());
}

void TEngineFile::LoadFromFile(std::string_view source_name, const TFileProgress& progress, std::uint16_t step) {
  if (!is_open_) engine_.RaiseError(KALDOR_WRITEERR, {.TableName = GetFileName()});
  Check(LoadFileFromFile(engine_, base_file_, handle_, source_name, InMemory, progress, step), FileName);
}

void TEngineFile::CopyTo(TEngineFile& target, std::uint8_t compression, const TFileProgress& progress,
                         std::uint16_t step) {
  if (!is_open_) engine_.RaiseError(KALDOR_READERR, {.TableName = GetFileName()});
  if (!target.is_open_) engine_.RaiseError(KALDOR_WRITEERR, {.TableName = target.GetFileName()});
  // Holds both file locks across the seek, the copy and the read-back of the position, so that
  // together they form one step.
  TFileLocks locks(base_file_, target.base_file_);
  // The stream functions write at the handle's current position, so this opener's own position is
  // moved there first.
  target.base_file_->Seek(target.handle_, 0, target.position_);
  std::int32_t result =
      CopyFileCompressed(engine_, base_file_, handle_, target.base_file_, target.handle_, compression, progress, step);
  // The position ends after the appended block, so the next CopyTo appends behind it.
  target.position_ = target.base_file_->Seek(target.handle_, 1, 0);
  Check(result, GetFileName());
}

void TEngineFile::CopyFrom(TEngineFile& source, std::int64_t size, const TFileProgress& progress, std::uint16_t step) {
  if (!is_open_) engine_.RaiseError(KALDOR_WRITEERR, {.TableName = GetFileName()});
  if (!source.is_open_) engine_.RaiseError(KALDOR_READERR, {.TableName = source.GetFileName()});
  TFileLocks locks(base_file_, source.base_file_);
  // The source position is read back after the copy, so successive CopyFrom calls read consecutive
  // content blocks.
  source.base_file_->Seek(source.handle_, 0, source.position_);
  std::int32_t result =
      CopyFileUncompressed(engine_, base_file_, handle_, source.base_file_, source.handle_, size, progress, step);
  source.position_ = source.base_file_->Seek(source.handle_, 1, 0);
  Check(result, GetFileName());
}

// Only the source has to be open; this opener's state is not used except for its name in the
// error.
void TEngineFile::SkipContent(TEngineFile& source, std::int64_t size) {
  if (!source.is_open_) engine_.RaiseError(KALDOR_READERR, {.TableName = source.GetFileName()});
  TFileLocks lock(source.base_file_);
  source.base_file_->Seek(source.handle_, 0, source.position_);
  std::int32_t result = SkipCompressedContent(engine_, source.base_file_, source.handle_, size);
  source.position_ = source.base_file_->Seek(source.handle_, 1, 0);
  Check(result, GetFileName());
}

std::int32_t TEngineFile::Read(void* buffer, std::int32_t count, bool allow_short) {
  return ReadAt(buffer, count, allow_short, false);
}

std::int32_t TEngineFile::ReadMapped(void* buffer, std::int32_t count, bool allow_short) {
  return ReadAt(buffer, count, allow_short, true);
}

void TEngineFile::PrefetchMapped(std::int64_t position, std::int32_t count) {
  if (is_open_) base_file_->PrefetchMapped(position, count);
}

std::int32_t TEngineFile::ReadAt(void* buffer, std::int32_t count, bool allow_short, bool mapped) {
  if (!is_open_) engine_.RaiseError(KALDOR_READERR, {.TableName = GetFileName()});
  // Pending journaled writes reach the base file first, so the read sees them.
  Settle();
  const std::int32_t n = base_file_->ReadAt(handle_, position_, buffer, count, mapped);
  if (n < 0) engine_.RaiseError(KALDOR_READERR, {.TableName = GetFileName()});
  // The position advances by the bytes actually read, even when the short read then raises. For
  // example, count 100 and n 60 without allow_short moves it by 60 and raises KALDOR_READERR.
  position_ += n;
  if (n < count && !allow_short) engine_.RaiseError(KALDOR_READERR, {.TableName = GetFileName()});
  return n;
}

void TEngineFile::Write(const void* buffer, std::int32_t count) { WriteOver(buffer, count, nullptr); }

void TEngineFile::WriteOver(const void* buffer, std::int32_t count, const std::uint8_t* on_disk) {
  if (!is_open_) engine_.RaiseError(KALDOR_WRITEERR, {.TableName = GetFileName()});
  bool written = false;
  if (journal_) {
    // When the journal cannot make room, nothing is written and KALDOR_WRITEERR is raised.
    written = journal_->MakeRoom(count);
    if (written) {
      TFileLocks lock(base_file_);
      // on_disk only reaches the journal; a write without a journal ignores it.
      written = journal_->Write(*base_file_, handle_, position_, buffer, count, on_disk);
    }
  } else {
    TFileLocks lock(base_file_);
    base_file_->Seek(handle_, 0, position_);
    const std::int32_t n = base_file_->Write(handle_, buffer, count);
    written = n == count;
  }
  if (!written) engine_.RaiseError(KALDOR_WRITEERR, {.TableName = GetFileName()});
  // The position advances by count only after a successful write.
  position_ += count;
}

void TEngineFile::Settle() {
  // Drain runs only when writes are pending.
  if (journal_ && journal_->Pending() && !journal_->Drain()) {
    engine_.RaiseError(KALDOR_WRITEERR, {.TableName = GetFileName()});
  }
}

bool TEngineFile::Flush() {
  if (!is_open_) return false;
  // Returns false where FlushWritten raises instead.
  if (journal_ && journal_->Pending() && !journal_->Drain()) return false;
  return base_file_->Flush();
}

void TEngineFile::FlushWritten() {
  if (!Flush()) engine_.RaiseError(KALDOR_WRITEERR, {.TableName = GetFileName()});
}

bool TEngineFile::LockBytes(bool lock, std::int64_t offset, std::int64_t length) {
  if (!is_open_) return false;
  return lock ? base_file_->LockRange(offset, length) : base_file_->UnlockRange(offset, length);
}

bool TEngineFile::HeldLocks(std::int64_t offset, std::int64_t length, std::vector<platform::HeldLock>* held) {
  held->clear();
  // held is cleared even when the file is not open, so the caller never sees stale entries.
  return is_open_ && base_file_->HeldLocks(offset, length, held);
}

std::int64_t TEngineFile::Seek(int origin, std::int64_t offset) {
  if (!is_open_) return 0;
  switch (origin) {
    case 0: position_ = offset; break;
    case 1: position_ += offset; break;
    // Any origin other than 0 or 1 counts from the end: size 1000 and offset -10 give 990. GetSize
    // settles the journal first, and only position_ changes.
    default: position_ = GetSize() + offset; break;
  }
  return position_;
}

std::int64_t TEngineFile::GetSize() {
  if (!is_open_) return 0;
  Settle();
  // The size is read under the file lock, so a write in progress on another opener does not
  // overlap it.
  TFileLocks lock(base_file_);
  return base_file_->GetSize();
}

bool TEngineFile::Exists() { return engine_.Files(InMemory).FileExists(FileName); }

// The analysis skips these: they lock the base file when there is one.
void TEngineFile::EnterFileLock() ORN_NO_THREAD_SAFETY_ANALYSIS {
  if (base_file_) base_file_->EnterFileLock();
}

void TEngineFile::LeaveFileLock() ORN_NO_THREAD_SAFETY_ANALYSIS {
  if (base_file_) base_file_->LeaveFileLock();
}

}  // namespace orn::engine
