/*
 * Reads input rows from a stream and formats rows for output. TRowReader reads JSON lines or,
 * given a CSV format, a header line and then records. NextLine counts lines and bytes and drops a
 * leading byte order mark. NextRecord splits a CSV record that may span lines, Header reads and
 * checks the header once, and Next turns each record into a JSON object keyed by column name.
 * Input errors carry their line number. CsvLine writes one record, and AlignedTable pads rows into
 * text columns.
 */
#include "tools/kaldor/rows.h"

#include <algorithm>

#include "platform/codepage.h"
#include "tools/kaldor/command.h"
#include "tools/kaldor/field_values.h"

namespace orn::tools::kaldor {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Every input error becomes a TCommandError reading "line N: problem".
[[noreturn]] void Fail(std::int64_t line, std::string_view problem) {
  std::string message = "line ";
  message += std::to_string(line);
  message += ": ";
  message += problem;
  throw TCommandError(message);
}

// An empty text counts as blank too.
bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r") == std::string_view::npos; }

// The characters of a UTF-8 text (continuation bytes not counted).
std::size_t Width(std::string_view text) {
  // Counts characters, not bytes: "é" is two bytes but width 1, so the columns line up.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A cell of the aligned table: control characters escaped.
std::string TableCell(const nlohmann::json& value, std::string_view null_text) {
  if (value.is_null()) return std::string(null_text);
  std::string cell;
  // Escaping these keeps each table row on one line.
  for (const char c : CellText(value)) {
    switch (c) {
      case '\n':
        cell += "\\n";
        break;
      case '\r':
        cell += "\\r";
        break;
      case '\t':
        cell += "\\t";
        break;
      default:
        cell += c;
    }
  }
  return cell;
}

}  // namespace

char ParseDelimiter(std::string_view text) {
  // Accepts the word tab and the two characters backslash-t, as well as one literal character.
  if (text == "tab" || text == "\\t") return '\t';
  if (text.size() != 1 || text[0] == '"' || text[0] == '\r' || text[0] == '\n') {
    throw TCommandError("the delimiter must be one character other than a quote or a line break, or tab");
  }
  return text[0];
}

bool TRowReader::NextLine(std::string* text) {
  if (!std::getline(in_, *text)) return false;
  // Adds 1 for the newline that getline removes, so the total follows the bytes consumed, for the
  // progress fraction.
  bytes_read_ += static_cast<std::int64_t>(text->size()) + 1;
  // The byte order mark is removed only from the first line of the input.
  if (++line_ == 1 && text->starts_with(kByteOrderMark)) text->erase(0, kByteOrderMark.size());
  return true;
}

bool TRowReader::NextRecord(std::vector<std::string>* cells, std::vector<bool>* quoted_cells, std::int64_t* line) {
  std::string text;
  do {
    if (!NextLine(&text)) return false;
  } while (IsBlank(text));
  *line = line_;
  cells->assign(1, std::string());
  quoted_cells->assign(1, false);
  bool quoted = false;
  // Example: a,"b""c", gives the cells a, b"c and an empty third one, with only the second marked
  // quoted.
  for (std::size_t i = 0;; ++i) {
    if (i == text.size()) {
      if (!quoted) break;
      // A quoted cell goes on in the next line.
      if (!NextLine(&text)) Fail(*line, "a quoted cell is not closed");
      cells->back() += '\n';
      // Wraps around so that the loop's ++i starts the new line at index 0.
      i = static_cast<std::size_t>(-1);
      continue;
    }
    const char c = text[i];
    if (quoted) {
      if (c != '"') {
        cells->back() += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        cells->back() += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"' && cells->back().empty()) {
      quoted = true;
      quoted_cells->back() = true;
    } else if (c == csv_->Delimiter) {
      cells->emplace_back();
      quoted_cells->push_back(false);
    } else if (c == '\r' && i + 1 == text.size()) {
      // The end of a CRLF line.
    } else {
      cells->back() += c;
    }
  }
  return true;
}

const std::vector<std::string>* TRowReader::Header(std::int64_t* line) {
  if (csv_ == nullptr) return nullptr;
  if (!have_header_) {
    std::vector<bool> quoted;
    if (!NextRecord(&header_, &quoted, &header_line_)) return nullptr;
    have_header_ = true;
    for (std::size_t i = 0; i < header_.size(); ++i) {
      // Names are compared in the engine's code page with AnsiCompareNoCase, so two names
      // differing only in letter case count as the same column.
      if (header_[i].empty()) Fail(header_line_, "column " + std::to_string(i + 1) + " has no name");
      for (std::size_t j = 0; j < i; ++j) {
        if (platform::AnsiCompareNoCase(platform::Utf8ToAnsi(header_[i]), platform::Utf8ToAnsi(header_[j])) == 0) {
          Fail(header_line_, "the column \"" + header_[i] + "\" is named twice");
        }
      }
    }
  }
  *line = header_line_;
  return &header_;
}

bool TRowReader::Next(TInputRow* row) {
  if (csv_ == nullptr) {
    std::string text;
    do {
      if (!NextLine(&text)) return false;
    } while (IsBlank(text));
    row->Line = line_;
    // With exceptions off, bad JSON parses to a discarded value, which is not an object and fails
    // here like an array or a number would.
    row->Values = nlohmann::json::parse(text, nullptr, false);
    if (!row->Values.is_object()) Fail(line_, "expected a JSON object");
    return true;
  }
  std::int64_t header_line = 0;
  // The header is read on the first call, so input that ends before it yields no rows.
  if (Header(&header_line) == nullptr) return false;
  std::vector<std::string> cells;
  std::vector<bool> quoted;
  if (!NextRecord(&cells, &quoted, &row->Line)) return false;
  // Every record must have exactly as many cells as the header has columns.
  if (cells.size() != header_.size()) {
    Fail(row->Line, std::to_string(cells.size()) + " cells for " + std::to_string(header_.size()) + " columns");
  }
  row->Values = nlohmann::json::object();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // A quoted cell is a text even when it reads like the null text; with
    // the empty null text, every empty cell is null.
    const bool is_null = (!quoted[i] && cells[i] == csv_->Null) || (cells[i].empty() && csv_->Null.empty());
    row->Values[header_[i]] = is_null ? nlohmann::json(nullptr) : nlohmann::json(cells[i]);
  }
  return true;
}

std::string CsvLine(const std::vector<std::string>& cells, const TCsvFormat& format,
                    const std::vector<bool>& is_null) {
  const std::string specials = std::string(1, format.Delimiter) + "\"\r\n";
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += format.Delimiter;
    if (i < is_null.size() && is_null[i]) {
      line += format.Null;
      continue;
    }
    const std::string& cell = cells[i];
    // A cell is quoted when it holds the delimiter, a quote, CR or LF, or equals a non-empty null
    // text. That way Next reads such a cell back as text, not null.
    if (cell.find_first_of(specials) == std::string::npos && (cell != format.Null || cell.empty())) {
      line += cell;
      continue;
    }
    line += '"';
    for (char c : cell) {
      // Quotes inside a quoted cell are doubled.
      if (c == '"') line += '"';
      line += c;
    }
    line += '"';
  }
  line += '\n';
  return line;
}

