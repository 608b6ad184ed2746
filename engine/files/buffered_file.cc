#include "engine/files/buffered_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "engine/files/changed_range.h"

namespace orn::engine {
namespace {

// The most bytes one read or write of buffers moves; longer read-aheads are
// cut and longer runs are written in several transfers.
constexpr std::int64_t kMaxTransferBytes = 16 << 20;

// The most bytes one transfer to or from the spill file moves: spilling and
// the copy at the commit go in pieces this big, so that a transaction's
// memory stays small whatever it spilled.
constexpr std::int64_t kSpillTransferBytes = 1 << 20;

// Buffers keep their bytes on disk when written in runs of at most
// kOnDiskRunMost buffers in flushes of at most kOnDiskFlushMost, and a file
// keeps at most kOnDiskBudget bytes of them.
constexpr std::size_t kOnDiskFlushMost = 16;
constexpr std::size_t kOnDiskRunMost = 4;
constexpr std::int64_t kOnDiskBudget = 1 << 20;

// A cache keeps the runs walkers read (TKeptRuns) only when its limit holds
// at least this many chunks.
constexpr std::int64_t kKeepCacheChunks = 16;

// How many buffers of `size` bytes fit into one transfer of `limit` bytes
// (at least 1).
std::int64_t BuffersPerTransfer(std::uint32_t size, std::int64_t limit = kMaxTransferBytes) {
  return std::max<std::int64_t>(1, limit / size);
}

}  // namespace

std::int32_t CachedBufferLimit(std::int64_t size_limit, std::int32_t count_limit, std::uint32_t data_size,
                               std::size_t object_size) {
  const std::int32_t count = std::max(1, count_limit);
  if (data_size == 0) return count;
  const std::int64_t by_size = size_limit / static_cast<std::int64_t>(data_size + object_size);
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(by_size, 1, count));
}

std::uint8_t* TBufferedFile::TScratch::Reserve(std::size_t size) {
  if (size > size_) {
    data_ = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    size_ = size;
  }
  return data_.get();
}

TBufferedFile::TBufferedFile(TEngineContext& engine, TBufferedFileOwner& table) : TEngineFile(engine), table_(table) {}

TBufferedFile::~TBufferedFile() = default;

TPinnedBuffer<> TBufferedFile::Pin(TBuffer* buffer) {
  ++buffer->pin_count_;
  return TPinnedBuffer<>(buffer);
}

void TBufferUnpin::FreeDetached(TBuffer* buffer) { buffer->owner_.FreeDetached(buffer); }

void TBufferedFile::FreeDetached(TBuffer* buffer) {
  std::erase_if(detached_, [buffer](const std::unique_ptr<TBuffer>& b) { return b.get() == buffer; });
}

