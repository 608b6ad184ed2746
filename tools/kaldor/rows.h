// Rows as kaldor reads them from standard input and writes them to standard
// output: JSON lines (one object per line, field names as keys; blank lines
// are skipped) or CSV (RFC 4180: a header line of field names, then one
// record a line; quoted cells may hold commas, quotes and line breaks; an
// empty cell is null). Single-threaded.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orn::tools::kaldor {

// One input row: the line it starts on and its values by field name.
struct TInputRow {
  std::int64_t Line = 0;
  nlohmann::json Values;
};

class TRowReader {
 public:
  // Reads from `in`, which must outlive the reader.
  TRowReader(std::istream& in, bool csv) : in_(in), csv_(csv) {}

  // The next row; false at the end of the input. TCommandError starting
  // "line N: " for a line that is not a row.
  bool Next(TInputRow* row);

 private:
  // The cells of the next CSV record and the line it starts on; false at
  // the end of the input.
  bool NextRecord(std::vector<std::string>* cells, std::int64_t* line);

  std::istream& in_;
  const bool csv_;
  std::int64_t line_ = 0;
  bool have_header_ = false;
  std::vector<std::string> header_;
};

// One CSV line (with its line break) of `cells`, quoted where needed.
std::string CsvLine(const std::vector<std::string>& cells);

}  // namespace orn::tools::kaldor
