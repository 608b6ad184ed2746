/*
 * Moves a BLOB value between its whole in-memory copy and a chain of blocks in the BLOB file.
 * Loading follows NextBlock links from FirstBlock, checks each block's revision stamp and stops
 * once TotalSize bytes are read. Saving rewrites the old chain in order, takes blocks from the
 * file when the chain runs out, and frees the leftover tail. A TChainBlocks made fresh for each
 * walk records every block reached, so a looping chain raises an error instead of walking forever.
 */
#include "engine/storage/blob_buffer.h"

#include <algorithm>
#include <unordered_set>

#include "engine/base/error_codes.h"
#include "engine/files/engine_context.h"
#include "engine/storage/blob_file.h"

namespace orn::engine {
namespace {

// The blocks a chain walk has reached. A chain that reaches one of them
// again is corrupt; walking on would never end. Only blocks actually read
// are held, so the set stays within the file's real size.
class TChainBlocks {
 public:
  explicit TChainBlocks(TBlobFile& file) : file_(file) {}

  // Notes `number`; raises KALDOR_MEMOCORRUPT when the walk reached it before.
  void Visit(std::int32_t number) {
    if (!visited_.insert(number).second) file_.RaiseError(KALDOR_MEMOCORRUPT);
  }

 private:
  TBlobFile& file_;
  std::unordered_set<std::int32_t> visited_;
};

// Pushes `block` and the rest of its chain on the free list in chain order
// (the chain's last block ends on top), stamping each block after the first
// with `revision`.
void FreeBlockChain(TBlobFile& file, TPinnedBuffer<TBlock> block, std::int32_t revision, TChainBlocks& chain) {
  while (block->NextBlock() != 0) {
    const std::int32_t number = block->NextBlock();
    chain.Visit(number);
    TPinnedBuffer<TBlock> next = file.RequireBlock(number);
    next->SetRevision(revision);
    // FreeBlock replaces this block's NextBlock with the old free-list head, which is why the next
    // block was fetched first.
    file.FreeBlock(*block);
    block = std::move(next);
  }
  file.FreeBlock(*block);
}

}  // namespace

TBlobBuffer::TBlobBuffer(const TFieldDefinition& field, TBlobOpenMode mode, bool internal)
    : Mode(mode), Internal(internal), field_(field) {}

std::int64_t TBlobBuffer::Read(std::int64_t offset, std::span<std::uint8_t> buffer) const {
  // An offset at or past the end reads nothing; otherwise the count is clipped, so size 100,
  // offset 90 and a 64-byte buffer copy 10 bytes.
  if (offset >= Size()) return 0;
  const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), Size() - offset);
  std::copy_n(data_.begin() + offset, count, buffer.begin());
  return count;
}

void TBlobBuffer::Write(std::int64_t offset, std::span<const std::uint8_t> bytes) {
  const auto end = static_cast<std::size_t>(offset) + bytes.size();
  if (end > data_.size()) data_.resize(end);
  std::copy(bytes.begin(), bytes.end(), data_.begin() + offset);
  Modified = true;
}

void TBlobBuffer::Truncate(std::int64_t size) {
  data_.resize(static_cast<std::size_t>(size));
  Modified = true;
}