TPinnedBuffer<> TBufferedFile::GetBuffer(std::uint8_t kind, std::int32_t number, TReadAhead read_ahead) {
  const std::int64_t count = BufferCount();
  if (number <= 0 || number > count + 1) RaiseBuffersCorrupt();

  if (number == count + 1) {
    CheckFull();
    // A buffer still cached beyond the end (the file was cut) is stale.
    if (TBuffer* stale = FindCachedBuffer(number)) {
      if (stale->pin_count_ > 0) RaiseBuffersCorrupt();
      Remove(stale);
    }
    // With a cache larger than what a transaction keeps changed, the
    // buffers a transaction adds go to the spill file a budget at a time
    // and leave the cache, so that a long insert stays small and fast
    // whatever the limit.
    if (table_.InTransaction() && capacity_ > SpillBudget() && ++added_since_spill_ >= SpillBudget()) {
      added_since_spill_ = 0;
      if (SpillBuffers()) {
        // Kept for the buffers added next, rather than freed and allocated
        // again.
        const auto keep = static_cast<std::size_t>(SpillBudget());
        for (TBuffer* spilled : flush_list_) {
          std::unique_ptr<TBuffer> removed = Remove(spilled);
          if (spare_.size() < keep) spare_.push_back(std::move(removed));
        }
      }
    }
    TPinnedBuffer<> buffer = Pin(Insert(AllocateBuffer(kind, number)));
    ++statistics_.BufferHits;
    AddBufferSlot();
    return buffer;
  }

  TBuffer* found = nullptr;
  TBuffer* probe = head_;
  for (std::int32_t depth = RecentProbeDepth(); probe && depth > 0; --depth, probe = probe->next_) {
    if (probe->number_ == number) {
      found = probe;
      break;
    }
  }
  if (!found) found = FindCachedBuffer(number);
  if (found) {
    MoveToFront(found);
    ++statistics_.BufferHits;
    return Pin(found);
  }

  if (!table_.StrictChangeDetection() && table_.CheckForChanges()) return {};
  std::int32_t read_count = 1;
  const TReadMode mode = read_ahead.Mode;
  if (mode != TReadMode::kNone) {
    // Neither past the last buffer nor, walking backwards, before the first.
    const std::int32_t available = mode == TReadMode::kBackward ? number : BufferCount() - number + 1;
    read_count = std::max(1, std::min(ReadAheadCount(read_ahead), available));
  }
  TPinnedBuffer<> read = ReadBuffers(kind, number, read_count, mode);
  if (!read || read->number_ != number) RaiseBuffersCorrupt();
  return read;
}

TPinnedBuffer<> TBufferedFile::ReadBuffers(std::uint8_t kind, std::int32_t number, std::int32_t count, TReadMode mode) {
  ++statistics_.ReadCalls;
  const std::uint32_t size = CheckedBufferSize();
  count = static_cast<std::int32_t>(std::min<std::int64_t>(count, BuffersPerTransfer(size)));
  // A buffer the spill file holds comes from there, with its held
  // neighbours; the file's older bytes of such buffers are never loaded.
  const bool from_spill = spill_ && spill_->Holds(number);
  if (spill_) count = std::max(1, spill_->RunLength(number, mode == TReadMode::kBackward ? -1 : 1, count, from_spill));
  const std::int32_t first_number = mode == TReadMode::kBackward ? number - count + 1 : number;

  // Ends the read on every path.
  struct TReadScope {
    TBufferedFile& file;
    ~TReadScope() {
      file.read_size_ = 0;
      file.read_position_ = 0;
    }
  } scope{*this};
  TPinnedBuffer<> result;

  read_size_ = static_cast<std::int32_t>(size) * count;
  read_position_ = FirstBufferOffset() + static_cast<std::int64_t>(first_number - 1) * size;
  std::uint8_t* bytes = read_buffer_.Reserve(static_cast<std::size_t>(read_size_));
  std::int32_t got = read_size_;
  if (from_spill) {
    spill_->Read(first_number, bytes, count);
  } else {
    // A read-ahead may pass the end of the file, where the buffers added
    // since the last write wait in the cache.
    const bool allow_short = count > 1 || ((Exclusive || table_.InTransaction()) && table_.HasWritten());
    Seek(0, read_position_);
    got = ReadFile(bytes, read_size_, allow_short);
  }
  ++statistics_.ReadOperations;
  statistics_.BytesRead += got;

  const std::int32_t whole = got / static_cast<std::int32_t>(size);
  for (std::int32_t i = 0; i < whole; ++i) {
    const std::int32_t n = first_number + i;
    const std::span<const std::uint8_t> image(bytes + static_cast<std::size_t>(i) * size, size);
    TBuffer* buffer = FindCachedBuffer(n);
    if (buffer) {
      // A cached buffer is refreshed unless someone uses or changed it.
      if (buffer->pin_count_ == 0 && !buffer->IsDirty()) {
        buffer->LoadFrom(image);
        ForgetOnDisk(buffer);
        NoteChanged();
      }
    } else {
      buffer = Insert(AllocateBuffer(kind, n, image));
    }
    // Pinned at once, so that the rest of the read cannot replace it.
    if (n == number) result = Pin(buffer);
  }
  // The read-ahead fell short of the buffer asked for: that one alone then.
  if (!result && count > 1 && !from_spill) return ReadBuffers(kind, number, 1, mode);
  return result;
}

