// A table file with a write-back cache of fixed-size numbered buffers: the
// base of the data, index and BLOB files. Buffer n lies at FirstBufferOffset
// + (n - 1) x BufferSize. Buffers are found through a short probe of the
// recently-used list, then a hash table by number; a miss asks the owning
// table whether another user changed the table, then reads the buffer, and
// when asked several neighbours in one read. When the cache is full the least
// recently used clean, unpinned buffer is replaced; when there is none, the
// dirty buffers are written first (one write per run of consecutive numbers).
// In a transaction, whose changes may not reach the file before the commit,
// the cache grows instead up to a few MiB (or its limit, when larger); past
// that the dirty buffers go to a spill file in the session's private
// directory (see TSpillFile), are read back from there when needed again,
// and are copied into the file at the commit. Walkers that read long runs
// of buffers once each read them past the cache (ReadRun); a cache with
// room to spare keeps those runs for the next walk.
//
// Subclasses describe the file's geometry and header through the pure
// virtual operations and make the buffers through CreateBuffer.
//
// Threads: each buffered file belongs to one open table of one engine
// session and is used by one thread at a time; it needs no lock of its own.
// Reads and writes hold the base file's file lock around each seek-and-
// transfer pair (see TEngineFile).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/files/buffer.h"
#include "engine/files/buffer_index.h"
#include "engine/files/engine_file.h"
#include "engine/files/kept_runs.h"
#include "engine/files/pinned_buffer.h"
#include "engine/files/spill_file.h"

namespace orn::engine {

// What a buffered file needs from the open table that owns it.
class TBufferedFileOwner {
 public:
  virtual ~TBufferedFileOwner() = default;

  // The names error messages give: the table's and its database's.
  virtual std::string GetTableName() const = 0;
  virtual std::string GetDatabaseName() const = 0;

  // The table takes part in the database's current transaction.
  virtual bool InTransaction() const = 0;

  // The table has written to its files before; note that it did.
  virtual bool HasWritten() const = 0;
  virtual void MarkWritten() = 0;

  // Takes the table's read lock and checks whether another user changed the
  // table; when so, drops every cached buffer of the table's files and
  // answers true. A table open exclusively answers false.
  virtual bool CheckForChanges() = 0;

  // The session's settings: the cursor does its own change checks (a cache
  // miss then checks nothing); written files are flushed to disk at once.
  virtual bool StrictChangeDetection() const = 0;
  virtual bool ForceBufferFlush() const = 0;

  // The folder where a transaction's changed buffers go when the cache has
  // no room for them; empty: they stay in memory, however many.
  virtual std::string SpillFolder() const { return {}; }
};

// The direction a cursor walks in, which decides where a read-ahead goes.
enum class TReadMode : std::uint8_t { kNone = 0, kForward = 1, kBackward = 2 };

// How a read that misses the cache may read ahead: the direction of the
// walk (kNone: the buffer asked for only) and how many buffers the walker
// finds worth reading at once (0: none of its own; the file decides, see
// ReadAheadCount).
struct TReadAhead {
  TReadMode Mode = TReadMode::kNone;
  std::int32_t Wanted = 0;
};

// Counters of one file's cache since the last ResetBuffers.
struct TBufferStatistics {
  std::int32_t BufferHits = 0;
  std::int32_t ReadCalls = 0;
  std::int32_t ReadOperations = 0;
  std::int32_t WriteOperations = 0;
  std::int64_t BytesRead = 0;
};

// Reports one finding of a header repair.
using TRepairReport = std::function<void(const std::string& message)>;

// The cache size of a table file: max(1, min(size_limit div (data_size +
// object_size), count_limit)), or the count limit (at least 1) when
// `data_size` is 0. `object_size` is the size of one buffer object.
std::int32_t CachedBufferLimit(std::int64_t size_limit, std::int32_t count_limit, std::uint32_t data_size,
                               std::size_t object_size);

class TBufferedFile : public TEngineFile {
 public:
  // `table` owns the file and must outlive it.
  TBufferedFile(TEngineContext& engine, TBufferedFileOwner& table);
  ~TBufferedFile() override;

