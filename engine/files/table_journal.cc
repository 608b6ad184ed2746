#include "engine/files/table_journal.h"

#include <xxhash.h>
#include <zlib.h>

#include <cstring>

#include "engine/base/engine_error.h"
#include "engine/base/error_codes.h"
#include "engine/base/packed_bytes.h"
#include "engine/files/commit_record.h"
#include "engine/files/engine_context.h"
#include "engine/files/file_table.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace orn::engine {
namespace {

constexpr char kMagic[8] = {'K', 'J', 'O', 'U', 'R', 'N', 'A', 'L'};
constexpr std::size_t kHeaderSize = 64;
constexpr std::size_t kCrcAt = 60;
constexpr std::size_t kOwnerAt = 40;
constexpr std::size_t kGroupAt = 48;
constexpr std::size_t kSumKindAt = 56;
constexpr std::size_t kRecordHeaderSize = 24;
// Openers' bytes lie in [2^40, 2^41): beyond any journal's data.
constexpr std::int64_t kOwnerBase = std::int64_t{1} << 40;

std::uint32_t Crc(const std::uint8_t* bytes, std::size_t count, std::uint32_t crc = 0) {
  return static_cast<std::uint32_t>(crc32(crc, bytes, static_cast<uInt>(count)));
}

// Record checksums: of a journal written before the kind was recorded, and
// of those written now.
constexpr std::uint32_t kCrcSums = 0;
constexpr std::uint32_t kXxh3Sums = 1;

// The checksum of a record whose 20 header bytes are `head` and whose
// bytes are `bytes`; 0 for an unknown kind, which no record then matches
// unless by chance (a journal of a newer kind is not rolled back wrongly,
// only not at all).
std::uint32_t RecordSum(std::uint32_t kind, const std::uint8_t* head, const std::uint8_t* bytes, std::size_t count) {
  if (kind == kCrcSums) return Crc(bytes, count, Crc(head, 20));
  if (kind != kXxh3Sums) return 0;
  return static_cast<std::uint32_t>(XXH3_64bits_withSeed(bytes, count, XXH3_64bits(head, 20)));
}

}  // namespace

std::string JournalFileName(const std::string& data_file) { return data_file + ".jnl"; }

void TTableJournal::Discard(TEngineContext& engine, const std::string& file_name) {
  TTableJournal journal(engine);
  journal.file_.FileName = file_name;
  if (!journal.file_.Exists()) return;
  journal.file_.Open();
  THeader header;
  if (journal.ReadHeader(&header) && header.hot) {
    journal.generation_ = header.generation;
    journal.lengths_ = header.lengths;
    journal.hot_ = true;
    journal.sync_ = true;  // the files it guarded are replaced for good
    if (!journal.Finish()) engine.RaiseError(KALDOR_WRITEERR, {.TableName = file_name});
  }
  journal.Close();
}

void TTableJournal::Open(const std::string& file_name) {
  file_.FileName = file_name;
  file_.InMemory = false;
  // Another process may create or delete the journal meanwhile: an opening
  // fails when it was just deleted. A missing journal is made shared and
  // without emptying anything (another opener may have made it, and filled
  // it, a moment ago); one that opens for reading alone while it may be
  // written was held by someone for a moment, and is opened again, for
  // writing the journal through it would fail.
  for (int attempt = 0;; ++attempt) {
    try {
      if (!file_.Exists()) CreateShared(file_name);
      file_.ReadOnly = false;
      file_.Open();
      if (file_.ReadOnly && !file_.ReadOnlyAttribute) {
        file_.Engine().RaiseError(KALDOR_OSEACCES, {.TableName = file_name});
      }
      break;
    } catch (const EKALDOREngineError& e) {
      file_.Close();
      // A journal that could not be written is no passing conflict.
      if (attempt == 4 || e.Code() == KALDOR_WRITEERR) throw;
      platform::Sleep(static_cast<std::uint32_t>(1 + attempt * 5));
    }
  }
  hot_ = false;
  header_read_ = false;
  folder_flushed_ = false;
  TakeOwnerByte();
}

