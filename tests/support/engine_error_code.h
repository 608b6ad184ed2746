// Test support: runs a piece of test code and gives the code of the engine
// error it raised. Any thread.
#pragma once

#include <cstdint>

#include "engine/base/engine_error.h"

namespace orn::test {

// Runs `body` and returns the code of the engine error it raised, 0 when it
// raised none; with `context`, the error's context is stored there too.
// Other exceptions pass through.
template <class F>
std::uint16_t CodeOf(F&& body, engine::TErrorContext* context = nullptr) {
  try {
    body();
  } catch (const engine::EKALDOREngineError& e) {
    if (context) *context = e.Context();
    return e.Code();
  }
  return 0;
}

}  // namespace orn::test
