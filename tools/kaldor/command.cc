/*
 * Registers the arguments and options several kaldor subcommands share on a CLI11 subcommand,
 * binding each to a field the caller owns, so parsing writes straight into it and the field must
 * outlive the parse.
 */
#include "tools/kaldor/command.h"

#include <CLI/CLI.hpp>

#include "engine/exchange/exchange_error.h"

namespace orn::tools::kaldor {

void AddDirectoryArgument(CLI::App& command, std::string& directory) {
  command.add_option("DIR", directory, "Database directory (C:\\Data or a native path)")->required();
}

void AddTableArgument(CLI::App& command, std::string& table) {
  command.add_option("TABLE", table, "Table name")->required();
}

void AddPasswordOptions(CLI::App& command, TPasswordOptions& passwords) {
  command.add_option("--password", passwords.Given,
                     "Password of an encrypted table (may be repeated; other users can see it in the process list)");
  command.add_option("--password-file", passwords.File, "File holding passwords of encrypted tables, one a line");
}

void AddCsvOptions(CLI::App& command, TCsvFormat& format, bool output) {
  const CLI::Validator delimiter(
      [](std::string& text) {
        try {
          text.assign(1, ParseDelimiter(text));
          return std::string();
        } catch (const engine::ERowError& e) {
          return std::string(e.what());
        }
      },
      "CHAR", "delimiter");
  command.add_option("--delimiter", format.Delimiter, "CSV cell delimiter: one character, or tab (default ,)")
      ->transform(delimiter);
  command.add_option("--null", format.Null, "CSV text that stands for a null value (default: the empty cell)");
  // The '!' form makes --no-header store false into the same field; with neither flag, Header
  // keeps the value format already held.
  if (output) command.add_flag("--header,!--no-header", format.Header, "CSV: a header line of field names (default)");
}

}  // namespace orn::tools::kaldor
