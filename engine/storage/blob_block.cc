/*
 * Keeps a BLOB block's 18-byte header in its own array, beside the data area that TBuffer holds,
 * so header fields and data are read and changed separately. Loading splits the on-disk image into
 * the two parts, decrypting a copy first. Saving writes both parts and then encrypts the whole
 * image in place. Changes mark the block dirty so that the cache writes it back.
 */
#include "engine/storage/blob_block.h"

#include <algorithm>

#include "engine/base/error_codes.h"
#include "engine/base/packed_bytes.h"
#include "engine/storage/blob_file.h"

namespace orn::engine {
namespace {

// Block header offsets.
constexpr std::size_t kPrevBlockAt = 0;
constexpr std::size_t kNextBlockAt = 4;
constexpr std::size_t kUsedBytesAt = 8;
constexpr std::size_t kRevisionAt = 10;
constexpr std::size_t kTotalSizeAt = 14;

}  // namespace

TBlock::TBlock(TBlobFile& file) : TBuffer(file), file_(file) {}

std::int32_t TBlock::PrevBlock() const { return LoadLE<std::int32_t>(header_.data() + kPrevBlockAt); }
std::int32_t TBlock::NextBlock() const { return LoadLE<std::int32_t>(header_.data() + kNextBlockAt); }
std::uint16_t TBlock::UsedBytes() const { return LoadLE<std::uint16_t>(header_.data() + kUsedBytesAt); }
std::int32_t TBlock::Revision() const { return LoadLE<std::int32_t>(header_.data() + kRevisionAt); }
std::int32_t TBlock::TotalSize() const { return LoadLE<std::int32_t>(header_.data() + kTotalSizeAt); }

template <typename T>
void TBlock::SetHeaderValue(std::size_t at, T value) {
  // Comparing first leaves an unchanged block clean, so rewriting a chain with the same links and
  // stamps dirties nothing.
  if (LoadLE<T>(header_.data() + at) == value) return;
  StoreLE<T>(header_.data() + at, value);
  MarkDirty();
}

void TBlock::SetPrevBlock(std::int32_t block) { SetHeaderValue(kPrevBlockAt, block); }
void TBlock::SetNextBlock(std::int32_t block) { SetHeaderValue(kNextBlockAt, block); }
void TBlock::SetUsedBytes(std::uint16_t count) { SetHeaderValue(kUsedBytesAt, count); }
void TBlock::SetRevision(std::int32_t revision) { SetHeaderValue(kRevisionAt, revision); }
void TBlock::SetTotalSize(std::int32_t size) { SetHeaderValue(kTotalSizeAt, size); }

void TBlock::Clear() {
  header_.fill(0);
  std::fill_n(Data(), DataSize(), 0);
  MarkDirty();
}

void TBlock::CheckRange(std::uint32_t offset, std::size_t count) const {
  // Subtracting instead of adding avoids overflow: with 46 data bytes, offset 40 and count 10 fail
  // because 10 > 46 - 40.
  if (offset > DataSize() || count > DataSize() - offset) file_.RaiseError(KALDOR_INVALIDBLOBLEN);
}

std::uint32_t TBlock::ReadData(std::uint32_t offset, std::span<std::uint8_t> buffer) const {
  CheckRange(offset, buffer.size());
  const std::uint32_t used = UsedBytes();
  // Bytes past UsedBytes are not data. With UsedBytes 30, offset 10 and a 46-byte buffer, 20 bytes
  // are copied; an offset of 30 or more copies none.
  const std::uint32_t valid = used > offset ? used - offset : 0;
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(buffer.size(), valid));
  std::copy_n(Data() + offset, count, buffer.data());
  return count;
}

void TBlock::WriteData(std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  CheckRange(offset, bytes.size());
  std::copy(bytes.begin(), bytes.end(), Data() + offset);
  // UsedBytes becomes the end of this write even when that is below the old value, so a write at
  // offset 0 drops everything after it.
  SetUsedBytes(static_cast<std::uint16_t>(offset + bytes.size()));
  MarkDirty();
}

void TBlock::Assign(const TBuffer& other) {
  TBuffer::Assign(other);
  // Only a TBlock has a block header to copy; any other buffer leaves this block's header as it
  // was.
  if (const auto* block = dynamic_cast<const TBlock*>(&other)) header_ = block->header_;
}

void TBlock::Initialize(std::uint8_t kind) {
  TBuffer::Initialize(kind);
  header_.fill(0);
}

void TBlock::LoadFrom(std::span<const std::uint8_t> source) {
  const std::span<const std::uint8_t> image = file_.Encrypted() ? file_.DecryptImage(source) : source;
  // An image shorter than the header fills only the bytes it has; the zeroing below leaves the
  // remaining header fields 0.
  const std::size_t header = std::min<std::size_t>(kBlockHeaderSize, image.size());
  header_.fill(0);
  std::copy_n(image.begin(), header, header_.begin());
  TBuffer::LoadFrom(image.subspan(header));
}

void TBlock::SaveTo(std::span<std::uint8_t> target) {
  const std::size_t header = std::min<std::size_t>(kBlockHeaderSize, target.size());
  std::copy_n(header_.begin(), header, target.begin());
  TBuffer::SaveTo(target.subspan(header));
  // Encryption runs after both parts are written, so it covers header and data together.
  if (file_.Encrypted()) file_.EncryptImage(target);
}

}  // namespace orn::engine