std::int32_t TBufferedFile::ReadRun(std::int32_t first, std::span<std::uint8_t> target, const std::uint8_t** in_place) {
  const std::uint32_t size = CheckedBufferSize();
  if (spill_ || size != BufferDataSize()) return 0;
  if (!table_.StrictChangeDetection() && table_.CheckForChanges()) return -1;
  const std::int64_t wanted =
      std::min<std::int64_t>(static_cast<std::int64_t>(target.size() / size), std::int64_t{BufferCount()} - first + 1);
  if (first < 1 || wanted <= 0) return 0;
  ++statistics_.ReadCalls;
  const bool keeping = kept_.Bytes() > 0 || KeepRoom(size) >= TKeptRuns::ChunkBytes(size);
  if (in_place) {
    *in_place = nullptr;
    // A kept chunk with nothing of this session's over it is read where it lies.
    if (keeping && dirty_.empty()) {
      const std::int32_t per_chunk = TKeptRuns::ChunkBuffers(size);
      const auto index = static_cast<std::size_t>((first - 1) / per_chunk);
      const std::int32_t at = first - 1 - static_cast<std::int32_t>(index) * per_chunk;
      std::int32_t held = 0;
      const std::uint8_t* chunk = KeptChunk(index, held);
      if (chunk && held > at) {
        *in_place = chunk + std::size_t{size} * at;
        return static_cast<std::int32_t>(std::min<std::int64_t>(held - at, wanted));
      }
    }
  }
  // Buffers past the end of the file (added since the last write) come
  // through the cache.
  const std::int32_t whole =
      keeping ? ReadKept(first, wanted, target.data()) : ReadDecoded(first, wanted, target.data());
  // The changes this session keeps in the cache lie over the file's bytes.
  auto overlay = [&](const TBuffer& buffer) {
    const std::int32_t at = buffer.number_ - first;
    if (buffer.dirty_ && at >= 0 && at < whole) {
      std::copy_n(buffer.Data(), size, target.begin() + static_cast<std::ptrdiff_t>(std::size_t{size} * at));
    }
  };
  if (dirty_.size() <= static_cast<std::size_t>(whole)) {
    for (const TBuffer* buffer : dirty_) overlay(*buffer);
  } else {
    for (std::int32_t i = 0; i < whole; ++i) {
      if (const TBuffer* buffer = FindCachedBuffer(first + i)) overlay(*buffer);
    }
  }
  return whole;
}

void TBufferedFile::Prefetch(std::int32_t number) {
  if (number < 1 || number > BufferCount() || !ReadsMapped() || FindCachedBuffer(number)) return;
  const std::uint32_t size = BufferSize();
  PrefetchMapped(FirstBufferOffset() + static_cast<std::int64_t>(number - 1) * size, static_cast<std::int32_t>(size));
}

bool TBufferedFile::ReadsMapped() const {
  // A session that holds changes of the file reads through system calls,
  // so that a long transaction's resident memory stays the cache's; one that
  // only reads takes the bytes from the file's mapping. (Runs read for walks
  // come whole through the system: a mapping gains them nothing.)
  return dirty_.empty() && !spill_;
}

std::int32_t TBufferedFile::ReadFile(void* target, std::int32_t count, bool allow_short) {
  return ReadsMapped() ? ReadMapped(target, count, allow_short) : Read(target, count, allow_short);
}

