// Where the engine's byte-range locks lie. Every lock sits below a top offset
// T (FFFFFFFF normally, the largest signed 64-bit value with large-file
// support), far beyond any file the engine writes, so locks never cover data.
// On the lock file of a database: the directory range with one read byte per
// reader slot, one transaction byte per table slot, and a range per table
// slot with one read byte per reader slot. On each table's data file: one
// byte per physical record and, below the record range, the semaphores.
// Computed once when the engine starts; immutable afterwards, any thread.
#pragma once

#include <cstdint>

namespace orn::engine {

class TLockLayout {
 public:
  static constexpr std::uint64_t kNormalTop = 0xFFFFFFFFu;
  static constexpr std::uint64_t kLargeFileTop = 0x7FFFFFFFFFFFFFFFu;
  static constexpr std::uint64_t kRangeLength = 65535;  // directory and table ranges
  static constexpr int kMaxTableSlots = 4096;
  static constexpr int kMaxReadSlots = 65534;
  static constexpr int kMaxSemaphores = 1024;

  TLockLayout() = default;
  TLockLayout(std::uint64_t top, std::int64_t max_records) : top_(top), max_records_(max_records) {}

  std::uint64_t Top() const { return top_; }

  // Lock file: the directory range and read slot k (1..kMaxReadSlots).
  std::uint64_t DirectoryRange() const { return top_ - kRangeLength; }
  std::uint64_t DirectoryReadSlot(int k) const { return DirectoryRange() + k - 1; }

  // Lock file: the transaction byte of table slot s (1..kMaxTableSlots) and
  // the run of all of them.
  std::uint64_t TransactionByte(int s) const { return top_ - kRangeLength - s; }
  std::uint64_t AllTransactionBytes() const { return top_ - kRangeLength - kMaxTableSlots; }
  static constexpr std::uint64_t AllTransactionBytesLength() { return kMaxTableSlots; }

  // Lock file: the range of table slot s, its read slot k, and all ranges.
  std::uint64_t TableRange(int s) const { return top_ - 69631 - static_cast<std::uint64_t>(s) * kRangeLength; }
  std::uint64_t TableReadSlot(int s, int k) const { return TableRange(s) + k - 1; }
  std::uint64_t AllTableRanges() const { return top_ - 69631 - kMaxTableSlots * kRangeLength; }
  static constexpr std::uint64_t AllTableRangesLength() { return kMaxTableSlots * kRangeLength; }

  // Data file: physical record n (from 1), all records, semaphore n
  // (1..kMaxSemaphores).
  std::uint64_t RecordLock(std::int64_t n) const { return top_ - static_cast<std::uint64_t>(n); }
  std::uint64_t AllRecords() const { return top_ - static_cast<std::uint64_t>(max_records_); }
  std::uint64_t AllRecordsLength() const { return static_cast<std::uint64_t>(max_records_); }
  std::uint64_t Semaphore(int n) const { return AllRecords() - n; }

 private:
  std::uint64_t top_ = kNormalTop;
  std::int64_t max_records_ = 200'000'000;
};

}  // namespace orn::engine
