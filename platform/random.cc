/*
 * Wraps a Mersenne Twister, seeded either from the clock mixed with an address or from a given
 * seed, and draws bounded uniform numbers.
 */
#include "platform/random.h"

#include <chrono>

namespace orn::platform {
namespace {

std::uint32_t ClockSeed(const void* salt) {
  const auto now = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
  const auto mixed = now ^ reinterpret_cast<std::uintptr_t>(salt);
  // Folds the high 32 bits into the low ones so that both halves affect the seed.
  return static_cast<std::uint32_t>(mixed ^ (mixed >> 32));
}

}  // namespace

Random::Random() : engine_(ClockSeed(this)) {}

Random::Random(std::uint32_t seed) : engine_(seed) {}

std::uint32_t Random::Next(std::uint32_t range) {
  if (range == 0) return 0;
  return std::uniform_int_distribution<std::uint32_t>(0, range - 1)(engine_);
}

}  // namespace orn::platform
