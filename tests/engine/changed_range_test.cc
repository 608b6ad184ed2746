// Where a new image of file bytes differs from the old one: the range a
// write sends and the runs its journal keeps, around the 64-byte blocks
// the search compares in.
#include "engine/files/changed_range.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <utility>
#include <vector>

namespace orn::engine {
namespace {

// The runs of differing bytes, joined across fewer than `gap` equal bytes,
// found one byte at a time.
std::vector<std::pair<std::size_t, std::size_t>> SlowRuns(const std::vector<std::uint8_t>& updated,
                                                          const std::vector<std::uint8_t>& old, std::size_t gap) {
  std::vector<std::pair<std::size_t, std::size_t>> runs;
  for (std::size_t i = 0; i < updated.size(); ++i) {
    if (updated[i] == old[i]) continue;
    if (!runs.empty() && i - runs.back().second < gap) {
      runs.back().second = i + 1;
    } else {
      runs.emplace_back(i, i + 1);
    }
  }
  return runs;
}

TEST(ChangedRangeTest, FindsTheRangeAndTheRunsWhereverTheBytesDiffer) {
  // Bytes changed, in images of several sizes around the block size.
  const std::vector<std::vector<std::size_t>> changes = {
      {},         {0},          {63},         {64},           {127, 128}, {1, 4000},
      {1, 2, 70}, {10, 73, 74}, {10, 74, 75}, {0, 200, 4095}, {4095},     {100, 163, 164, 300},
  };
  for (const std::size_t size : {1u, 63u, 64u, 65u, 130u, 4096u}) {
    for (const std::vector<std::size_t>& changed : changes) {
      std::vector<std::uint8_t> old(size);
      for (std::size_t i = 0; i < size; ++i) old[i] = static_cast<std::uint8_t>(i * 7);
      std::vector<std::uint8_t> updated = old;
      for (const std::size_t at : changed) {
        if (at < size) updated[at] ^= 0x5A;
      }
      SCOPED_TRACE(testing::Message() << "size " << size << ", " << changed.size() << " changes from "
                                      << (changed.empty() ? 0 : changed[0]));
      const auto expected = SlowRuns(updated, old, 64);
      const TChangedRange range = ChangedRange(updated.data(), old.data(), size);
      if (expected.empty()) {
        EXPECT_EQ(range.First, range.End);
      } else {
        EXPECT_EQ(range.First, expected.front().first);
        EXPECT_EQ(range.End, expected.back().second);
      }
      std::vector<std::pair<std::size_t, std::size_t>> runs;
      for (TChangedRange run = NextChangedRun(updated.data(), old.data(), size, 0, 64); run.First < size;
           run = NextChangedRun(updated.data(), old.data(), size, run.End, 64)) {
        runs.emplace_back(run.First, run.End);
      }
      EXPECT_EQ(runs, expected);
    }
  }
}

// Images of random sizes with changes at random places, single bytes and
// short stretches, some of them bytes equal to the old ones by chance: the
// word-wise search agrees with the byte-wise one, and a search told the
// parts that may differ finds what a whole search finds.
TEST(ChangedRangeTest, AgreesWithAByteWiseSearchOnRandomImages) {
  std::mt19937 random(7);
  auto below = [&](std::size_t bound) { return static_cast<std::size_t>(random() % bound); };
  for (int round = 0; round < 3000; ++round) {
    const std::size_t size = round % 10 == 0 ? 4096 : 1 + below(300);
    std::vector<std::uint8_t> old(size);
    for (std::uint8_t& byte : old) byte = static_cast<std::uint8_t>(below(3));
    std::vector<std::uint8_t> updated = old;
    // Two parts, apart, in which the changes lie.
    std::size_t cuts[4];
    for (std::size_t& cut : cuts) cut = below(size + 1);
    std::sort(std::begin(cuts), std::end(cuts));
    const TMaybeChanged maybe{.Parts = {{{cuts[0], cuts[1]}, {cuts[2], cuts[3]}}}, .Count = 2};
    for (int change = static_cast<int>(below(6)); change > 0; --change) {
      const TChangedRange part = maybe.Parts[below(2)];
      if (part.First == part.End) continue;
      const std::size_t at = part.First + below(part.End - part.First);
      const std::size_t length = std::min(part.End - at, 1 + below(20));
      for (std::size_t i = at; i < at + length; ++i) updated[i] = static_cast<std::uint8_t>(below(3));
    }
    SCOPED_TRACE(testing::Message() << "round " << round << ", size " << size);
    const auto expected = SlowRuns(updated, old, 64);
    const TChangedRange range = ChangedRange(updated.data(), old.data(), size);
    const TChangedRange within = ChangedRange(updated.data(), old.data(), maybe);
    if (expected.empty()) {
      EXPECT_EQ(range.First, range.End);
      EXPECT_EQ(within.First, within.End);
    } else {
      EXPECT_EQ(range.First, expected.front().first);
      EXPECT_EQ(range.End, expected.back().second);
      EXPECT_EQ(within.First, range.First);
      EXPECT_EQ(within.End, range.End);
    }
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (TChangedRange run = NextChangedRun(updated.data(), old.data(), size, 0, 64); run.First < size;
         run = NextChangedRun(updated.data(), old.data(), size, run.End, 64)) {
      runs.emplace_back(run.First, run.End);
    }
    ASSERT_EQ(runs, expected);
  }
}

}  // namespace
}  // namespace orn::engine