std::int32_t TBufferedFile::ReadDecoded(std::int32_t first, std::int64_t count, std::uint8_t* target) {
  const std::uint32_t size = BufferSize();
  Seek(0, FirstBufferOffset() + static_cast<std::int64_t>(first - 1) * size);
  const std::int32_t got = Read(target, static_cast<std::int32_t>(count * size), true);
  ++statistics_.ReadOperations;
  statistics_.BytesRead += got;
  const std::int32_t whole = got / static_cast<std::int32_t>(size);
  for (std::int32_t i = 0; i < whole; ++i) DecodeImage(first + i, {target + std::size_t{size} * i, size});
  return whole;
}

const std::uint8_t* TBufferedFile::KeptChunk(std::size_t index, std::int32_t& held) {
  if (const std::uint8_t* bytes = kept_.Find(index, held)) return bytes;
  const std::uint32_t size = BufferSize();
  if (KeepRoom(size) < TKeptRuns::ChunkBytes(size)) return nullptr;
  const std::int32_t per_chunk = TKeptRuns::ChunkBuffers(size);
  const std::int32_t first = static_cast<std::int32_t>(index) * per_chunk + 1;
  const std::int32_t in_file = std::min(per_chunk, BufferCount() - first + 1);
  if (in_file <= 0) return nullptr;
  auto chunk = std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{size} * in_file);
  held = ReadDecoded(first, in_file, chunk.get());
  if (held == 0) return nullptr;
  const std::uint8_t* bytes = chunk.get();
  kept_.Keep(index, std::move(chunk), held, size);
  return bytes;
}

std::int32_t TBufferedFile::ReadKept(std::int32_t first, std::int64_t count, std::uint8_t* target) {
  const std::uint32_t size = BufferSize();
  const std::int32_t per_chunk = TKeptRuns::ChunkBuffers(size);
  std::int64_t done = 0;
  while (done < count) {
    const auto number = static_cast<std::int32_t>(first + done);
    const auto index = static_cast<std::size_t>((number - 1) / per_chunk);
    const std::int32_t chunk_first = static_cast<std::int32_t>(index) * per_chunk + 1;
    std::int32_t held = 0;
    const std::uint8_t* bytes = KeptChunk(index, held);
    // The cache may have taken the room since: the rest straight from the
    // file then.
    if (!bytes) return static_cast<std::int32_t>(done + ReadDecoded(number, count - done, target + done * size));
    const std::int64_t take = std::min<std::int64_t>(held - (number - chunk_first), count - done);
    if (take <= 0) break;
    std::memcpy(target + done * size, bytes + std::int64_t{number - chunk_first} * size,
                static_cast<std::size_t>(take * size));
    done += take;
  }
  return static_cast<std::int32_t>(done);
}

std::int64_t TBufferedFile::KeepRoom(std::uint32_t size) const {
  const std::int64_t per_buffer = CachedBufferBytes();
  const std::int64_t budget = std::int64_t{CacheLimit()} * per_buffer;
  // Only a cache that holds many chunks keeps any.
  if (budget < kKeepCacheChunks * TKeptRuns::ChunkBytes(size)) return 0;
  return budget - std::int64_t{CachedBufferCount()} * per_buffer - kept_.Bytes();
}

void TBufferedFile::Write(const void* buffer, std::int32_t count) {
  DropKeptRuns();
  TEngineFile::Write(buffer, count);
}

void TBufferedFile::DropKeptRuns() {
  if (kept_.Bytes() == 0) return;
  kept_.Clear();
  // Runs read in place pointed into them.
  NoteChanged();
}

