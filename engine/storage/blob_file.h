// The BLOB file of one open table: a 512-byte header followed by blocks of
// the table's BlobBlockSize, block n at 512 + (n - 1) x BlobBlockSize, cached
// as TBlock buffers. A value occupies a chain of blocks linked both ways;
// blocks no value uses form the free list, a stack linked through NextBlock.
//
// Header (integers little-endian):
//    0 int32 ChangeCount       4 reserved (4)       8 uint8 TableVersion (6)
//    9 SignatureDigest (16)   25 int32 FirstFreeBlock (0 = none)
//   29 int32 NextBlockNumber (blocks + 1)
//   33 uint8 HeaderModified (1 when written because it changed; in memory
//      the header-changed flag)
//   34 reserved (478)
// When the table is encrypted the whole header is stored encrypted, like each
// whole block.
//
// Threads: made and owned by its open table and used by one session's thread
// at a time; header transfers hold the base file's file lock.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/md5.h"
#include "engine/files/buffered_file.h"
#include "engine/storage/blob_block.h"
#include "engine/storage/file_header.h"
#include "engine/storage/table_file_owner.h"

namespace orn::engine {

inline constexpr std::int64_t kBlobHeaderSize = 512;
inline constexpr std::uint8_t kBlobTableVersion = 6;

class TBlobFile final : public TBufferedFile {
 public:
  // `table` owns the file and must outlive it.
  TBlobFile(TEngineContext& engine, TTableFileOwner& table);
  ~TBlobFile() override;

  // The table's BlobBlockSize, from its data file; set before the file is
  // opened or created. Raises KALDOR_HEADERCORRUPT outside 64..65536.
  void SetBlockSize(std::int32_t size);

  // Errors about the BLOB file name the table.
  std::string GetFileName() const override { return GetTableName(); }

  // Opens the file and reads its header, then resets the block cache: KALDOR_OLDVERSION
  // for a version below 6, KALDOR_BADSIGNATURE for a later one or a signature digest that
  // is neither the engine's nor the default one; KALDOR_READERR for a file shorter
  // than its header. On failure the caller closes the file.
  void Open() override;

  // Creates (or empties) the file and starts a new header: version 6, the
  // engine's signature digest, no blocks, changed.
  void Create() override;

  // Buffered-file geometry: one cached buffer per block, one block a read.
  std::unique_ptr<TBuffer> CreateBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  // Raises KALDOR_TABLEFULL when one more block would pass the engine's MaxFileSize.
  void CheckFull() override;
  void AddBufferSlot() override;
  std::int32_t MaxCachedBuffers() const override;
  std::int32_t ReadAheadLimit() const override { return 1; }
  std::uint32_t BufferSize() const override { return static_cast<std::uint32_t>(block_size_); }
  std::uint32_t BufferDataSize() const override;
  std::int64_t FirstBufferOffset() const override { return kBlobHeaderSize; }
  // NextBlockNumber - 1; none for a header whose NextBlockNumber is below 1.
  std::int32_t BufferCount() const override;
  std::int32_t ChangeCount() const final { return header_.ChangeCount(); }
  std::int32_t RecentProbeDepth() const override { return 4; }
  std::int32_t BufferListGrowth() const override { return 32; }

  // Header transfers. ReadHeader loads (and decrypts) the 512 bytes and
  // clears the changed flag; a short read raises KALDOR_READERR. WriteHeader (when
  // `force` or changed) counts one more change, writes the header (an
  // encrypted copy when the table is encrypted), tells the table, clears
  // the flag and answers true. MarkHeaderChanged counts one more change in
  // memory only (transactions) and tells the table. HeaderChanged re-reads
  // the header and answers whether ChangeCount moved.
  void ReadHeader() override;
  bool WriteHeader(bool force) override;
  void MarkHeaderChanged() override;
  std::vector<std::uint8_t> SaveHeader() const override { return header_.Save(); }
  void RestoreHeader(std::span<const std::uint8_t> image) override { header_.Restore(image); }

  // Cuts the file after the header and starts the header over: ChangeCount
  // 0, no blocks, no free block, changed.
  void EmptyFile() override;

  // Raises KALDOR_HEADERCORRUPT when NextBlockNumber is below 1 or FirstFreeBlock is neither
  // 0 nor a block of the file.
  void VerifyHeader() override;

  // Reports (and with `fix` mends) a file length that is not a whole number
  // of blocks, a block count that disagrees with it, and a free-list head
  // outside the blocks.
  void RepairHeader(bool fix, const TRepairReport& report) override;

  // The free list. NextFreeBlock is its head, or NextBlockNumber when it is
  // empty. SetFirstFreeBlock marks the header changed when the head moves.
  std::int32_t NextFreeBlock() const;
  void SetFirstFreeBlock(std::int32_t block);

  // Block `number`, pinned: empty when the table changed on disk and the
  // caches were dropped (the caller starts again). A number outside the
  // file's blocks raises KALDOR_MEMOCORRUPT.
  TPinnedBuffer<TBlock> GetBlock(std::int32_t number);

  // As GetBlock, for writers holding the table's write lock, where a change
  // on disk cannot happen: it raises KALDOR_MEMOCORRUPT instead of answering empty.
  TPinnedBuffer<TBlock> RequireBlock(std::int32_t number);

  // Takes the head of the free list (or appends a block when it is empty),
  // unlinks it and clears it; pinned. A free list that points outside the
  // file or at its own head raises KALDOR_MEMOCORRUPT; a full file KALDOR_TABLEFULL.
  TPinnedBuffer<TBlock> AllocateBlock();

  // Pushes `block` on the free list; its other header fields stay.
  void FreeBlock(TBlock& block);

  // The blocks `size` stored bytes fill (rounded up).
  std::int64_t BlocksForSize(std::int64_t size) const;

  // Header fields.
  std::uint8_t TableVersion() const;
  TDigest SignatureDigest() const;
  std::int32_t FirstFreeBlock() const;
  std::int32_t NextBlockNumber() const;
  bool HeaderModified() const;

  // Encryption of block images: DecryptImage decrypts a copy of `image` and
  // returns it (valid until the next call); EncryptImage works in place.
  std::span<const std::uint8_t> DecryptImage(std::span<const std::uint8_t> image);
  void EncryptImage(std::span<std::uint8_t> image);
  bool Encrypted() const { return owner_.IsEncrypted(); }

  // Raises `code` naming the table and its database.
  [[noreturn]] void RaiseError(std::uint16_t code) const;

 private:
  // Raises KALDOR_MEMOCORRUPT unless `number` is a block of the file.
  void CheckBlockNumber(std::int32_t number) const;

  TTableFileOwner& owner_;
  std::int32_t block_size_ = 0;
  TFileHeader<kBlobHeaderSize> header_;
  std::vector<std::uint8_t> image_;  // decrypted block image
};

}  // namespace orn::engine
