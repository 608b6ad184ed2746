// Shared by the failing-disk tests: one fault-injecting env over the default
// env for the engines of those tests, and the faults they plan at a chosen
// write or flush call.
#pragma once

#include <cstdint>
#include <ostream>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/fault_injection_env.h"

namespace orn::engine::test_table {

// Made on first use: the default env maps drives only once main has run.
inline platform::FaultInjectionEnv& FaultyDisk() {
  static platform::FaultInjectionEnv env(platform::Env::Default());
  return env;
}

// An I/O error, a short write and a disk that is full from there on strike
// the chosen write call; a failed flush the chosen flush call.
enum class TFault { kIoError, kShortWrite, kDiskFull, kFailedFlush };

inline constexpr TFault kWriteFaults[] = {TFault::kIoError, TFault::kShortWrite, TFault::kDiskFull};

inline std::ostream& operator<<(std::ostream& out, TFault fault) {
  constexpr const char* kNames[] = {"I/O error", "short write", "full disk", "failed flush"};
  return out << kNames[static_cast<int>(fault)];
}

// Plans `fault` at the `nth` call of its kind from now on.
inline void PlanFault(platform::FaultInjectionEnv& env, TFault fault, std::uint64_t nth) {
  switch (fault) {
    case TFault::kIoError: env.FailWrite(nth, platform::kErrorIoDevice); break;
    case TFault::kShortWrite: env.ShortWrite(nth); break;
    case TFault::kDiskFull: env.FillDisk(nth); break;
    case TFault::kFailedFlush: env.FailFlush(nth, platform::kErrorIoDevice); break;
  }
}

// The calls of the kind `fault` strikes made so far through `env`.
inline std::uint64_t CallsSoFar(const platform::FaultInjectionEnv& env, TFault fault) {
  return fault == TFault::kFailedFlush ? env.flushes() : env.writes();
}

}  // namespace orn::engine::test_table