std::unique_ptr<TBuffer> TBufferedFile::AllocateBuffer(std::uint8_t kind, std::int32_t number,
                                                       std::span<const std::uint8_t> image) {
  TBuffer* victim = nullptr;
  if (CachedBufferCount() >= capacity_) {
    if (!table_.InTransaction()) {
      victim = TakeVictim(true);
    } else if (tail_ && !tail_->IsDirty()) {
      victim = FindVictim();
    } else if (CachedBufferCount() >= TransactionCapacity() && SpillBuffers()) {
      // A transaction's changed buffers at the cold end of the list go to
      // the spill file together, rather than being walked past at every miss.
      victim = FindVictim();
    }
  }
  std::unique_ptr<TBuffer> buffer;
  if (victim) {
    buffer = Remove(victim);
    if (buffer->DataSize() != BufferDataSize()) buffer->SetSize(BufferDataSize());
  } else {
    if (CachedBufferCount() >= capacity_) {
      // Everything is dirty or pinned, as in a transaction: grow instead, by
      // half the cache at least, so that a long transaction does not search
      // the whole cache for a victim every few buffers; up to what a
      // transaction may hold when a spill file can take the rest.
      std::int32_t grown = capacity_ + std::max({1, BufferListGrowth(), CachedBufferCount() / 2});
      if (!spill_refused_ && capacity_ < TransactionCapacity()) grown = std::min(grown, TransactionCapacity());
      capacity_ = grown;
    }
    // The cache's own buffers come before the chunks kept in its room.
    if (kept_.Bytes() > 0 && KeepRoom(BufferSize()) < CachedBufferBytes()) DropKeptRuns();
    buffer = NewBuffer();
  }
  buffer->SetNumber(number);
  // A buffer loaded from its image needs no zeroing first.
  if (image.empty()) {
    buffer->Initialize(kind);
  } else {
    buffer->LoadFrom(image);
  }
  return buffer;
}

std::uint32_t TBufferedFile::CheckedBufferSize() {
  const std::uint32_t size = BufferSize();
  if (size == 0 || size > kMaxTransferBytes) RaiseBuffersCorrupt();
  return size;
}

std::unique_ptr<TBuffer> TBufferedFile::NewBuffer() {
  if (!spare_.empty()) {
    std::unique_ptr<TBuffer> buffer = std::move(spare_.back());
    spare_.pop_back();
    if (buffer->DataSize() != BufferDataSize()) buffer->SetSize(BufferDataSize());
    return buffer;
  }
  std::unique_ptr<TBuffer> buffer = CreateBuffer();
  if (!buffer) RaiseBuffersCorrupt();
  return buffer;
}

TBuffer* TBufferedFile::FindVictim() const {
  for (TBuffer* b = tail_; b; b = b->prev_) {
    if (!b->IsDirty() && b->pin_count_ == 0) return b;
  }
  return nullptr;
}

TBuffer* TBufferedFile::TakeVictim(bool may_flush) {
  TBuffer* victim = FindVictim();
  if (!victim && may_flush) {
    FlushBuffers(true);
    victim = FindVictim();
  }
  return victim;
}

bool TBufferedFile::FreeOneBuffer() {
  TBuffer* victim = TakeVictim(true);
  if (!victim) return false;
  Remove(victim);
  return true;
}

bool TBufferedFile::CollectDirty() {
  flush_list_.clear();
  if (dirty_.empty()) return false;
  const std::uint32_t size = CheckedBufferSize();
  const std::int64_t first = FirstBufferOffset();
  bool pinned = false;
  for (TBuffer* b : dirty_) {
    if (b->pin_count_ > 0) {
      pinned = true;
      continue;
    }
    if (read_size_ > 0) {
      // Written now, it would turn clean, and the read in progress would
      // then refresh it from the older bytes it read.
      const std::int64_t offset = first + static_cast<std::int64_t>(b->number_ - 1) * size;
      if (offset >= read_position_ && offset < read_position_ + read_size_) continue;
    }
    flush_list_.push_back(b);
  }
  std::sort(flush_list_.begin(), flush_list_.end(),
            [](const TBuffer* a, const TBuffer* b) { return a->number_ < b->number_; });
  return pinned;
}

void TBufferedFile::NoteDirty(TBuffer* buffer) {
  if (!buffer->cached_ || buffer->dirty_slot_ >= 0) return;
  buffer->dirty_slot_ = static_cast<std::int32_t>(dirty_.size());
  dirty_.push_back(buffer);
}

