// Shared by the backup tests: the files of a folder with their bytes, and
// those of one table among them, for comparing whole folders and tables
// before and after a backup or restore.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "tests/support/test_env.h"

namespace orn::engine::test_table {

// File names with their bytes.
using TFiles = std::map<std::string, std::string>;

// Every file of `folder` but the lock file.
inline TFiles FilesOf(const std::filesystem::path& folder) {
  TFiles files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "kaldor.lck") files[name] = test::ReadFile(entry.path());
  }
  return files;
}

// The files of `table` ("Customer.dat", ".idx", ".blb") among `files`;
// the ".new" files an unfinished restore leaves beside them are not the
// table's.
inline TFiles TableFiles(const TFiles& files, const std::string& table) {
  TFiles found;
  for (const std::string extension : {".dat", ".idx", ".blb"}) {
    const auto it = files.find(table + extension);
    if (it != files.end()) found.insert(*it);
  }
  return found;
}

}  // namespace orn::engine::test_table
