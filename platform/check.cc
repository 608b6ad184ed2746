/*
 * Prints a failed check's location and condition to stderr, flushed before the abort.
 */
#include "platform/check.h"

#include <cstdio>
#include <cstdlib>

namespace orn::platform {

void CheckFailed(const char* file, int line, const char* condition) noexcept {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace orn::platform