void TTableJournal::CreateShared(const std::string& file_name) {
  // The maker holds the new journal alone while it writes a finished header
  // into it: a journal that has one is checked through its mapping, without
  // a system call, at every lock. Whoever opens it meanwhile is refused for
  // that moment and tries again. One that another opener made first is
  // left as it is.
  platform::OpenOptions options;
  options.access = platform::Access::kReadWrite;
  options.share = platform::Share::kNone;
  options.disposition = platform::Disposition::kCreateNew;
  std::unique_ptr<platform::File> created;
  platform::Env& env = file_.Engine().Env();
  const platform::ErrorCode error = env.OpenFile(file_name, options, &created);
  if (error == platform::kErrorFileExists) return;
  if (error != platform::kErrorSuccess) {
    file_.Engine().RaiseError(file_.Engine().CaptureOSError(), {.TableName = file_name});
  }
  generation_ = 0;
  lengths_ = {};
  group_ = 0;
  const auto header = EncodeHeader(false);
  std::uint32_t written = 0;
  // A full disk leaves an empty journal, as good as this one; a disk that
  // fails otherwise is reported.
  const platform::ErrorCode failure =
      created->Write(0, header.data(), static_cast<std::uint32_t>(header.size()), &written);
  if (failure == platform::kErrorSuccess ? written != header.size() : failure != platform::kErrorDiskFull) {
    created.reset();
    env.DeleteFile(file_name);
    file_.Engine().RaiseError(KALDOR_WRITEERR, {.TableName = file_name});
  }
}

void TTableJournal::TakeOwnerByte() {
  owner_ = 0;
  platform::Random random;
  for (int attempt = 0; attempt < 8 && owner_ == 0; ++attempt) {
    const std::int64_t owner =
        kOwnerBase + (std::int64_t{random.Next(1u << 20)} << 20) + std::int64_t{random.Next(1u << 20)};
    if (file_.LockBytes(true, owner, 1)) owner_ = owner;
  }
}

void TTableJournal::Close() {
  if (!file_.IsOpen()) return;
  const bool unfinished = hot_;
  if (owner_ != 0) file_.LockBytes(false, owner_, 1);
  owner_ = 0;
  file_.Close();
  hot_ = false;
  if (unfinished) return;
  try {
    file_.Delete();
  } catch (const EKALDOREngineError&) {
    // Someone else has it open (or it is gone already): theirs to delete.
  }
}

void TTableJournal::Begin(const TLengths& lengths, std::uint64_t group) {
  lengths_ = lengths;
  group_ = group;
  hot_ = false;
  header_staged_ = false;
  staged_.clear();
}

bool TTableJournal::Record(int file, std::int64_t position, const std::uint8_t* bytes, std::int32_t count) {
  Stage(file, position, bytes, count);
  return WriteStaged();
}

void TTableJournal::Stage(int file, std::int64_t position, const std::uint8_t* bytes, std::int32_t count) {
  if (!file_.IsOpen()) return;
  if (!hot_ && !header_staged_) {
    // A new generation, so that records an earlier write left further on
    // never pass for this write's.
    THeader stored;
    if (!header_read_) ReadHeader(&stored);
    generation_ = known_generation_ + 1;
    const auto header = EncodeHeader(true);
    staged_.assign(header.begin(), header.end());
    end_ = 0;
    header_staged_ = true;
  }
  if (count <= 0) return;
  std::uint8_t head[kRecordHeaderSize];
  StoreLE<std::uint32_t>(head, generation_);
  StoreLE<std::uint32_t>(head + 4, static_cast<std::uint32_t>(file));
  StoreLE<std::int64_t>(head + 8, position);
  StoreLE<std::uint32_t>(head + 16, static_cast<std::uint32_t>(count));
  StoreLE<std::uint32_t>(head + 20, RecordSum(kXxh3Sums, head, bytes, static_cast<std::size_t>(count)));
  staged_.insert(staged_.end(), head, head + kRecordHeaderSize);
  staged_.insert(staged_.end(), bytes, bytes + count);
}

