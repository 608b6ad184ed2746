// The rules for database names and directories shared by the session and
// database components: "/" stands for "\", a name with ":" or "\" is a path,
// and "Memory" names the in-memory database. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace orn::components {

// Every "/" turned into "\".
std::u16string ConvertSlashes(std::u16string_view text);

// Without the leading and trailing characters below 33 (blanks and control
// characters).
std::u16string_view TrimText(std::u16string_view text);

// Trimmed, then without the leading and trailing "\".
std::u16string_view StripBackslashes(std::u16string_view text);

// Contains ":" or "\".
bool IsPathName(std::u16string_view name);

// Is "Memory" (without regard to case) once stripped of blanks and "\".
bool IsMemoryName(std::u16string_view name);

// Whether the database called `name` answers to `looked_for`: as paths
// (without regard to case, in the system code page) when `looked_for` is a
// path other than the in-memory name, otherwise exactly.
bool SameDatabaseName(std::u16string_view looked_for, std::u16string_view name);

}  // namespace orn::components
