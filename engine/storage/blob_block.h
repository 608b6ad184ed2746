// One block of a table's BLOB file, and the buffer that caches it.
//
// Block layout (BlobBlockSize bytes, integers little-endian):
//   0   int32   PrevBlock   previous block of the chain; 0 in the first
//   4   int32   NextBlock   next block of the chain, or in a free block the
//                           next free block; 0 ends the chain
//   8   uint16  UsedBytes   data bytes in use
//   10  int32   Revision    revision stamp of the value the block belongs to
//   14  int32   TotalSize   first block of a chain: stored bytes of the whole
//                           value; 0 in the other blocks
//   18  ...     data        BlobBlockSize - 18 bytes, UsedBytes of them valid
// When the table is encrypted the whole block image is encrypted in one call.
//
// Threads: a TBlock belongs to its BLOB file's cache (one session's thread at
// a time).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "engine/files/buffer.h"

namespace orn::engine {

class TBlobFile;

inline constexpr std::uint32_t kBlockHeaderSize = 18;
// The block sizes a table may declare.
inline constexpr std::int32_t kMinBlobBlockSize = 64;
inline constexpr std::int32_t kMaxBlobBlockSize = 65536;

class TBlock : public TBuffer {
 public:
  // A zeroed block with the file's block data size.
  explicit TBlock(TBlobFile& file);

  std::int32_t PrevBlock() const;
  std::int32_t NextBlock() const;
  std::uint16_t UsedBytes() const;
  std::int32_t Revision() const;
  std::int32_t TotalSize() const;

  // Each setter marks the block dirty when the value changes.
  void SetPrevBlock(std::int32_t block);
  void SetNextBlock(std::int32_t block);
  void SetUsedBytes(std::uint16_t count);
  void SetRevision(std::int32_t revision);
  void SetTotalSize(std::int32_t size);

  // Zeroes the block header and the data and marks the block dirty.
  void Clear();

  // Copies the valid bytes at `offset` (at most buffer.size(), none past
  // UsedBytes) into `buffer` and answers how many it copied. Raises KALDOR_INVALIDBLOBLEN
  // when the range does not lie within the data area.
  std::uint32_t ReadData(std::uint32_t offset, std::span<std::uint8_t> buffer) const;

  // Copies `bytes` into the data area at `offset`, sets UsedBytes to the
  // end of what was written and marks the block dirty. Raises KALDOR_INVALIDBLOBLEN when
  // the range does not lie within the data area.
  void WriteData(std::uint32_t offset, std::span<const std::uint8_t> bytes);

  // The base copy plus the block header of `other`.
  void Assign(const TBuffer& other) override;

  // Zeroed data and block header, not dirty.
  void Initialize(std::uint8_t kind) override;

  // Takes the block from its on-disk image, decrypting a copy first when the
  // table is encrypted; not dirty.
  void LoadFrom(std::span<const std::uint8_t> source) override;

  // Writes the block header and the data into the image and encrypts it in
  // place when the table is encrypted; not dirty.
  void SaveTo(std::span<std::uint8_t> target) override;

 private:
  // Raises KALDOR_INVALIDBLOBLEN unless `count` bytes at `offset` lie within the data area.
  void CheckRange(std::uint32_t offset, std::size_t count) const;

  // Stores `value` at `at` of the block header, marking the block dirty
  // when that changes it.
  template <typename T>
  void SetHeaderValue(std::size_t at, T value);

  TBlobFile& file_;
  std::array<std::uint8_t, kBlockHeaderSize> header_{};
};

}  // namespace orn::engine