bool TTableJournal::WriteStaged() {
  if (staged_.empty()) return true;
  // Whatever happens, the staged bytes are spent: a failed write leaves the
  // journal as it was before them, or hot with a torn tail the checksums
  // refuse.
  const bool first = header_staged_;
  header_staged_ = false;
  // A journal whose name could vanish with the power guards nothing.
  if (sync_ && !folder_flushed_) {
    if (file_.Engine().Files(false).FlushDirectory(file_.FileName) < 0) {
      staged_.clear();
      return false;
    }
    folder_flushed_ = true;
  }
  const bool written = WriteAt(end_, staged_.data(), staged_.size());
  const auto size = static_cast<std::int64_t>(staged_.size());
  staged_.clear();
  if (!written) return false;
  end_ += size;
  if (first) {
    hot_ = true;
    known_generation_ = generation_;
  }
  return !sync_ || file_.Flush();
}

bool TTableJournal::Finish() {
  if (!hot_) return true;
  const auto header = EncodeHeader(false);
  checked_known_ = false;
  if (!WriteAt(0, header.data(), header.size())) return false;
  checked_ = header;
  checked_known_ = true;
  hot_ = false;
  header_read_ = false;
  return !sync_ || file_.Flush();
}

void TTableJournal::Abandon() {
  if (!hot_ || !file_.IsOpen()) return;
  if (owner_ != 0) file_.LockBytes(false, owner_, 1);
  TakeOwnerByte();
}

bool TTableJournal::IsHot() {
  if (!file_.IsOpen()) return false;
  THeader header;
  return ReadHeader(&header) && header.hot && !OwnerAlive(header.owner);
}

bool TTableJournal::OwnerAlive(std::int64_t owner) {
  if (owner < kOwnerBase || owner == owner_) return false;
  if (!file_.LockBytes(true, owner, 1)) return true;
  file_.LockBytes(false, owner, 1);
  return false;
}

