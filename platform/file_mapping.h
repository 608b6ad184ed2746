// Reads of one open file through read-only shared mappings of it, so that a
// read of pages the system holds makes no system call. The file is mapped
// in fixed windows as reads reach them; a window stays mapped until the
// mapping is destroyed, and the pages read through it count in the
// process's resident memory meanwhile. Writes through any descriptor, in
// any process, show at once (the mapping is the system's file cache). A file
// cut short by anyone while mapped makes the read stop at its new end: the
// fault of the page it lost is caught, never fatal (bytes past the new end
// within its last page read as zeros until the size is asked again). Mapping a file costs
// more than a few reads: the first kReadsBeforeMapping copies answer
// kUnmapped, so that a file opened for a moment is never mapped.
// Internal to the platform layer; any thread, without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace orn::platform {

class FileMapping {
 public:
  // Maps `fd`, which must stay open as long as this object.
  explicit FileMapping(int fd) : fd_(fd) {}
  ~FileMapping();
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;

  // Copies up to `count` bytes at `offset` into `buffer` and returns how
  // many, fewer only at the end of the file. kUnmapped before the file is
  // mapped, or when part of the range lies where no window can be mapped:
  // the caller reads it the ordinary way. -1, with errno, when the size of
  // the file cannot be asked or a page within the file cannot be read.
  static constexpr std::int64_t kUnmapped = -2;
  static constexpr int kReadsBeforeMapping = 64;
  std::int64_t Copy(std::int64_t offset, void* buffer, std::uint32_t count);

  // Starts bringing [offset, offset + count) into the processor's caches
  // when the file is mapped there; a prefetch never faults.
  void Prefetch(std::int64_t offset, std::uint32_t count) const;

  // The file is at least / at most `size` bytes long now: a write through
  // the same descriptor extended it, or SetSize cut it.
  void NoteGrown(std::int64_t size);
  void NoteCut(std::int64_t size);

 private:
  static constexpr int kWindowShift = 30;  // 1 GiB of address space a window
  static constexpr std::int64_t kWindowBytes = std::int64_t{1} << kWindowShift;
  static constexpr std::size_t kMaxWindows = 64;

  // The window `index`, mapped at its first use; null when it cannot be.
  const std::uint8_t* Window(std::size_t index);
  // Asks the system for the file's size; false when it cannot be told.
  bool RefreshSize();

  const int fd_;
  std::atomic<int> reads_{0};           // copies asked for, up to kReadsBeforeMapping
  std::atomic<std::int64_t> size_{-1};  // -1: not asked yet
  std::array<std::atomic<const std::uint8_t*>, kMaxWindows> windows_{};
};

}  // namespace orn::platform
