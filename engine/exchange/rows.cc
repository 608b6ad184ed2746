/*
 * Reads and writes rows as JSON lines or CSV text, and renders rows as an aligned text table.
 * TRowReader works in three layers: Fill loads raw input into buffer_, NextLine cuts it at line
 * feeds while counting lines and bytes, and NextRecord splits CSV cells, pulling in further lines
 * when a quoted cell holds a line break. The header is read before the first CSV record, since
 * NextCells and Next both go through Header first. The writers quote any cell that would otherwise
 * be misread, and AlignedTable measures widths in UTF-8 characters.
 */
#include "engine/exchange/rows.h"

#include <algorithm>

#include "engine/exchange/exchange_error.h"
#include "engine/exchange/field_values.h"
#include "platform/codepage.h"

namespace orn::engine {
namespace {

// The UTF-8 byte-order mark, stripped only from the first line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

[[noreturn]] void Fail(std::int64_t line, std::string_view problem) {
  std::string message = "line ";
  message += std::to_string(line);
  message += ": ";
  message += problem;
  throw ERowError(message);
}

// An empty line counts as blank too, and so does a lone carriage return, which skips blank CRLF
// lines.
bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r") == std::string_view::npos; }

// The characters of a UTF-8 text (continuation bytes not counted).
std::size_t Width(std::string_view text) {
  // Counts every byte that does not have the form 10xxxxxx, so the two-byte "é" counts as 1.
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// A cell of the aligned table: control characters escaped.
std::string TableCell(const nlohmann::json& value, std::string_view null_text) {
  if (value.is_null()) return std::string(null_text);
  std::string cell;
  // Escaping keeps each value on one line of the table; other control characters pass through
  // unchanged.
  for (const char c : CellText(value)) {
    switch (c) {
      case '\n': cell += "\\n"; break;
      case '\r': cell += "\\r"; break;
      case '\t': cell += "\\t"; break;
      case '\0': cell += "\\0"; break;
      default: cell += c;
    }
  }
  return cell;
}

}  // namespace

char ParseDelimiter(std::string_view text) {
  // Both the word and the two-character escape select a tab; any other text longer than one
  // character is rejected.
  if (text == "tab" || text == "\\t") return '\t';
  if (text.size() != 1 || text[0] == '"' || text[0] == '\r' || text[0] == '\n') {
    throw ERowError("the delimiter must be one character other than a quote or a line break, or tab");
  }
  return text[0];
}

bool TRowReader::Fill() {
  buffer_at_ = 0;
  // Typed input is read a line at a time, so each line is handled without waiting for a full 64
  // KiB part.
  if (interactive_) {
    // Each line as soon as it is typed.
    if (!std::getline(in_, buffer_)) {
      buffer_.clear();
      return false;
    }
    // getline drops the line feed; it is put back unless the line ended at the end of the input.
    if (!in_.eof()) buffer_ += '\n';
    return true;
  }
  constexpr std::size_t kPart = 1 << 16;
  buffer_.resize(kPart);
  // sgetn reads up to 64 KiB straight from the stream buffer; the string is cut to what actually
  // arrived, and zero bytes means the end.
  buffer_.resize(static_cast<std::size_t>(in_.rdbuf()->sgetn(buffer_.data(), static_cast<std::streamsize>(kPart))));
  return !buffer_.empty();
}

bool TRowReader::NextLine(std::string* text) {
  text->clear();
  bool any = false;
  for (;;) {
    // A line may span several parts; any records that something was read, so a last line without a
    // line feed is still returned.
    if (buffer_at_ == buffer_.size() && !Fill()) {
      if (!any) return false;
      break;
    }
    any = true;
    const std::string_view rest = std::string_view(buffer_).substr(buffer_at_);
    const std::size_t end = rest.find('\n');
    text->append(rest.substr(0, end));
    if (end != std::string_view::npos) {
      buffer_at_ += end + 1;
      break;
    }
    // No line feed in this part: take all of it and refill.
    buffer_at_ = buffer_.size();
  }
  // Adds one byte for the line feed, and counts the byte-order mark before it is stripped.
  bytes_read_ += static_cast<std::int64_t>(text->size()) + 1;
  // line_ counts physical lines, so a quoted cell that spans lines advances it and reported
  // numbers match the file.
  if (++line_ == 1 && text->starts_with(kByteOrderMark)) text->erase(0, kByteOrderMark.size());
  return true;
}

bool TRowReader::NextRecord(std::vector<std::string>* cells, std::vector<bool>* quoted_cells, std::int64_t* line) {
  std::string& text = text_;
  do {
    if (!NextLine(&text)) return false;
  } while (IsBlank(text));
  *line = line_;
  // The cells of the record before keep their room for this one's.
  std::size_t count = 1;
  // The vector is reused across calls: existing strings are cleared and refilled to keep their
  // capacity, and the resize at the end drops any left over.
  if (cells->empty()) cells->emplace_back();
  std::string* cell = &cells->front();
  cell->clear();
  quoted_cells->assign(1, false);
  bool quoted = false;
  const char delimiter = csv_->Delimiter;
  // With delimiter ',' the line a,"b""c", gives the cells a, b"c and an empty third one, quoted
  // false, true, false.
  for (std::size_t i = 0;;) {
    if (i == text.size()) {
      // Outside quotes the record ends with the line; inside quotes the line feed belongs to the
      // cell.
      if (!quoted) break;
      // A quoted cell goes on in the next line.
      if (!NextLine(&text)) Fail(*line, "a quoted cell is not closed");
      *cell += '\n';
      i = 0;
      continue;
    }
    if (quoted) {
      // Up to the next quote: a doubled one stands for itself, another ends
      // the quoted part.
      const std::size_t quote = std::min(text.find('"', i), text.size());
      cell->append(text, i, quote - i);
      i = quote;
      if (i == text.size()) continue;
      if (i + 1 < text.size() && text[i + 1] == '"') {
        *cell += '"';
        i += 2;
      } else {
        quoted = false;
        ++i;
      }
      continue;
    }
    std::size_t run = i;
    while (run < text.size() && text[run] != delimiter && text[run] != '"' && text[run] != '\r') ++run;
    if (run > i) {
      cell->append(text, i, run - i);
      i = run;
      continue;
    }
    const char c = text[i++];
    // A quote opens a quoted part only at the start of a cell; elsewhere it is kept as text, so
    // ab"c stays as written.
    if (c == '"' && cell->empty()) {
      quoted = true;
      quoted_cells->back() = true;
    } else if (c == delimiter) {
      if (count == cells->size()) cells->emplace_back();
      cell = &(*cells)[count++];
      cell->clear();
      quoted_cells->push_back(false);
    } else if (c == '\r' && i == text.size()) {
      // The end of a CRLF line.
    } else {
      *cell += c;
    }
  }
  // Drops the strings a longer record before left behind.
  cells->resize(count);
  return true;
}

const std::vector<std::string>* TRowReader::Header(std::int64_t* line) {
  // JSON lines have no header.
  if (csv_ == nullptr) return nullptr;
  if (!have_header_) {
    std::vector<bool> quoted;
    // Empty input leaves have_header_ false, so a later call tries again and also answers nullptr.
    if (!NextRecord(&header_, &quoted, &header_line_)) return nullptr;
    have_header_ = true;
    for (std::size_t i = 0; i < header_.size(); ++i) {
      // Names must be non-empty and distinct without regard to case, compared in the engine's code
      // page as field names are.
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
    std::string& text = text_;
    do {
      if (!NextLine(&text)) return false;
    } while (IsBlank(text));
    row->Line = line_;
    // The parse does not throw: bad JSON yields a discarded value, which is not an object and
    // fails below.
    row->Values = nlohmann::json::parse(text, nullptr, false);
    if (!row->Values.is_object()) Fail(line_, "expected a JSON object");
    return true;
  }
  if (!NextCells(&row->Line)) return false;
  // The keys of the row before are this row's too: their values are
  // replaced in place.
  if (!row->Values.is_object() || row->Values.size() != header_.size()) row->Values = nlohmann::json::object();
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    nlohmann::json& value = row->Values[header_[i]];
    if (CellIsNull(i)) {
      value = nullptr;
    } else if (value.is_string()) {
      // Swapping moves the cell text in and hands the old string's buffer back to cells_, so
      // neither side reallocates for rows of similar size.
      value.get_ref<std::string&>().swap(cells_[i]);
    } else {
      value = std::move(cells_[i]);
    }
  }
  return true;
}

bool TRowReader::NextCells(std::int64_t* line) {
  std::int64_t header_line = 0;
  // Reads the header first when needed; its errors reach the caller as they are.
  if (Header(&header_line) == nullptr) return false;
  if (!NextRecord(&cells_, &quoted_, line)) return false;
  if (cells_.size() != header_.size()) {
    Fail(*line, std::to_string(cells_.size()) + " cells for " + std::to_string(header_.size()) + " columns");
  }
  return true;
}

void AppendCsvCell(std::string_view cell, const TCsvFormat& format, std::string& line) {
  // An empty cell stays unquoted, so with the empty null text it reads back as null; a text equal
  // to a non-empty null text is quoted, so the reader takes it as text.
  const bool plain = cell.empty() || (cell != format.Null && std::none_of(cell.begin(), cell.end(), [&](char c) {
                                        return c == format.Delimiter || c == '"' || c == '\r' || c == '\n';
                                      }));
  if (plain) {
    line += cell;
    return;
  }
  line += '"';
  for (char c : cell) {
    // A quote inside the cell is doubled.
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

std::string CsvLine(const std::vector<std::string>& cells, const TCsvFormat& format, const std::vector<bool>& is_null) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += format.Delimiter;
    // is_null may be shorter than cells; cells past its end are not null.
    if (i < is_null.size() && is_null[i]) {
      line += format.Null;
    } else {
      AppendCsvCell(cells[i], format, line);
    }
  }
  line += '\n';
  return line;
}

std::string AlignedTable(const std::vector<std::string>& names, const std::vector<std::vector<nlohmann::json>>& rows,
                         std::string_view null_text) {
  const std::size_t columns = names.size();
  std::vector<std::size_t> widths(columns);
  // A column is aligned right only when all its non-null values are numbers; a column of nulls
  // alone counts as numeric.
  std::vector<bool> numeric(columns, true);
  std::vector<std::vector<std::string>> cells;
  // Widths start from the names, so the header always fits its column.
  for (std::size_t c = 0; c < columns; ++c) widths[c] = Width(names[c]);
  for (const std::vector<nlohmann::json>& row : rows) {
    std::vector<std::string>& line = cells.emplace_back();
    for (std::size_t c = 0; c < columns; ++c) {
      line.push_back(TableCell(row[c], null_text));
      widths[c] = std::max(widths[c], Width(line.back()));
      if (!row[c].is_null() && !row[c].is_number()) numeric[c] = false;
    }
  }
  std::string text;
  auto add_line = [&](const std::vector<std::string>& line) {
    std::string out;
    for (std::size_t c = 0; c < columns; ++c) {
      if (c > 0) out += "  ";
      // widths holds the largest width in this column, so the subtraction cannot go below zero.
      const std::string padding(widths[c] - Width(line[c]), ' ');
      if (numeric[c]) out += padding;
      out += line[c];
      if (!numeric[c]) out += padding;
    }
    // Trailing padding of the last column is trimmed; a line of spaces alone becomes empty.
    out.erase(out.find_last_not_of(' ') + 1);
    text += out;
    text += '\n';
  };
  add_line(names);
  std::vector<std::string> rule;
  for (std::size_t c = 0; c < columns; ++c) rule.emplace_back(widths[c], '-');
  add_line(rule);
  for (const std::vector<std::string>& line : cells) add_line(line);
  return text;
}

}  // namespace orn::engine