void TTableJournal::RollBack(std::span<TEngineFile* const> files) {
  THeader header;
  if (!file_.IsOpen()) return;
  if (!ReadHeader(&header) || !header.hot) {
    hot_ = false;  // nothing stands to be rolled back
    return;
  }
  if (OwnerAlive(header.owner)) return;
  generation_ = header.generation;
  lengths_ = header.lengths;
  group_ = header.group;
  if (group_ != 0 && !TCommitRecord::Pending(file_.Engine(), file_.FileName, group_)) {
    // The commit took effect everywhere: the files stand as they are.
    hot_ = true;
    if (!Finish()) {
      hot_ = false;
      file_.Engine().RaiseError(KALDOR_WRITEERR, {.TableName = file_.FileName});
    }
    return;
  }
  struct TImage {
    int file;
    std::int64_t position;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<TImage> images;
  const std::int64_t size = file_.GetSize();
  std::int64_t at = kHeaderSize;
  std::uint8_t r[kRecordHeaderSize];
  while (at + static_cast<std::int64_t>(kRecordHeaderSize) <= size) {
    file_.Seek(0, at);
    if (file_.Read(r, kRecordHeaderSize, true) != static_cast<std::int32_t>(kRecordHeaderSize)) break;
    const auto count = LoadLE<std::uint32_t>(r + 16);
    const std::int64_t next = at + static_cast<std::int64_t>(kRecordHeaderSize) + count;
    if (LoadLE<std::uint32_t>(r) != header.generation || next > size) break;
    TImage image{static_cast<int>(LoadLE<std::uint32_t>(r + 4)), LoadLE<std::int64_t>(r + 8),
                 std::vector<std::uint8_t>(count)};
    if (file_.Read(image.bytes.data(), static_cast<std::int32_t>(count), true) != static_cast<std::int32_t>(count)) {
      break;
    }
    if (RecordSum(header.sum_kind, r, image.bytes.data(), count) != LoadLE<std::uint32_t>(r + 20)) break;
    images.push_back(std::move(image));
    at = next;
  }
  const auto target = [&](int file) -> TEngineFile* {
    return file >= 0 && file < static_cast<int>(files.size()) ? files[static_cast<std::size_t>(file)] : nullptr;
  };
  for (auto image = images.rbegin(); image != images.rend(); ++image) {
    TEngineFile* file = target(image->file);
    if (!file || image->position < 0) continue;
    file->Seek(0, image->position);
    file->Write(image->bytes.data(), static_cast<std::int32_t>(image->bytes.size()));
  }
  for (int i = 0; i < kFileCount; ++i) {
    TEngineFile* file = target(i);
    const std::int64_t length = header.lengths[static_cast<std::size_t>(i)];
    if (!file || length < 0 || file->GetSize() <= length) continue;
    file->Seek(0, length);
    file->Write(nullptr, 0);
  }
  for (TEngineFile* file : files) {
    if (file && sync_) file->Flush();
  }
  hot_ = true;
  if (!Finish()) {
    hot_ = false;
    file_.Engine().RaiseError(KALDOR_WRITEERR, {.TableName = file_.FileName});
  }
  if (group_ != 0) TCommitRecord::Forget(file_.Engine(), file_.FileName, group_);
}

bool TTableJournal::HoldsCommit(TEngineContext& engine, const std::string& file_name, std::uint64_t group) {
  TTableJournal journal(engine);
  journal.file_.FileName = file_name;
  try {
    if (!journal.file_.Exists()) return false;
    journal.file_.Open();
  } catch (const EKALDOREngineError&) {
    return false;
  }
  THeader header;
  const bool holds = journal.ReadHeader(&header) && header.hot && header.group == group;
  journal.file_.Close();
  return holds;
}

bool TTableJournal::ReadHeader(THeader* header) {
  std::uint8_t bytes[kHeaderSize];
  file_.Seek(0, 0);
  if (file_.ReadMapped(bytes, kHeaderSize, true) != static_cast<std::int32_t>(kHeaderSize)) return false;
  header_read_ = true;
  // The header this opener wrote or checked last needs no second check.
  if (!checked_known_ || std::memcmp(bytes, checked_.data(), kHeaderSize) != 0) {
    if (std::memcmp(bytes, kMagic, sizeof kMagic) != 0 || Crc(bytes, kCrcAt) != LoadLE<std::uint32_t>(bytes + kCrcAt)) {
      return false;
    }
    std::memcpy(checked_.data(), bytes, kHeaderSize);
    checked_known_ = true;
  }
  header->hot = LoadLE<std::uint32_t>(bytes + 8) == 1;
  header->generation = LoadLE<std::uint32_t>(bytes + 12);
  for (int i = 0; i < kFileCount; ++i) {
    header->lengths[static_cast<std::size_t>(i)] = LoadLE<std::int64_t>(bytes + 16 + 8 * i);
  }
  header->owner = LoadLE<std::int64_t>(bytes + kOwnerAt);
  header->group = LoadLE<std::uint64_t>(bytes + kGroupAt);
  header->sum_kind = LoadLE<std::uint32_t>(bytes + kSumKindAt);
  known_generation_ = header->generation;
  return true;
}

std::array<std::uint8_t, 64> TTableJournal::EncodeHeader(bool hot) const {
  std::array<std::uint8_t, kHeaderSize> bytes{};
  std::memcpy(bytes.data(), kMagic, sizeof kMagic);
  StoreLE<std::uint32_t>(bytes.data() + 8, hot ? 1 : 0);
  StoreLE<std::uint32_t>(bytes.data() + 12, generation_);
  for (int i = 0; i < kFileCount; ++i) {
    StoreLE<std::int64_t>(bytes.data() + 16 + 8 * i, lengths_[static_cast<std::size_t>(i)]);
  }
  StoreLE<std::int64_t>(bytes.data() + kOwnerAt, hot ? owner_ : 0);
  StoreLE<std::uint64_t>(bytes.data() + kGroupAt, group_);
  StoreLE<std::uint32_t>(bytes.data() + kSumKindAt, kXxh3Sums);
  StoreLE<std::uint32_t>(bytes.data() + kCrcAt, Crc(bytes.data(), kCrcAt));
  return bytes;
}

bool TTableJournal::WriteAt(std::int64_t position, const std::uint8_t* bytes, std::size_t count) {
  try {
    file_.Seek(0, position);
    file_.Write(bytes, static_cast<std::int32_t>(count));
    return true;
  } catch (const EKALDOREngineError&) {
    return false;
  }
}

}  // namespace orn::engine
