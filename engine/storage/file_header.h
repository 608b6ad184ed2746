// The header image of a table file: the first N bytes of the file, with
// little-endian fields, the change count at offset 0 and a modified mark at
// an offset the file chooses. It reads and writes itself at offset 0 under
// the file's file lock, as one encrypted buffer when its file asks.
//
// Threads: a member of one table file, used by that file's thread only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "engine/base/packed_bytes.h"
#include "engine/files/changed_range.h"
#include "engine/files/engine_file.h"
#include "engine/files/file_locks.h"
#include "engine/storage/table_file_owner.h"

namespace orn::engine {

// Where every table file's header keeps its change count (int32).
inline constexpr std::size_t kChangeCountAt = 0;

// How a header image is written.
struct THeaderWriteOptions {
  bool Force = false;      // written even when not modified
  bool Encrypted = false;  // the file holds it encrypted by its owner's cipher
};

template <std::size_t N>
class TFileHeader {
 public:
  // `modified_at` is the offset of the modified mark.
  explicit TFileHeader(std::size_t modified_at) : modified_at_(modified_at) {}

  // Field access; offsets are the file's.
  template <typename T>
  T Value(std::size_t offset) const {
    return LoadLE<T>(image_.data() + offset);
  }
  template <typename T>
  void SetValue(std::size_t offset, T value) {
    StoreLE<T>(image_.data() + offset, value);
  }
  std::uint8_t& operator[](std::size_t offset) { return image_[offset]; }
  std::uint8_t operator[](std::size_t offset) const { return image_[offset]; }
  std::uint8_t* Data() { return image_.data(); }
  const std::uint8_t* Data() const { return image_.data(); }

  // Zeroes the whole image.
  void Clear() {
    image_.fill(0);
    disk_known_ = false;
  }

  // A copy of the image, and putting such a copy back (the file may then
  // hold something else: the next write reads what it replaces).
  std::vector<std::uint8_t> Save() const { return {image_.begin(), image_.end()}; }
  void Restore(std::span<const std::uint8_t> image) {
    std::copy_n(image.begin(), std::min(image.size(), N), image_.begin());
    disk_known_ = false;
  }

  std::int32_t ChangeCount() const { return Value<std::int32_t>(kChangeCountAt); }

  // Whether the image stands as the file held it when last read or written
  // here, the modified mark aside (a header the file keeps unencrypted).
  bool MatchesDisk() const {
    const std::size_t after = modified_at_ + 1;
    return disk_known_ && !Modified() && std::memcmp(image_.data(), disk_.data(), modified_at_) == 0 &&
           std::memcmp(image_.data() + after, disk_.data() + after, N - after) == 0;
  }

  // The change count `file` holds now; -1 when it cannot be read.
  static std::int32_t StoredChangeCount(TEngineFile& file) {
    std::uint8_t bytes[4];
    file.Seek(0, kChangeCountAt);
    if (file.ReadMapped(bytes, 4, true) != 4) return -1;
    return LoadLE<std::int32_t>(bytes);
  }
  bool Modified() const { return image_[modified_at_] != 0; }
  void SetModified() { image_[modified_at_] = 1; }

  // Sets the int32 at `offset` and marks the image modified when it changed.
  void SetCounter(std::size_t offset, std::int32_t value) {
    if (Value<std::int32_t>(offset) == value) return;
    SetValue(offset, value);
    SetModified();
  }

  // Reads the image from `file` (decrypting it with `owner`'s cipher when
  // `encrypted`) and clears the modified mark. A short read raises KALDOR_READERR.
  void Read(TEngineFile& file, TTableFileOwner& owner, bool encrypted) {
    disk_known_ = false;
    file.Settle();
    {
      TFileLocks lock(file.BaseFile());
      file.Seek(0, 0);
      file.ReadMapped(image_.data(), static_cast<std::int32_t>(N), false);
    }
    disk_ = image_;
    disk_known_ = true;
    if (encrypted) owner.DecryptBuffer(image_.data(), N);
    image_[modified_at_] = 0;
  }

  // When Force or modified: counts one more change, writes the image (an
  // encrypted copy when Encrypted; the modified mark goes out as it
  // stands), tells `owner`, clears the mark and answers true. The header
  // keeps the bytes it last read or wrote: then only the bytes that differ
  // go out, and the journal takes what they replace from there.
  bool Write(TEngineFile& file, TTableFileOwner& owner, const THeaderWriteOptions& options) {
    if (!options.Force && !Modified()) return false;
    SetValue<std::int32_t>(kChangeCountAt, ChangeCount() + 1);
    std::array<std::uint8_t, N> copy = image_;
    if (options.Encrypted) owner.EncryptBuffer(copy.data(), N);
    std::size_t first = 0;
    std::size_t end = N;
    if (disk_known_) {
      const TChangedRange changed = ChangedRange(copy.data(), disk_.data(), N);
      first = changed.First;
      end = changed.End;
      if (first == end) {
        first = 0;  // the same bytes (a counter come round): written whole
        end = N;
      }
    }
    const bool known = std::exchange(disk_known_, false);
    {
      TFileLocks lock(file.BaseFile());
      file.Seek(0, static_cast<std::int64_t>(first));
      file.WriteOver(copy.data() + first, static_cast<std::int32_t>(end - first),
                     known ? disk_.data() + first : nullptr);
    }
    disk_ = copy;
    disk_known_ = true;
    owner.MarkChanged();
    image_[modified_at_] = 0;
    return true;
  }

  // Counts one more change in memory only (transactions), marks the image
  // modified and tells `owner`.
  void MarkChanged(TTableFileOwner& owner) {
    SetValue<std::int32_t>(kChangeCountAt, ChangeCount() + 1);
    SetModified();
    owner.MarkChanged();
  }

 private:
  std::array<std::uint8_t, N> image_{};
  std::size_t modified_at_;
  // The bytes the file holds, as last read or written here, when known.
  std::array<std::uint8_t, N> disk_{};
  bool disk_known_ = false;
};

}  // namespace orn::engine