  // Answers a pin on buffer `number`. Number BufferCount + 1 adds a new
  // zeroed buffer at the end of the file (CheckFull, then AddBufferSlot)
  // without reading; `kind` initialises buffers taken for the call (index
  // pages use it as their page type). A cache miss first asks the table for
  // changes by other users (unless StrictChangeDetection); when it reports
  // one, all buffers were dropped: the pin holds nothing, and the caller
  // starts its operation again. Otherwise the buffer is read, with
  // up to ReadAheadCount neighbours in the walking direction when
  // `read_ahead` has a mode. A number outside 1..BufferCount + 1, or
  // a buffer the file does not hold, raises the corrupt-buffers error; a short
  // read raises KALDOR_READERR unless the file is exclusive or in a transaction and the
  // table has written before.
  TPinnedBuffer<> GetBuffer(std::uint8_t kind, std::int32_t number, TReadAhead read_ahead);

  // Writes every dirty, unpinned buffer, one write per run of consecutive
  // numbers (a run beyond 16 MiB takes several), and answers whether anything
  // was written. Unless `for_space` (making room in the cache), the buffers
  // the spill file holds are copied in first and the spill file goes once
  // all is written, and a dirty pinned buffer raises the corrupt-buffers
  // error (`for_space` skips it). A failed write raises KALDOR_WRITEERR and leaves the
  // buffers of that run and of the runs after it dirty, and the spill file
  // as it was.
  bool FlushBuffers(bool for_space);

  // Drops every cached buffer, and the spill file, without writing. Pinned
  // ones leave the cache but live on until released.
  void FreeAllBuffers();

  // Whether buffers went to a spill file since the last flush or drop.
  bool Spilled() const { return spill_ != nullptr; }

  // Frees least-recently-used clean buffers (writing dirty ones when that is
  // the only way) until at most MaxCachedBuffers remain; then the capacity is
  // max(cached, MaxCachedBuffers).
  void TrimBuffers();

  // FirstBufferOffset + BufferCount x BufferSize.
  std::int64_t UsedSize() const;

  // The names error messages give, from the owning table.
  std::string GetTableName() const { return table_.GetTableName(); }
  std::string GetDatabaseName() const { return table_.GetDatabaseName(); }

  // Open does nothing when the file is open; Close drops the buffers first;
  // Create drops them and creates the file.
  void Open() override;
  void Close() override;
  void Create() override;

  // Zeroes the statistics, sets the cache capacity to MaxCachedBuffers and
  // takes the ReadAheadLimit. The table calls it when it opens.
  virtual void ResetBuffers();

  // Drops the buffers, cuts the file at FirstBufferOffset, flushes it to disk
  // when the session forces flushes and marks the table as written.
  // Subclasses also reset their header counters.
  virtual void EmptyFile();