void TBufferedFile::NoteClean(TBuffer* buffer) {
  const std::int32_t slot = buffer->dirty_slot_;
  if (slot < 0) return;
  TBuffer* last = dirty_.back();
  dirty_[static_cast<std::size_t>(slot)] = last;
  last->dirty_slot_ = slot;
  dirty_.pop_back();
  buffer->dirty_slot_ = -1;
}

bool TBufferedFile::FlushBuffers(bool for_space) {
  if (CollectDirty() && !for_space) RaiseBuffersCorrupt();
  const bool drain = spill_ && !for_space;
  if (drain) DrainSpill();
  const bool wrote = !flush_list_.empty();
  WriteRuns(false, drain ? kSpillTransferBytes : kMaxTransferBytes);
  if (drain) spill_.reset();
  added_since_spill_ = 0;
  return drain || wrote;
}

void TBufferedFile::WriteRuns(bool to_spill, std::int64_t transfer_bytes) {
  if (flush_list_.empty()) return;
  const std::uint32_t size = CheckedBufferSize();
  const std::size_t max_run = static_cast<std::size_t>(BuffersPerTransfer(size, transfer_bytes));
  std::size_t start = 0;
  while (start < flush_list_.size()) {
    std::size_t end = start + 1;
    while (end < flush_list_.size() && end - start < max_run &&
           flush_list_[end]->number_ == flush_list_[end - 1]->number_ + 1) {
      ++end;
    }
    WriteRun(flush_list_.data() + start, end - start, size, to_spill);
    start = end;
  }
}

std::int32_t TBufferedFile::SpillBudget() {
  const std::int64_t per_buffer = std::max<std::int64_t>(1, CachedBufferBytes());
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(TransactionCacheBytes() / per_buffer, 1, INT32_MAX));
}

std::int32_t TBufferedFile::TransactionCapacity() { return std::max(SpillBudget(), CacheLimit()); }

std::int32_t TBufferedFile::CacheLimit() const { return std::max({1, MaxCachedBuffers(), cache_floor_}); }

void TBufferedFile::SetCacheFloor(std::int64_t bytes) {
  cache_floor_ = static_cast<std::int32_t>(std::min<std::int64_t>(bytes / std::max<std::int64_t>(1, BufferSize()),
                                                                  std::numeric_limits<std::int32_t>::max()));
  capacity_ = std::max(capacity_, CacheLimit());
}

bool TBufferedFile::SpillBuffers() {
  if (!table_.InTransaction() || spill_refused_) return false;
  if (!spill_) {
    spill_ = TSpillFile::Create(Engine(), table_.SpillFolder(), GetTableName(), CheckedBufferSize());
    if (!spill_) {
      spill_refused_ = true;
      return false;
    }
  }
  CollectDirty();
  if (flush_list_.empty()) return false;
  WriteRuns(true, kSpillTransferBytes);
  return true;
}

void TBufferedFile::DrainSpill() {
  const std::uint32_t size = CheckedBufferSize();
  const auto max_run =
      static_cast<std::int32_t>(std::min<std::int64_t>(BuffersPerTransfer(size, kSpillTransferBytes), INT32_MAX));
  for (const auto& [first, count] : spill_->HeldRuns(max_run)) {
    std::uint8_t* bytes = write_buffer_.Reserve(static_cast<std::size_t>(count) * size);
    spill_->Read(first, bytes, count);
    Seek(0, FirstBufferOffset() + static_cast<std::int64_t>(first - 1) * size);
    Write(bytes, static_cast<std::int32_t>(static_cast<std::int64_t>(count) * size));
    table_.MarkWritten();
    ++statistics_.WriteOperations;
  }
}

