// The range of bytes in which a new image of some file bytes differs from
// the old one, so that a write need send, and its journal keep, no more.
// Compares in blocks (memcmp) before it looks at single bytes: images are
// pages of a few KiB that mostly stay the same.
//
// Threads: a pure function; any thread.
#pragma once

#include <algorithm>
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

// The next run at or after `from` in which `updated` and `old` differ: it
// ends where `gap` equal bytes, or the end, follow. First == End == `size`
// when nothing differs from `from` on.
inline TChangedRange NextChangedRun(const std::uint8_t* updated, const std::uint8_t* old, std::size_t size,
                                    std::size_t from, std::size_t gap) {
  const TChangedRange rest = ChangedRange(updated + from, old + from, size - from);
  if (rest.First == rest.End) return {size, size};
  const std::size_t first = from + rest.First;
  const std::size_t last = from + rest.End;  // nothing differs from here on
  std::size_t end = first + 1;
  for (;;) {
    while (end < last && updated[end] != old[end]) ++end;
    if (end == last) return {first, end};
    const std::size_t equal = std::min(gap, last - end);
    if (std::memcmp(updated + end, old + end, equal) == 0) return {first, end};
    // A shorter gap: the run goes on past it.
    while (updated[end] == old[end]) ++end;
  }
}

}  // namespace orn::engine
