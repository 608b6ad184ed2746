// The process's standard streams as command-line tools see them: whether
// each is attached to a terminal (so that tools draw progress bars there and
// stay quiet elsewhere), the terminal's width, the size of a file on
// standard input, and reading a secret typed on the terminal without
// showing it. Any thread.
#pragma once

#include <string>
#include <string_view>

namespace orn::platform {

// The standard streams.
enum class StandardStream { kInput, kOutput, kError };

// True when `stream` is a terminal.
bool IsTerminal(StandardStream stream);

// The size in bytes of the file standard input reads from; -1 when it is
// not a regular file (a terminal, a pipe).
long long StandardInputSize();

// The width of the terminal on standard error in columns; 80 when it does
// not say.
int TerminalColumns();

// Writes `prompt` to the process's controlling terminal and reads one line
// from it with echo off (restored afterwards, also when reading fails),
// without its line break; the standard streams may be redirected. False
// when the process has no terminal or at the end of its input.
bool ReadHiddenLine(std::string_view prompt, std::string* line);

}  // namespace orn::platform
