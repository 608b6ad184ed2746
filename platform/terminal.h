// Whether the process's standard streams are attached to a terminal, so that
// command-line tools can draw progress bars there and stay quiet elsewhere.
// Any thread.
#pragma once

namespace orn::platform {

// The standard streams.
enum class StandardStream { kInput, kOutput, kError };

// True when `stream` is a terminal.
bool IsTerminal(StandardStream stream);

}  // namespace orn::platform