bool TBlobBuffer::LoadBlob(TBlobFile& file) {
  data_.clear();
  if (FirstBlock != 0) {
    TPinnedBuffer<TBlock> block = file.GetBlock(FirstBlock);
    if (!block || block->Revision() != Revision) return false;
    const std::int64_t size = block->TotalSize();
    // A TotalSize that needs more blocks than the file holds cannot be right: with 46 data bytes
    // per block, 100 bytes need 3 blocks, so a file of 2 blocks raises the error.
    if (size < 0 || file.BlocksForSize(size) > file.BufferCount()) file.RaiseError(KALDOR_MEMOCORRUPT);

    const std::int64_t data_size = file.BufferDataSize();
    TChainBlocks chain(file);
    chain.Visit(FirstBlock);
    std::int64_t read = 0;
    while (true) {
      // Every block of the chain must carry the value's revision, not only the first. A mismatch
      // means the value was rewritten after its record was read.
      if (block->Revision() != Revision) {
        data_.clear();
        return false;
      }
      const std::int64_t wanted = std::min(data_size, size - read);
      data_.resize(static_cast<std::size_t>(read + wanted));
      const std::int64_t got = block->ReadData(0, std::span(data_).subspan(static_cast<std::size_t>(read)));
      read += got;
      // The walk ends at an empty or short block, at TotalSize, or at the end of the chain; a
      // short total is caught after the loop.
      if (got == 0 || got < wanted || read == size || block->NextBlock() == 0) break;
      chain.Visit(block->NextBlock());
      TPinnedBuffer<TBlock> next = file.GetBlock(block->NextBlock());
      if (!next) {
        data_.clear();
        return false;
      }
      block = std::move(next);
    }
    // Drops the unfilled part of the last resize, keeping only the bytes actually read.
    data_.resize(static_cast<std::size_t>(read));
    if (read != size) file.RaiseError(KALDOR_ENDOFBLOB);
  }
  Modified = false;
  if (field_.Compression != 0 && !data_.empty()) {
    data_ = file.Engine().UncompressBuffer(data_.data(), data_.size(), kMaxBlobSize);
  }
  return true;
}

void TBlobBuffer::SaveBlob(TBlobFile& file) {
  std::vector<std::uint8_t> compressed;
  std::span<const std::uint8_t> stored = data_;
  if (field_.Compression != 0) {
    compressed = file.Engine().CompressBuffer(data_.data(), data_.size(), field_.Compression);
    stored = compressed;
  }
  // The limit applies to the stored bytes, compressed or not, because TotalSize is a signed 32-bit
  // count.
  if (static_cast<std::int64_t>(stored.size()) > kMaxBlobSize) file.RaiseError(KALDOR_INVALIDBLOBLEN);

  TPinnedBuffer<TBlock> block = FirstBlock != 0 ? file.RequireBlock(FirstBlock) : file.AllocateBlock();
  FirstBlock = block->Number();
  TChainBlocks chain(file);
  chain.Visit(FirstBlock);
  block->SetRevision(Revision);
  block->SetTotalSize(static_cast<std::int32_t>(stored.size()));

  const std::size_t data_size = file.BufferDataSize();
  std::size_t written = 0;
  while (true) {
    // Each block takes a full data area until the last: 100 stored bytes at 46 per block are
    // written as 46, 46 and 8, and WriteData sets each block's UsedBytes to that count.
    const std::size_t count = std::min(data_size, stored.size() - written);
    block->WriteData(0, stored.subspan(written, count));
    written += count;
    if (written == stored.size()) break;
    // The old chain's next block first, then a free or new one.
    const std::int32_t old_next = block->NextBlock();
    // A block from AllocateBlock is cleared, so its NextBlock is 0 and the chain ends there unless
    // the loop extends it.
    TPinnedBuffer<TBlock> next = old_next != 0 ? file.RequireBlock(old_next) : file.AllocateBlock();
    chain.Visit(next->Number());
    block->SetNextBlock(next->Number());
    next->SetPrevBlock(block->Number());
    next->SetRevision(Revision);
    next->SetTotalSize(0);
    block = std::move(next);
  }

  // The rest of a longer old chain.
  if (const std::int32_t rest = block->NextBlock(); rest != 0) {
    chain.Visit(rest);
    TPinnedBuffer<TBlock> first_free = file.RequireBlock(rest);
    // The link is cut before the tail is freed, so the new chain ends at this block: an old chain
    // of 4 blocks rewritten with 2 frees the last 2.
    block->SetNextBlock(0);
    FreeBlockChain(file, std::move(first_free), Revision, chain);
  }
  Modified = false;
}

void TBlobBuffer::DeleteBlob(TBlobFile& file) {
  if (FirstBlock != 0) {
    TPinnedBuffer<TBlock> first = file.RequireBlock(FirstBlock);
    // FreeBlockChain stamps only the blocks after the one it is given, so the first block is
    // stamped here.
    first->SetRevision(Revision);
    TChainBlocks chain(file);
    chain.Visit(FirstBlock);
    FreeBlockChain(file, std::move(first), Revision, chain);
    FirstBlock = 0;
  }
  Modified = false;
}

}  // namespace orn::engine
