// Rows as text, as the import reads them and the export and the tool write
// them: JSON lines (one object per line, field names as keys; blank lines
// are skipped) or CSV (RFC 4180 with a chosen delimiter: a header line of
// field names, then one record a line; quoted cells may hold delimiters,
// quotes and line breaks; an unquoted cell holding the null text stands
// for a null value, and with the empty null text of the default so does
// every empty cell). A UTF-8 byte-order mark in front of the input is
// skipped.
// Single-threaded.
#pragma once

#include <cstdint>
#include <istream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace orn::engine {

// How CSV looks: the cell delimiter, the text of a null value and, for
// output, whether a header line of field names comes first.
struct TCsvFormat {
  char Delimiter = ',';
  std::string Null;
  bool Header = true;
};

// The delimiter a --delimiter argument names: one character other than a
// quote or a line break, or "tab" (also "\t") for the tab. ERowError
// otherwise.
char ParseDelimiter(std::string_view text);

// One input row: the line it starts on and its values by field name.
struct TInputRow {
  std::int64_t Line = 0;
  nlohmann::json Values;
};

class TRowReader {
 public:
  // Reads JSON lines from `in`, or CSV when `csv` is given; with
  // `interactive` (input typed on a terminal) a line at a time, otherwise
  // in large parts. `in` and `csv` must outlive the reader.
  TRowReader(std::istream& in, const TCsvFormat* csv, bool interactive = false)
      : in_(in), csv_(csv), interactive_(interactive) {}

  // CSV: reads the header line unless it was read already and answers its
  // field names (nullptr for empty input); `line` gets its line number.
  // ERowError starting "line N: " for a header that is not one (a
  // quoted cell left open, a name given twice or left empty). JSON lines:
  // nullptr.
  const std::vector<std::string>* Header(std::int64_t* line);

  // The next row; false at the end of the input. ERowError starting
  // "line N: " for a line that is not a row. A CSV row reuses the object
  // `row` holds from the row before when it has the same keys.
  bool Next(TInputRow* row);

  // CSV: reads the next row (false at the end of the input) and keeps its
  // cells, in the header's order, for Cell and CellIsNull until the next
  // call; `line` gets the line it starts on. ERowError starting "line N: "
  // for a line that is not a row.
  bool NextCells(std::int64_t* line);
  const std::string& Cell(std::size_t column) const { return cells_[column]; }
  // A quoted cell is a text even when it reads like the null text; with the
  // empty null text, every empty cell is null.
  bool CellIsNull(std::size_t column) const {
    return (!quoted_[column] && cells_[column] == csv_->Null) || (cells_[column].empty() && csv_->Null.empty());
  }

  // The bytes of the input read so far.
  std::int64_t BytesRead() const { return bytes_read_; }

 private:
  // The next line of the input, without the byte-order mark of the first;
  // false at the end.
  bool NextLine(std::string* text);

  // Reads the next part of the input into the buffer; false at its end.
  bool Fill();

  // The cells of the next CSV record, whether each was quoted, and the
  // line it starts on; false at the end of the input.
  bool NextRecord(std::vector<std::string>* cells, std::vector<bool>* quoted, std::int64_t* line);

  std::istream& in_;
  const TCsvFormat* const csv_;
  const bool interactive_;
  // Input read ahead, in large parts, and how much of it was handed out.
  std::string buffer_;
  std::size_t buffer_at_ = 0;
  std::int64_t line_ = 0;
  std::int64_t bytes_read_ = 0;
  bool have_header_ = false;
  std::int64_t header_line_ = 0;
  std::vector<std::string> header_;
  std::string text_;  // the line at hand
  std::vector<std::string> cells_;
  std::vector<bool> quoted_;
};

// Appends `cell` to a CSV line, quoted where needed (also a text that reads
// like the null text).
void AppendCsvCell(std::string_view cell, const TCsvFormat& format, std::string& line);

// One CSV line (with its line break) of `cells`, each as AppendCsvCell
// writes it; the cells `is_null` marks are written as the null text.
std::string CsvLine(const std::vector<std::string>& cells, const TCsvFormat& format,
                    const std::vector<bool>& is_null = {});

// Rows as a table for the eye: a header of field names, a rule, then one
// line per row with the columns aligned (numbers to the right); line
// breaks and tabs inside values are shown as \n, \r and \t, and null
// values as `null_text`. Widths count characters, not bytes.
std::string AlignedTable(const std::vector<std::string>& names, const std::vector<std::vector<nlohmann::json>>& rows,
                         std::string_view null_text);

}  // namespace orn::engine
