#include "engine/backup/piece_compressor.h"

#include <algorithm>

#include "engine/backup/compressed_stream.h"
#include "engine/core/data_engine.h"
#include "engine/core/error_codes.h"

namespace orn::engine {

unsigned BackupThreadCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

TPieceCompressor::TPieceCompressor(TDataEngine& engine, std::uint8_t level, unsigned threads)
    : engine_(engine), level_(level) {
  if (threads <= 1) return;
  // Two pieces per worker keep every worker busy while the caller writes.
  slots_.resize(2 * static_cast<std::size_t>(threads));
  for (TSlot& slot : slots_) slot.piece.resize(kStreamPieceSize);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

TPieceCompressor::~TPieceCompressor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

std::vector<std::uint8_t> TPieceCompressor::Compress(const std::uint8_t* piece, std::int32_t bytes) {
  std::vector<std::uint8_t> chunk = engine_.CompressBuffer(piece, static_cast<std::size_t>(bytes), level_);
  // A chunk its readers could not take counts as a failed compression.
  if (chunk.empty() || chunk.size() > static_cast<std::size_t>(kStreamReadBufferSize)) {
    engine_.RaiseError(NSSZFI_VNVBRESS);
  }
  return chunk;
}

void TPieceCompressor::WorkerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    TSlot& slot = slots_[queue_.front()];
    queue_.erase(queue_.begin());
    lock.unlock();
    std::vector<std::uint8_t> chunk;
    std::exception_ptr error;
    try {
      chunk = Compress(slot.piece.data(), slot.bytes);
    } catch (...) {
      error = std::current_exception();
    }
    lock.lock();
    slot.chunk = std::move(chunk);
    slot.error = error;
    slot.done = true;
    chunk_ready_.notify_all();
  }
}

void TPieceCompressor::Run(const TReadPiece& read, const TWriteChunk& write) {
  if (workers_.empty()) {
    std::vector<std::uint8_t> piece(kStreamPieceSize);
    for (;;) {
      const std::int32_t bytes = read(piece.data());
      if (bytes > 0) write(Compress(piece.data(), bytes), bytes);
      if (bytes < kStreamPieceSize) return;
    }
  }
  // Pieces go round the slots in file order: slot (n mod size) holds piece n.
  std::size_t next_read = 0, next_write = 0;
  bool ended = false;
  for (;;) {
    while (!ended && next_read - next_write < slots_.size()) {
      TSlot& slot = slots_[next_read % slots_.size()];
      slot.bytes = read(slot.piece.data());
      ended = slot.bytes < kStreamPieceSize;
      if (slot.bytes == 0) break;
      std::lock_guard lock(mutex_);
      slot.done = false;
      queue_.push_back(next_read % slots_.size());
      ++next_read;
      work_ready_.notify_one();
    }
    if (next_write == next_read) return;
    TSlot& slot = slots_[next_write % slots_.size()];
    {
      std::unique_lock lock(mutex_);
      chunk_ready_.wait(lock, [&slot] { return slot.done; });
    }
    if (slot.error) {
      // Pieces not yet taken are dropped; those being compressed finish
      // into slots no one reads.
      std::lock_guard lock(mutex_);
      queue_.clear();
      std::rethrow_exception(slot.error);
    }
    write(slot.chunk, slot.bytes);
    ++next_write;
  }
}

}  // namespace orn::engine
