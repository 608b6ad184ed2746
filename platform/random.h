// A pseudo-random number generator seeded from the clock, for choices that
// must merely differ between users, such as which byte of a lock range a
// reader takes. There is no process-wide generator: each owner (the engine
// object) keeps its own. Not thread-safe: one thread at a time per object.
#pragma once

#include <cstdint>
#include <random>

namespace orn::platform {

class Random {
 public:
  // Seeded from the clock (and the object's address, so that two generators
  // made at the same moment still differ).
  Random();

  // Seeded with `seed`: the same seed gives the same numbers.
  explicit Random(std::uint32_t seed);

  // A number from 0 to `range` - 1, evenly spread; 0 when `range` is 0.
  std::uint32_t Next(std::uint32_t range);

 private:
  std::mt19937 engine_;
};

}  // namespace orn::platform
