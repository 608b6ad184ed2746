/*
 * Manages a table's BLOB file as a header followed by fixed-size blocks numbered from 1, on top of
 * the buffered-file base that caches them. The header holds the table version, the signature
 * digest, the head of a free list and the next block number. Freed blocks are pushed on a list
 * linked through their NextBlock fields, and AllocateBlock pops from it, appending a new block
 * only when the list is empty. Block numbers read from disk are range-checked before use, and a
 * header repair compares the header's counts with the file's real length.
 */
#include "engine/storage/blob_file.h"

#include <algorithm>
#include <limits>

#include "engine/base/error_codes.h"
#include "engine/base/packed_bytes.h"
#include "engine/files/engine_context.h"
#include "platform/check.h"

namespace orn::engine {
namespace {

// Header offsets.
constexpr std::size_t kTableVersionAt = 8;
constexpr std::size_t kSignatureDigestAt = 9;
constexpr std::size_t kFirstFreeBlockAt = 25;
constexpr std::size_t kNextBlockNumberAt = 29;
constexpr std::size_t kHeaderModifiedAt = 33;

// Findings of a header repair.
constexpr char kUnalignedBlocks[] = "BLOB blocks not aligned on even block size boundaries";
constexpr char kWrongBlockCount[] = "Physical BLOB block count not correct";
constexpr char kBadFreeBlock[] = "Invalid free BLOB block pointer in header";
constexpr char kFixed[] = ", error fixed";

}  // namespace

TBlobFile::TBlobFile(TEngineContext& engine, TTableFileOwner& table)
    : TBufferedFile(engine, table), owner_(table), header_(kHeaderModifiedAt) {}

TBlobFile::~TBlobFile() = default;

void TBlobFile::RaiseError(std::uint16_t code) const {
  const std::string table = GetTableName();
  const std::string database = GetDatabaseName();
  Engine().RaiseError(code, {.DatabaseName = database, .TableName = table});
}

void TBlobFile::SetBlockSize(std::int32_t size) {
  // Block sizes from 64 to 65536 are accepted; any other value is taken as a corrupt header.
  if (size < kMinBlobBlockSize || size > kMaxBlobBlockSize) RaiseError(KALDOR_HEADERCORRUPT);
  block_size_ = size;
}

// ---- Open and create ----

void TBlobFile::Open() {
  TBufferedFile::Open();
  header_.Clear();
  ReadHeader();
  const std::uint8_t version = TableVersion();
  if (version != kBlobTableVersion) RaiseError(version < kBlobTableVersion ? KALDOR_OLDVERSION : KALDOR_BADSIGNATURE);
  if (!Engine().AcceptsDigest(SignatureDigest())) RaiseError(KALDOR_BADSIGNATURE);
  ResetBuffers();
}

void TBlobFile::Create() {
  TBufferedFile::Create();
  header_.Clear();
  header_[kTableVersionAt] = kBlobTableVersion;
  const TDigest& digest = Engine().SignatureDigest();
  std::copy(digest.begin(), digest.end(), header_.Data() + kSignatureDigestAt);
  // Block numbers start at 1 because 0 marks the end of a chain or an empty free list.
  header_.SetValue<std::int32_t>(kNextBlockNumberAt, 1);
  header_.SetModified();
  ResetBuffers();
}

// ---- Buffered-file geometry ----

std::unique_ptr<TBuffer> TBlobFile::CreateBuffer() { return std::make_unique<TBlock>(*this); }

void TBlobFile::RaiseBuffersCorrupt() { RaiseError(KALDOR_MEMOCORRUPT); }

void TBlobFile::CheckFull() {
  // The file is full when another block number would not fit in an int32, or when one more block
  // would pass the engine's maximum file size.
  if (NextBlockNumber() == std::numeric_limits<std::int32_t>::max() ||
      UsedSize() + BufferSize() > Engine().MaxFileSize()) {
    RaiseError(KALDOR_TABLEFULL);
  }
}

void TBlobFile::AddBufferSlot() {
  header_.SetValue<std::int32_t>(kNextBlockNumberAt, NextBlockNumber() + 1);
  header_.SetModified();
}

std::int32_t TBlobFile::MaxCachedBuffers() const {
  const TEngineSettings& settings = Engine().Settings();
  return CachedBufferLimit(settings.MaxTableBlobBufferSize, settings.MaxTableBlobBufferCount, BufferDataSize(),
                           sizeof(TBlock));
}

std::uint32_t TBlobFile::BufferDataSize() const {
  // Each block gives up 18 header bytes, so a 64-byte block holds 46 data bytes.
  return block_size_ > static_cast<std::int32_t>(kBlockHeaderSize) ? block_size_ - kBlockHeaderSize : 0;
}

std::int32_t TBlobFile::BufferCount() const {
  const std::int32_t next = NextBlockNumber();
  // NextBlockNumber is one past the last block: a value of 5 means blocks 1 to 4 exist.
  return next > 0 ? next - 1 : 0;
}

// ---- Header ----

void TBlobFile::ReadHeader() { header_.Read(*this, owner_, Encrypted()); }

bool TBlobFile::WriteHeader(bool force) {
  return header_.Write(*this, owner_, {.Force = force, .Encrypted = Encrypted()});
}

void TBlobFile::MarkHeaderChanged() { header_.MarkChanged(owner_); }

void TBlobFile::EmptyFile() {
  TBufferedFile::EmptyFile();
  header_[kTableVersionAt] = kBlobTableVersion;
  header_.SetValue<std::int32_t>(kChangeCountAt, 0);
  header_.SetValue<std::int32_t>(kNextBlockNumberAt, 1);
  header_.SetValue<std::int32_t>(kFirstFreeBlockAt, 0);
  header_.SetModified();
}

void TBlobFile::VerifyHeader() {
  const std::int32_t first_free = FirstFreeBlock();
  // A free-list head of 0 means an empty list; any other value must name an existing block.
  if (NextBlockNumber() < 1 || first_free < 0 || first_free > BufferCount()) RaiseError(KALDOR_HEADERCORRUPT);
}

void TBlobFile::RepairHeader(bool fix, const TRepairReport& report) {
  const auto finding = [&](const char* text) { report(fix ? std::string(text) + kFixed : std::string(text)); };
  const std::int64_t bytes = std::max<std::int64_t>(0, GetSize() - kBlobHeaderSize);
  const std::int64_t size = std::max<std::int32_t>(1, block_size_);
  // The divisor is at least 1, and the count is capped one below the int32 maximum so that blocks
  // + 1 still fits as the next block number.
  const std::int64_t blocks = std::min<std::int64_t>(bytes / size, std::numeric_limits<std::int32_t>::max() - 1);
  // With 64-byte blocks and 200 bytes after the header, blocks is 3 and 8 bytes are left over.
  if (bytes % size != 0) {
    finding(kUnalignedBlocks);
    if (fix) {
      Seek(0, kBlobHeaderSize + blocks * size);
      Write(nullptr, 0);
    }
  }
  if (BufferCount() != blocks) {
    finding(kWrongBlockCount);
    if (fix) {
      // The next block number follows from the file's length: 3 whole blocks give 4.
      header_.SetValue<std::int32_t>(kNextBlockNumberAt, static_cast<std::int32_t>(blocks + 1));
      header_.SetModified();
    }
  }
  const std::int32_t first_free = FirstFreeBlock();
  if (first_free < 0 || first_free > BufferCount()) {
    finding(kBadFreeBlock);
    if (fix) {
      // Setting the head to 0 abandons the whole free list; its blocks stay in the file, and
      // AllocateBlock appends new blocks instead of reusing them.
      header_.SetValue<std::int32_t>(kFirstFreeBlockAt, 0);
      header_.SetModified();
    }
  }
}

// ---- Blocks and the free list ----

std::int32_t TBlobFile::NextFreeBlock() const {
  const std::int32_t head = FirstFreeBlock();
  return head != 0 ? head : NextBlockNumber();
}

void TBlobFile::SetFirstFreeBlock(std::int32_t block) { header_.SetCounter(kFirstFreeBlockAt, block); }

void TBlobFile::CheckBlockNumber(std::int32_t number) const {
  if (number < 1 || number > BufferCount()) RaiseError(KALDOR_MEMOCORRUPT);
}

TPinnedBuffer<TBlock> TBlobFile::GetBlock(std::int32_t number) {
  CheckBlockNumber(number);
  return GetBuffer(0, number, {}).As<TBlock>();
}

TPinnedBuffer<TBlock> TBlobFile::RequireBlock(std::int32_t number) {
  TPinnedBuffer<TBlock> block = GetBlock(number);
  if (!block) RaiseError(KALDOR_MEMOCORRUPT);
  return block;
}

TPinnedBuffer<TBlock> TBlobFile::AllocateBlock() {
  const std::int32_t head = FirstFreeBlock();
  if (head == 0) {
    // The appended block's number is NextBlockNumber, one past BufferCount, so it does not go
    // through GetBlock's range check.
    TPinnedBuffer<TBlock> block = GetBuffer(0, NextBlockNumber(), {}).As<TBlock>();
    if (!block) RaiseError(KALDOR_MEMOCORRUPT);
    block->Clear();
    return block;
  }
  TPinnedBuffer<TBlock> block = RequireBlock(head);
  const std::int32_t next = block->NextBlock();
  // The popped block's link becomes the new head, so it is checked first: a link to itself or
  // outside 1..BufferCount is corruption, and 0 empties the list.
  if (next == head || (next != 0 && (next < 1 || next > BufferCount()))) RaiseError(KALDOR_MEMOCORRUPT);
  SetFirstFreeBlock(next);
  block->Clear();
  return block;
}

void TBlobFile::FreeBlock(TBlock& block) {
  ORN_DCHECK(block.PinCount() > 0);
  // The block links to the old head and then becomes the head itself; the caller must hold it
  // pinned.
  block.SetNextBlock(FirstFreeBlock());
  SetFirstFreeBlock(block.Number());
}

std::int64_t TBlobFile::BlocksForSize(std::int64_t size) const {
  const std::int64_t data_size = BufferDataSize();
  // Rounds up: 100 bytes at 46 per block need (100 + 45) / 46 = 3 blocks; a file with no data area
  // answers 0.
  return data_size == 0 ? 0 : (size + data_size - 1) / data_size;
}

// ---- Header fields and encryption ----

std::uint8_t TBlobFile::TableVersion() const { return header_[kTableVersionAt]; }

TDigest TBlobFile::SignatureDigest() const {
  TDigest digest;
  std::copy_n(header_.Data() + kSignatureDigestAt, digest.size(), digest.begin());
  return digest;
}

std::int32_t TBlobFile::FirstFreeBlock() const { return header_.Value<std::int32_t>(kFirstFreeBlockAt); }

std::int32_t TBlobFile::NextBlockNumber() const { return header_.Value<std::int32_t>(kNextBlockNumberAt); }

bool TBlobFile::HeaderModified() const { return header_.Modified(); }

std::span<const std::uint8_t> TBlobFile::DecryptImage(std::span<const std::uint8_t> image) {
  // Decrypts a copy so the source image stays untouched; the span returned points into image_,
  // which the next call overwrites.
  image_.assign(image.begin(), image.end());
  owner_.DecryptBuffer(image_.data(), image_.size());
  return image_;
}

void TBlobFile::EncryptImage(std::span<std::uint8_t> image) { owner_.EncryptBuffer(image.data(), image.size()); }

}  // namespace orn::engine