  // Geometry and header, described by each kind of table file.
  virtual std::unique_ptr<TBuffer> CreateBuffer() = 0;
  [[noreturn]] virtual void RaiseBuffersCorrupt() = 0;
  // Raises KALDOR_TABLEFULL when one more buffer would pass the file's limits.
  virtual void CheckFull() = 0;
  // Counts one more buffer in the header.
  virtual void AddBufferSlot() = 0;
  virtual std::int32_t MaxCachedBuffers() const = 0;
  // The most buffers one read-ahead may fetch.
  virtual std::int32_t ReadAheadLimit() const = 0;
  // Bytes of one buffer on disk and in memory.
  virtual std::uint32_t BufferSize() const = 0;
  virtual std::uint32_t BufferDataSize() const = 0;
  virtual std::int64_t FirstBufferOffset() const = 0;
  virtual std::int32_t BufferCount() const = 0;
  virtual std::int32_t ChangeCount() const = 0;
  // Entries of the recently-used list checked before the hash table.
  virtual std::int32_t RecentProbeDepth() const = 0;
  // Entries the cache grows by at least when nothing can be replaced.
  virtual std::int32_t BufferListGrowth() const = 0;
  // What a transaction's cache may grow to, in bytes, before its changed
  // buffers go to the spill file, when MaxCachedBuffers is smaller: 3 MiB,
  // so that what a long insert keeps coming back to (the upper index
  // levels, the last data slots) stays in memory.
  virtual std::int64_t TransactionCacheBytes() const { return 3 << 20; }
  // About what one cached buffer takes in memory: its object and its data;
  // buffers that keep more (decoded entries) count that too.
  virtual std::int64_t CachedBufferBytes() const { return std::int64_t{BufferDataSize()} + sizeof(TBuffer); }
  // How many buffers are worth reading at once for a walk that asks
  // `read_ahead`; 1 here.
  virtual std::int32_t ReadAheadCount(TReadAhead read_ahead);
  virtual void ReadHeader() = 0;
  // Writes the header when `force` or changed; answers whether it wrote.
  virtual bool WriteHeader(bool force) = 0;
  virtual void MarkHeaderChanged() = 0;
  // The header as it stands in memory, and putting such a copy back: a
  // write that failed part-way returns to the header it started from.
  virtual std::vector<std::uint8_t> SaveHeader() const = 0;
  virtual void RestoreHeader(std::span<const std::uint8_t> image) = 0;
  virtual void VerifyHeader() = 0;
  // Table maintenance: reports, and with `fix` mends, header faults.
  virtual void RepairHeader(bool fix, const TRepairReport& report) = 0;
  // Re-reads the header and answers whether ChangeCount moved.
  virtual bool HeaderChanged();
  // Turns buffer `number`'s on-disk image in `data` into its in-memory form
  // in place, as LoadFrom does, for files whose two forms have one size;
  // nothing here.
  virtual void DecodeImage(std::int32_t /*number*/, std::span<std::uint8_t> /*data*/) {}

  const TBufferStatistics& Statistics() const { return statistics_; }
  // The ReadAheadLimit taken by the last ResetBuffers.
  std::int32_t CurrentReadAheadLimit() const { return read_ahead_limit_; }
  // How many buffers the cache holds, and may hold before it replaces.
  std::int32_t CachedBufferCount() const { return static_cast<std::int32_t>(buffers_.size()); }
  std::int32_t BufferCapacity() const { return capacity_; }

  // Lets the cache hold at least `bytes` of buffers from now on, whatever
  // the engine's limits say: for the owner of a table nobody else uses
  // while it is built in bulk (table maintenance). 0 goes back to the
  // limits.
  void SetCacheFloor(std::int64_t bytes);
  // The cached buffer `number`, or null; changes nothing.
  TBuffer* FindCachedBuffer(std::int32_t number) const;

  // Hints that buffer `number` will be asked for soon: when it is not
  // cached and the session would read it through the file's mapping, its
  // bytes start on their way meanwhile.
  void Prefetch(std::int32_t number);

  // For a walker that takes each buffer of a long run once (a scan of the
  // data file in slot order): reads buffers `first` onwards, as many as fit
  // into `target` (whole in-memory buffers) and the file holds, straight
  // into `target` without putting them into the cache. They are what this
  // session sees: the file's bytes, with the cache's changed buffers over
  // them. Like a miss, first asks the table for other users' changes
  // (unless StrictChangeDetection). Answers how many buffers it read; -1
  // when the table reported changes (every buffer was dropped: the caller
  // starts its operation again); 0 when the buffers must come through the
  // cache (a spill file holds some, or the file's two forms differ in
  // size). I/O errors raise as for GetBuffer. While the cache's limit has
  // room to spare, the buffers read are also kept there (see TKeptRuns)
  // and read from memory the next time. With `in_place`, buffers kept so
  // with no change of this session over them are not copied: *in_place
  // then points to them (they stay while ViewGeneration stands still),
  // else it is null and they went to `target`.
  std::int32_t ReadRun(std::int32_t first, std::span<std::uint8_t> target, const std::uint8_t** in_place = nullptr);