void TBufferedFile::WriteRun(TBuffer* const* run, std::size_t count, std::uint32_t size, bool to_spill) {
  std::uint8_t* bytes = write_buffer_.Reserve(count * size);
  // Short runs of a small flush (one row's write) are the ones written
  // again soon: the leaf it changed, the pages above it.
  const bool few =
      !to_spill && count <= kOnDiskRunMost && flush_list_.size() <= kOnDiskFlushMost && !table_.InTransaction();
  const bool known = few && std::all_of(run, run + count, [](const TBuffer* b) { return b->on_disk_ != nullptr; });
  try {
    for (std::size_t i = 0; i < count; ++i) run[i]->SaveTo({bytes + i * size, size});
    if (to_spill) {
      spill_->Write(run[0]->number_, bytes, static_cast<std::int32_t>(count));
      // The file takes these images at the drain: what it holds now is no
      // longer worth keeping (a transaction's writes seldom kept any).
      for (std::size_t i = 0; on_disk_count_ > 0 && i < count; ++i) ForgetOnDisk(run[i]);
    } else if (known) {
      WriteChanged(run, count, bytes, size);
    } else {
      for (std::size_t i = 0; i < count; ++i) ForgetOnDisk(run[i]);
      Seek(0, FirstBufferOffset() + static_cast<std::int64_t>(run[0]->number_ - 1) * size);
      Write(bytes, static_cast<std::int32_t>(count * size));
      const std::int64_t budget = std::max<std::int64_t>(1, kOnDiskBudget / size);
      for (std::size_t i = 0; few && i < count && run[i]->cached_ && on_disk_count_ < budget; ++i) {
        run[i]->on_disk_ = std::make_unique<std::uint8_t[]>(size);
        std::memcpy(run[i]->on_disk_.get(), bytes + i * size, size);
        ++on_disk_count_;
      }
    }
  } catch (...) {
    // Nothing of the run is known to be written: it stays to be written,
    // and what the file holds there is no longer known.
    for (std::size_t i = 0; i < count; ++i) {
      ForgetOnDisk(run[i]);
      run[i]->MarkDirty();
    }
    throw;
  }
  for (std::size_t i = 0; i < count; ++i) run[i]->MarkClean();
  if (to_spill) return;
  table_.MarkWritten();
  ++statistics_.WriteOperations;
}

void TBufferedFile::WriteChanged(TBuffer* const* run, std::size_t count, const std::uint8_t* bytes,
                                 std::uint32_t size) {
  // Each image is compared only where its buffer says it may have changed.
  std::size_t first = 0;
  std::size_t end = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const TChangedRange in = ChangedRange(bytes + i * size, run[i]->on_disk_.get(), run[i]->SavedChanges(size));
    if (in.First == in.End) continue;
    if (end == 0) first = i * size + in.First;
    end = i * size + in.End;
  }
  if (end == 0) return;  // the file holds these bytes already
  const std::uint8_t* old = run[0]->on_disk_.get();
  if (count > 1) {
    std::uint8_t* joined = kept_buffer_.Reserve(count * size);
    for (std::size_t i = 0; i < count; ++i) std::memcpy(joined + i * size, run[i]->on_disk_.get(), size);
    old = joined;
  }
  DropKeptRuns();
  Seek(0,
       FirstBufferOffset() + static_cast<std::int64_t>(run[0]->number_ - 1) * size + static_cast<std::int64_t>(first));
  WriteOver(bytes + first, static_cast<std::int32_t>(end - first), old + first);
  // The kept bytes follow, in each buffer's share of the range written where
  // they may have changed.
  for (std::size_t i = first / size; i < count && i * size < end; ++i) {
    const TMaybeChanged maybe = run[i]->SavedChanges(size);
    for (std::size_t part = 0; part < maybe.Count; ++part) {
      const std::size_t from = std::max(first, i * size + maybe.Parts[part].First);
      const std::size_t to = std::min(end, i * size + maybe.Parts[part].End);
      if (from < to) std::memcpy(run[i]->on_disk_.get() + (from - i * size), bytes + from, to - from);
    }
  }
}

