/*
 * Runs pieces through the work function either inline on the caller's thread or on workers that
 * share a ring of slots with it. The caller queues slot indices under the mutex and waits on
 * output_ready_. Workers wait on work_ready_, run the work outside the lock and mark the slot
 * done. Taking slots strictly in read order keeps outputs and failures in file order.
 */
#include "engine/backup/piece_pool.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace orn::engine {

// hardware_concurrency may answer 0, which the clamp turns into 1.
unsigned BackupThreadCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

TPiecePool::TPiecePool(unsigned threads, TWork work) : work_(std::move(work)) {
  // With no workers and no slots, Run takes the inline path.
  if (threads <= 1) return;
  // Two pieces per worker keep every worker busy while the caller reads and
  // takes.
  slots_.resize(2 * static_cast<std::size_t>(threads));
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { WorkerLoop(); });
}

TPiecePool::~TPiecePool() {
  {
    platform::MutexLock lock(mutex_);
    // Workers see stopping_ and return even with slots still queued, so the joins never wait on
    // unread work.
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void TPiecePool::WorkerLoop() {
  for (;;) {
    TSlot* slot = nullptr;
    {
      platform::MutexLock lock(mutex_);
      while (!stopping_ && queue_.empty()) mutex_.Wait(work_ready_);
      if (stopping_) return;
      slot = &slots_[queue_.front()];
      queue_.erase(queue_.begin());
    }
    std::vector<std::uint8_t> output;
    std::exception_ptr error;
    try {
      // The lock is released while the work runs, so several pieces are worked on at once; a
      // failure is kept for the caller rather than ending the thread.
      output = work_(slot->input);
    } catch (...) {
      error = std::current_exception();
    }
    platform::MutexLock lock(mutex_);
    slot->output = std::move(output);
    slot->error = error;
    slot->done = true;
    output_ready_.notify_all();
  }
}

void TPiecePool::Run(const TReadInput& read, const TTakeOutput& take) {
  if (workers_.empty()) {
    std::vector<std::uint8_t> input;
    for (;;) {
      const TRead result = read(input);
      if (result == TRead::kEnd) return;
      // Inline, no output is ever outstanding, so a wait could never be answered.
      if (result == TRead::kNotYet) throw std::logic_error("a piece read waits with no output to take");
      take(input, work_(input));
      if (result == TRead::kLastPiece) return;
    }
  }
  // Pieces go round the slots in file order: slot (n mod size) holds piece n.
  std::size_t next_read = 0, next_take = 0;
  bool ended = false;
  std::exception_ptr read_error;
  for (;;) {
    // At most slots_.size() pieces are in flight: with 4 slots, once piece 2 is next to take,
    // reading stops after piece 5 until piece 2 is taken.
    while (!ended && next_read - next_take < slots_.size()) {
      TSlot& slot = slots_[next_read % slots_.size()];
      TRead result;
      try {
        result = read(slot.input);
      } catch (...) {
        // Raised once the pieces before it are taken.
        read_error = std::current_exception();
        ended = true;
        break;
      }
      if (result == TRead::kNotYet) {
        if (next_read == next_take) throw std::logic_error("a piece read waits with no output to take");
        break;
      }
      // The last piece is queued but ends reading; the end queues nothing.
      ended = result != TRead::kPiece;
      if (result == TRead::kEnd) break;
      platform::MutexLock lock(mutex_);
      slot.done = false;
      queue_.push_back(next_read % slots_.size());
      ++next_read;
      work_ready_.notify_one();
    }
    // A read failure is raised only once nothing is in flight, so every earlier output has been
    // taken.
    if (next_take == next_read) {
      if (read_error) std::rethrow_exception(read_error);
      if (ended) return;
      continue;
    }
    TSlot& slot = slots_[next_take % slots_.size()];
    {
      // Waiting for done also hands the slot's input and output back to this thread.
      platform::MutexLock lock(mutex_);
      while (!slot.done) mutex_.Wait(output_ready_);
    }
    if (slot.error) {
      // Pieces not yet taken are dropped; those being worked on finish into
      // slots no one reads.
      platform::MutexLock lock(mutex_);
      queue_.clear();
      std::rethrow_exception(slot.error);
    }
    take(slot.input, slot.output);
    ++next_take;
  }
}

}  // namespace orn::engine