  // Moves whenever what this session sees of the file may have changed:
  // a buffer changed, changed buffers were dropped, or the cache was
  // emptied. Bytes ReadRun gave stay current while it stands still.
  std::uint64_t ViewGeneration() const { return view_generation_; }

  TBufferedFileOwner& Table() const { return table_; }

  // Every write of the file's bytes drops the kept runs first.
  void Write(const void* buffer, std::int32_t count) override;

 private:
  friend class TBuffer;
  friend class TBufferUnpin;

  // Counts one more pin on `buffer` and answers it.
  static TPinnedBuffer<> Pin(TBuffer* buffer);

  // Frees `buffer`, dropped from the cache while pinned, now that its last
  // pin went.
  void FreeDetached(TBuffer* buffer);

  // A cached buffer turned dirty, or clean: it joins, or leaves, dirty_.
  // Buffers outside the cache are not listed.
  void NoteDirty(TBuffer* buffer);
  // A buffer's data changed.
  void NoteChanged() { ++view_generation_; }
  void NoteClean(TBuffer* buffer);

  // Drops the bytes on disk `buffer` keeps (TBuffer::OnDisk), if any.
  void ForgetOnDisk(TBuffer* buffer);

  // Writes the `count` buffers from `run`, each keeping its bytes on disk,
  // as `bytes` (their new images of `size` bytes each): only the range
  // that differs goes out, found within the parts each buffer says may
  // have changed (TBuffer::SavedChanges), the journal taking what it
  // replaces from the kept bytes, which then follow.
  void WriteChanged(TBuffer* const* run, std::size_t count, const std::uint8_t* bytes, std::uint32_t size);

  // A growable scratch area, reused from one transfer to the next.
  class TScratch {
   public:
    std::uint8_t* Reserve(std::size_t size);

   private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
  };

  // Whether buffers missing from the cache are read through the file's
  // mapping: unless the session holds changes of the file.
  bool ReadsMapped() const;
  // Reads `count` bytes of buffers missing from the cache at the position,
  // through the mapping when ReadsMapped.
  std::int32_t ReadFile(void* target, std::int32_t count, bool allow_short);
  // Reads `count` buffers from `first` straight from the file into
  // `target` and decodes them; answers how many whole buffers came.
  std::int32_t ReadDecoded(std::int32_t first, std::int64_t count, std::uint8_t* target);
  // ReadDecoded through the kept runs: a chunk not kept is read whole and
  // kept while KeepRoom allows.
  std::int32_t ReadKept(std::int32_t first, std::int64_t count, std::uint8_t* target);
  // The bytes of kept chunk `index` and, in `held`, how many buffers it
  // holds; read and kept now when it is not and KeepRoom allows; null when
  // it cannot be kept.
  const std::uint8_t* KeptChunk(std::size_t index, std::int32_t& held);
  // Drops the kept runs, moving ViewGeneration when there were some.
  void DropKeptRuns();
  // The bytes the cache's limit has to spare for more kept runs of
  // `size`-byte buffers; 0 for a cache too small to keep any.
  std::int64_t KeepRoom(std::uint32_t size) const;

  // Reads `count` buffers around `number` in one read and returns a pin on
  // `number`'s, or none when the bytes read did not hold it.
  TPinnedBuffer<> ReadBuffers(std::uint8_t kind, std::int32_t number, std::int32_t count, TReadMode mode);

  // A buffer numbered `number`, outside the cache, initialised with `kind`,
  // or loaded from `image` when one is given: a new one while the cache is
  // below its capacity, else the replaced one.
  std::unique_ptr<TBuffer> AllocateBuffer(std::uint8_t kind, std::int32_t number,
                                          std::span<const std::uint8_t> image = {});

  // A new buffer of BufferDataSize bytes (a spare one when there is one);
  // raises when the subclass gives none.
  std::unique_ptr<TBuffer> NewBuffer();

  // The least recently used clean, unpinned buffer, or null.
  TBuffer* FindVictim() const;

  // A victim to free or reuse, writing dirty buffers first when needed and
  // `may_flush`; null when there is none.
  TBuffer* TakeVictim(bool may_flush);

