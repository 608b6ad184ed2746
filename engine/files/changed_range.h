// The range of bytes in which a new image of some file bytes differs from
// the old one, so that a write need send, and its journal keep, no more.
// Compares in blocks (memcmp) before it looks at single bytes: images are
// pages of a few KiB that mostly stay the same.
//
// Threads: a pure function; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orn::engine {

struct TChangedRange {
  std::size_t First = 0;  // the first byte that differs
  std::size_t End = 0;    // one past the last; First == End: none differs
};

// Where `updated` and `old`, `size` bytes each, differ.
inline TChangedRange ChangedRange(const std::uint8_t* updated, const std::uint8_t* old, std::size_t size) {
  constexpr std::size_t kBlock = 64;
  std::size_t first = 0;
  while (first + kBlock <= size && std::memcmp(updated + first, old + first, kBlock) == 0) first += kBlock;
  while (first < size && updated[first] == old[first]) ++first;
  if (first == size) return {size, size};
  std::size_t end = size;
  while (end >= first + kBlock && std::memcmp(updated + end - kBlock, old + end - kBlock, kBlock) == 0) end -= kBlock;
  while (end > first && updated[end - 1] == old[end - 1]) --end;
  return {first, end};
}

}  // namespace orn::engine