void TBufferedFile::ForgetOnDisk(TBuffer* buffer) {
  if (!buffer->on_disk_) return;
  buffer->on_disk_.reset();
  --on_disk_count_;
}

void TBufferedFile::FreeAllBuffers() {
  NoteChanged();
  kept_.Clear();
  spare_.clear();
  spill_.reset();
  spill_refused_ = false;
  added_since_spill_ = 0;
  for (TBuffer* dirty : dirty_) dirty->dirty_slot_ = -1;
  dirty_.clear();
  for (std::unique_ptr<TBuffer>& buffer : buffers_.TakeAll()) {
    ForgetOnDisk(buffer.get());
    buffer->next_ = buffer->prev_ = nullptr;
    buffer->cached_ = false;
    if (buffer->pin_count_ > 0) {
      buffer->detached_ = true;
      detached_.push_back(std::move(buffer));
    }
  }
  head_ = tail_ = nullptr;
}

void TBufferedFile::TrimBuffers() {
  const std::int32_t limit = CacheLimit();
  while (CachedBufferCount() > limit && FreeOneBuffer()) {
  }
  capacity_ = std::max(CachedBufferCount(), limit);
}

std::int64_t TBufferedFile::UsedSize() const {
  return FirstBufferOffset() + static_cast<std::int64_t>(BufferCount()) * BufferSize();
}

void TBufferedFile::Open() {
  if (!IsOpen()) TEngineFile::Open();
}

void TBufferedFile::Close() {
  FreeAllBuffers();
  TEngineFile::Close();
}

void TBufferedFile::Create() {
  FreeAllBuffers();
  TEngineFile::Create();
}

void TBufferedFile::ResetBuffers() {
  statistics_ = {};
  capacity_ = CacheLimit();
  read_ahead_limit_ = std::max(1, ReadAheadLimit());
}

void TBufferedFile::EmptyFile() {
  FreeAllBuffers();
  Seek(0, FirstBufferOffset());
  Write(nullptr, 0);
  if (table_.ForceBufferFlush()) FlushWritten();
  table_.MarkWritten();
}

bool TBufferedFile::HeaderChanged() {
  const std::int32_t before = ChangeCount();
  ReadHeader();
  return ChangeCount() != before;
}

std::int32_t TBufferedFile::ReadAheadCount(TReadAhead /*read_ahead*/) { return 1; }

TBuffer* TBufferedFile::FindCachedBuffer(std::int32_t number) const { return buffers_.Find(number); }

TBuffer* TBufferedFile::Insert(std::unique_ptr<TBuffer> buffer) {
  TBuffer* raw = buffer.get();
  buffers_.Add(std::move(buffer));
  LinkFront(raw);
  raw->cached_ = true;
  if (raw->dirty_) NoteDirty(raw);
  return raw;
}

std::unique_ptr<TBuffer> TBufferedFile::Remove(TBuffer* buffer) {
  if (buffer->dirty_) NoteChanged();  // its changes are dropped
  ForgetOnDisk(buffer);
  Unlink(buffer);
  NoteClean(buffer);
  buffer->cached_ = false;
  return buffers_.Take(buffer->number_);
}

void TBufferedFile::LinkFront(TBuffer* buffer) {
  buffer->prev_ = nullptr;
  buffer->next_ = head_;
  if (head_) {
    head_->prev_ = buffer;
  } else {
    tail_ = buffer;
  }
  head_ = buffer;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
  if (buffer->prev_) {
    buffer->prev_->next_ = buffer->next_;
  } else {
    head_ = buffer->next_;
  }
  if (buffer->next_) {
    buffer->next_->prev_ = buffer->prev_;
  } else {
    tail_ = buffer->prev_;
  }
  buffer->next_ = buffer->prev_ = nullptr;
}

void TBufferedFile::MoveToFront(TBuffer* buffer) {
  if (buffer == head_) return;
  Unlink(buffer);
  LinkFront(buffer);
}

}  // namespace orn::engine
