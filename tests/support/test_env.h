// Test support shared by every test binary: each test process gets its own
// drive root (ORN_DRIVES) under a fresh temporary directory, removed at exit,
// and tests can make scratch folders below it. Single-threaded use.
#pragma once

#include <filesystem>
#include <string>

namespace orn::test {

// The process's drive root: drive X: maps to DrivesRoot()/x.
const std::filesystem::path& DrivesRoot();

// A new empty directory below the drive root, removed with the root at exit.
std::filesystem::path MakeScratchDir(const std::string& hint);

// Writes `contents` to `path`, replacing it.
void WriteFile(const std::filesystem::path& path, const std::string& contents);

// The whole file, or an empty string when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

}  // namespace orn::test
