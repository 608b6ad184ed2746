// Work on the pieces of one file on a small pool of worker threads while the
// caller's thread reads each piece's input and takes the outputs in file
// order: a file's pieces compressed into a content block's chunks, or the
// chunks inflated back into pieces. Each output depends on its input alone,
// so the results are the same whatever the number of threads, and so are
// the failures: they pass on in file order, as if the pieces had been done
// one after another. One pool per content block copy; the caller's thread
// drives it and gets every read and take, the work runs on the workers.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace orn::engine {

// The worker threads a backup or restore uses: one per core, at most 4.
unsigned BackupThreadCount();

class TPiecePool {
 public:
  // What a read did: put the next piece's input into the buffer (the last
  // piece, or one after which more may come), or put none: not yet (only
  // the outputs still to be taken tell whether another piece follows; never
  // answered when every output was taken) or the end of the file.
  enum class TRead { kPiece, kLastPiece, kNotYet, kEnd };
  using TReadInput = std::function<TRead(std::vector<std::uint8_t>& input)>;
  // The output of one input; runs on a worker thread (several at once).
  using TWork = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& input)>;
  // Takes the output of the next piece in file order, with its input.
  using TTakeOutput =
      std::function<void(const std::vector<std::uint8_t>& input, const std::vector<std::uint8_t>& output)>;

  // Runs `work` on `threads` threads; with 1 the caller's thread does all.
  TPiecePool(unsigned threads, TWork work);

  // Stops and joins the workers.
  ~TPiecePool();

  TPiecePool(const TPiecePool&) = delete;
  TPiecePool& operator=(const TPiecePool&) = delete;

  // Reads inputs until a read answers the last piece or the end, and takes
  // every output in order. The failure of a read or of the work on a piece
  // passes on after the outputs of all pieces before it were taken; pieces
  // read after it are dropped.
  void Run(const TReadInput& read, const TTakeOutput& take);

 private:
  struct TSlot {
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
    std::exception_ptr error;
    bool done = false;
  };

  void WorkerLoop() ORN_EXCLUDES(mutex_);

  const TWork work_;
  // A slot's input belongs to the caller's thread until it is queued and
  // again once its output is done; the rest of it, to the worker that took
  // it, and `done` hands it back under the lock.
  std::vector<TSlot> slots_;
  platform::Mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable output_ready_;
  std::vector<std::size_t> queue_ ORN_GUARDED_BY(mutex_);  // slots waiting for a worker, oldest first
  bool stopping_ ORN_GUARDED_BY(mutex_) = false;
  std::vector<std::thread> workers_;
};

}  // namespace orn::engine