  // Frees one replaceable buffer; false when there is none.
  bool FreeOneBuffer();

  // How many changed buffers a transaction keeps in memory (its
  // TransactionCacheBytes), and how many buffers its cache grows to before
  // it spills (that, or the cache's limit when larger).
  std::int32_t SpillBudget();
  std::int32_t TransactionCapacity();

  // MaxCachedBuffers, or the cache floor when larger; at least 1.
  std::int32_t CacheLimit() const;

  // Collects the dirty, unpinned buffers a write may take now into
  // flush_list_, sorted by number; answers whether a dirty one was pinned.
  bool CollectDirty();

  // In a transaction, writes every dirty buffer it may to the spill file
  // (made at the first call) and marks them clean; false when none went
  // there (none to write, or no spill file could be made).
  bool SpillBuffers();

  // Copies every buffer the spill file holds into the file.
  void DrainSpill();

  // Puts `buffer` into the cache and at the front of the recently-used list.
  TBuffer* Insert(std::unique_ptr<TBuffer> buffer);

  // Takes `buffer` out of the cache and the recently-used list.
  std::unique_ptr<TBuffer> Remove(TBuffer* buffer);

  // Recently-used list operations.
  void LinkFront(TBuffer* buffer);
  void Unlink(TBuffer* buffer);
  void MoveToFront(TBuffer* buffer);

  // Writes the collected buffers, one transfer a run of consecutive numbers
  // (at most `transfer_bytes`), to the file or, with `to_spill`, to the
  // spill file, and marks them clean. A few buffers written alone, outside
  // a transaction, keep the bytes written (up to a budget), so that their
  // next write sends only what changed and reads nothing back; buffers
  // that go to the spill file forget them.
  void WriteRuns(bool to_spill, std::int64_t transfer_bytes);

  // Writes the `count` collected buffers from `run` (of `size` bytes on disk)
  // as one transfer, to the file or the spill file.
  void WriteRun(TBuffer* const* run, std::size_t count, std::uint32_t size, bool to_spill);

  // BufferSize; raises the corrupt-buffers error when it is 0 or larger than
  // one transfer may be.
  std::uint32_t CheckedBufferSize();

  TBufferedFileOwner& table_;
  TScratch read_buffer_;
  std::int32_t read_size_ = 0;      // bytes of the read in progress, else 0
  std::int64_t read_position_ = 0;  // its offset, else 0
  TScratch write_buffer_;
  TScratch kept_buffer_;  // the kept bytes of a run, joined
  // Buffers keeping their bytes on disk (TBuffer::OnDisk). Declared before
  // the buffers, which count themselves out of it when destroyed.
  std::int32_t on_disk_count_ = 0;
  TBuffer* head_ = nullptr;  // most recently used
  TBuffer* tail_ = nullptr;  // least recently used
  // The cache by buffer number. Lookups, insertions and removals take the
  // same time however many buffers it holds and wherever their numbers lie
  // (random reads with a large cache insert anywhere); writing sorts the
  // dirty ones by number.
  TBufferIndex buffers_;
  std::int32_t capacity_ = 0;
  std::int32_t cache_floor_ = 0;  // buffers; see SetCacheFloor
  std::vector<TBuffer*> flush_list_;
  // The dirty cached buffers, in no order; each knows its place here.
  std::vector<TBuffer*> dirty_;
  std::vector<std::unique_ptr<TBuffer>> detached_;  // dropped while pinned
  // Buffers that went to the spill file and left the cache, for NewBuffer
  // to hand out again.
  std::vector<std::unique_ptr<TBuffer>> spare_;
  TBufferStatistics statistics_;
  std::int32_t read_ahead_limit_ = 1;
  std::unique_ptr<TSpillFile> spill_;
  bool spill_refused_ = false;          // no spill file could be made
  std::int32_t added_since_spill_ = 0;  // buffers added in a transaction
  std::uint64_t view_generation_ = 0;   // see ViewGeneration
  TKeptRuns kept_;
};

}  // namespace orn::engine
