#include "tools/kaldor/command.h"

#include <CLI/CLI.hpp>

namespace orn::tools::kaldor {

void AddDirectoryArgument(CLI::App& command, std::string& directory) {
  command.add_option("DIR", directory, "Database directory (C:\\Data or a native path)")->required();
}

void AddTableArgument(CLI::App& command, std::string& table) {
  command.add_option("TABLE", table, "Table name")->required();
}

void AddPasswordOption(CLI::App& command, std::vector<std::string>& passwords) {
  command.add_option("--password", passwords, "Password of an encrypted table (may be repeated)");
}

}  // namespace orn::tools::kaldor
