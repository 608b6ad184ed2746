// Where a long transaction puts the changed buffers of one table file that
// its cache has no room for: a nameless scratch file in the session's private
// directory, gone when closed or when the process dies. It mirrors the table
// file's buffer area sparsely (buffer n at (n - 1) x buffer size), so that a
// buffer's place needs no table, and it remembers one bit a buffer number for
// which ones it holds. The table file itself is untouched until the commit
// copies the held buffers into it; other users never see them before.
//
// Threads: owned by one buffered file and used by its session's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/file.h"

namespace orn::engine {

class TEngineContext;

class TSpillFile {
 public:
  // A spill file for buffers of `buffer_size` bytes of the table file that
  // errors name `name`, made in `folder`; null when the folder takes no new
  // file (the caller then keeps its buffers in memory).
  static std::unique_ptr<TSpillFile> Create(TEngineContext& engine, const std::string& folder, std::string name,
                                            std::uint32_t buffer_size);

  // Whether buffer `number` was written here.
  bool Holds(std::int32_t number) const {
    return number > 0 && static_cast<std::size_t>(number) < held_.size() && held_[static_cast<std::size_t>(number)];
  }

  // How many of the buffers from `number` on, walking up (`step` 1) or down
  // (-1), at most `limit`, this file holds (`held` true) or does not hold
  // (false), without a break.
  std::int32_t RunLength(std::int32_t number, std::int32_t step, std::int32_t limit, bool held) const;

  // Writes `count` buffers numbered from `first` on, their on-disk images in
  // `bytes`, and marks them held. Raises KALDOR_WRITEERR when that fails.
  void Write(std::int32_t first, const std::uint8_t* bytes, std::int32_t count);

  // Reads the held buffers numbered `first` to `first` + `count` - 1 into
  // `bytes`. Raises KALDOR_READERR when that fails.
  void Read(std::int32_t first, std::uint8_t* bytes, std::int32_t count);

  // The held buffers in runs of consecutive numbers, lowest first, each at
  // most `max_run` long: (first number, count) pairs.
  std::vector<std::pair<std::int32_t, std::int32_t>> HeldRuns(std::int32_t max_run) const;

 private:
  TSpillFile(TEngineContext& engine, std::unique_ptr<platform::File> file, std::string name, std::uint32_t buffer_size);

  [[noreturn]] void Fail(std::uint16_t code) const;

  TEngineContext& engine_;
  std::unique_ptr<platform::File> file_;
  std::string name_;
  std::uint32_t buffer_size_;
  std::vector<bool> held_;  // by buffer number
};

}  // namespace orn::engine
