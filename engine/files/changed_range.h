// The range of bytes in which a new image of some file bytes differs from
// the old one, so that a write need send, and its journal keep, no more.
// Compares long stretches, then blocks of eight words, then words, before
// it looks at single bytes: images are pages of a few KiB that mostly stay
// the same.
//
// Threads: a pure function; any thread.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace orn::engine {

struct TChangedRange {
  std::size_t First = 0;  // the first byte that differs
  std::size_t End = 0;    // one past the last; First == End: none differs
};

// The parts of a new image in which it may differ from the old one, in
// order and apart: outside them the two are known to be equal.
struct TMaybeChanged {
  std::array<TChangedRange, 2> Parts{};
  std::size_t Count = 0;
};

namespace changed_range {

// Bytes compared at once: a long stretch (by the library's memcmp, the
// fastest way past the unchanged start of a page), a block of eight
// words, then single words.
constexpr std::size_t kStretch = 512;
constexpr std::size_t kBlock = 64;
constexpr std::size_t kWord = sizeof(std::uint64_t);

// The bits that differ between the words at `a` and `b`: the lowest bits
// are the first bytes (words are read in host order).
static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
inline std::uint64_t WordDifference(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t x = 0;
  std::uint64_t y = 0;
  std::memcpy(&x, a, kWord);
  std::memcpy(&y, b, kWord);
  return x ^ y;
}

// Whether the blocks at `a` and `b` differ anywhere.
inline bool BlockDiffers(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t differing = 0;
  for (std::size_t i = 0; i < kBlock; i += kWord) differing |= WordDifference(a + i, b + i);
  return differing != 0;
}

// The first byte at or after `from`, before `end`, where `a` and `b`
// differ; `end` when none does.
inline std::size_t FirstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t end) {
  while (from + kStretch <= end && std::memcmp(a + from, b + from, kStretch) == 0) from += kStretch;
  while (from + kBlock <= end && !BlockDiffers(a + from, b + from)) from += kBlock;
  for (; from + kWord <= end; from += kWord) {
    const std::uint64_t differing = WordDifference(a + from, b + from);
    if (differing != 0) return from + static_cast<std::size_t>(std::countr_zero(differing)) / 8;
  }
  while (from < end && a[from] == b[from]) ++from;
  return from;
}

// One past the last byte at or after `from`, before `end`, where `a` and
// `b` differ; `from` when none does.
inline std::size_t LastDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t end) {
  while (end >= from + kBlock && !BlockDiffers(a + end - kBlock, b + end - kBlock)) end -= kBlock;
  for (; end >= from + kWord; end -= kWord) {
    const std::uint64_t differing = WordDifference(a + end - kWord, b + end - kWord);
    if (differing != 0) return end - static_cast<std::size_t>(std::countl_zero(differing)) / 8;
  }
  while (end > from && a[end - 1] == b[end - 1]) --end;
  return end;
}

// The first byte at or after `from`, before `end`, where `a` and `b` are
// equal; `end` when none is.
inline std::size_t FirstEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t from, std::size_t end) {
  constexpr std::uint64_t kLow = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  for (; from + kWord <= end; from += kWord) {
    // The lowest zero byte of the difference marks the first equal byte.
    const std::uint64_t differing = WordDifference(a + from, b + from);
    const std::uint64_t zero = (differing - kLow) & ~differing & kHigh;
    if (zero != 0) return from + static_cast<std::size_t>(std::countr_zero(zero)) / 8;
  }
  while (from < end && a[from] != b[from]) ++from;
  return from;
}

}  // namespace changed_range

// Where `updated` and `old`, `size` bytes each, differ.
inline TChangedRange ChangedRange(const std::uint8_t* updated, const std::uint8_t* old, std::size_t size) {
  const std::size_t first = changed_range::FirstDifference(updated, old, 0, size);
  if (first == size) return {size, size};
  return {first, changed_range::LastDifference(updated, old, first, size)};
}

// Where `updated` and `old` differ, looking only at the parts of `maybe`
// (outside them they are equal). First == End when nothing differs.
inline TChangedRange ChangedRange(const std::uint8_t* updated, const std::uint8_t* old, const TMaybeChanged& maybe) {
  TChangedRange found{};
  bool any = false;
  for (std::size_t i = 0; i < maybe.Count; ++i) {
    const TChangedRange part = maybe.Parts[i];
    const TChangedRange in = ChangedRange(updated + part.First, old + part.First, part.End - part.First);
    if (in.First == in.End) continue;
    if (!any) found.First = part.First + in.First;
    found.End = part.First + in.End;
    any = true;
  }
  return found;
}

// The next run at or after `from` in which `updated` and `old` differ: it
// ends where `gap` equal bytes, or the end, follow. First == End == `size`
// when nothing differs from `from` on.
inline TChangedRange NextChangedRun(const std::uint8_t* updated, const std::uint8_t* old, std::size_t size,
                                    std::size_t from, std::size_t gap) {
  using changed_range::FirstDifference;
  const std::size_t first = FirstDifference(updated, old, from, size);
  if (first == size) return {size, size};
  const std::size_t last = changed_range::LastDifference(updated, old, first, size);  // equal from here on
  std::size_t end = first + 1;
  for (;;) {
    end = changed_range::FirstEqual(updated, old, end, last);
    if (end == last) return {first, end};
    const std::size_t equal_end = end + std::min(gap, last - end);
    const std::size_t next = FirstDifference(updated, old, end, equal_end);
    if (next == equal_end) return {first, end};
    // A shorter gap: the run goes on past it.
    end = next;
  }
}

}  // namespace orn::engine
