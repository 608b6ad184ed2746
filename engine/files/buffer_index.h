// The buffers a buffered file holds, by number: an open-addressing hash
// table (linear probing, deletion by shifting back, no tombstones) that owns
// them. Finding, adding and removing take constant time and allocate nothing
// beyond the table itself, which doubles when it is half full. Used by one
// buffered file, under its owner's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/files/buffer.h"

namespace orn::engine {

class TBufferIndex {
 public:
  // The buffer numbered `number`, or null.
  TBuffer* Find(std::int32_t number) const;

  // Takes `buffer`, whose number no buffer held has.
  void Add(std::unique_ptr<TBuffer> buffer);

  // Gives back the buffer numbered `number`; null when there is none.
  std::unique_ptr<TBuffer> Take(std::int32_t number);

  // Gives back every buffer, in no particular order, and empties the index.
  std::vector<std::unique_ptr<TBuffer>> TakeAll();

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  struct TSlot {
    std::int32_t number = 0;
    std::unique_ptr<TBuffer> buffer;  // null: free
  };

  std::size_t Home(std::int32_t number) const;
  void Grow();

  std::vector<TSlot> slots_;  // a power of two in size, or empty
  std::size_t count_ = 0;
};

}  // namespace orn::engine