// Each row must hold at least names.size() values, since they are read by column index.
std::string AlignedTable(const std::vector<std::string>& names, const std::vector<std::vector<nlohmann::json>>& rows,
                         std::string_view null_text) {
  const std::size_t columns = names.size();
  std::vector<std::size_t> widths(columns);
  std::vector<bool> numeric(columns, true);
  std::vector<std::vector<std::string>> cells;
  for (std::size_t c = 0; c < columns; ++c) widths[c] = Width(names[c]);
  for (const std::vector<nlohmann::json>& row : rows) {
    std::vector<std::string>& line = cells.emplace_back();
    for (std::size_t c = 0; c < columns; ++c) {
      line.push_back(TableCell(row[c], null_text));
      widths[c] = std::max(widths[c], Width(line.back()));
      // A column is numeric, and right-aligned, only when every non-null value in it is a number;
      // nulls do not count against it.
      if (!row[c].is_null() && !row[c].is_number()) numeric[c] = false;
    }
  }
  std::string text;
  auto add_line = [&](const std::vector<std::string>& line) {
    std::string out;
    for (std::size_t c = 0; c < columns; ++c) {
      if (c > 0) out += "  ";
      const std::string padding(widths[c] - Width(line[c]), ' ');
      if (numeric[c]) out += padding;
      out += line[c];
      if (!numeric[c]) out += padding;
    }
    // Trailing padding is trimmed from every line.
    out.erase(out.find_last_not_of(' ') + 1);
    text += out;
    text += '\n';
  };
  add_line(names);
  std::vector<std::string> rule;
  // The rule under the header is a run of dashes as wide as each column.
  for (std::size_t c = 0; c < columns; ++c) rule.emplace_back(widths[c], '-');
  add_line(rule);
  for (const std::vector<std::string>& line : cells) add_line(line);
  return text;
}

}  // namespace orn::tools::kaldor
