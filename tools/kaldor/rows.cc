#include "tools/kaldor/rows.h"

#include "tools/kaldor/command.h"

namespace orn::tools::kaldor {
namespace {

[[noreturn]] void Fail(std::int64_t line, std::string_view problem) {
  std::string message = "line ";
  message += std::to_string(line);
  message += ": ";
  message += problem;
  throw TCommandError(message);
}

bool IsBlank(std::string_view text) { return text.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

bool TRowReader::NextRecord(std::vector<std::string>* cells, std::int64_t* line) {
  std::string text;
  do {
    if (!std::getline(in_, text)) return false;
    ++line_;
  } while (IsBlank(text));
  *line = line_;
  cells->assign(1, std::string());
  bool quoted = false;
  for (std::size_t i = 0;; ++i) {
    if (i == text.size()) {
      if (!quoted) break;
      // A quoted cell goes on in the next line.
      if (!std::getline(in_, text)) Fail(*line, "a quoted cell is not closed");
      ++line_;
      cells->back() += '\n';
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
    } else if (c == ',') {
      cells->emplace_back();
    } else if (c == '\r' && i + 1 == text.size()) {
      // The end of a CRLF line.
    } else {
      cells->back() += c;
    }
  }
  return true;
}

bool TRowReader::Next(TInputRow* row) {
  if (!csv_) {
    std::string text;
    do {
      if (!std::getline(in_, text)) return false;
      ++line_;
    } while (IsBlank(text));
    row->Line = line_;
    row->Values = nlohmann::json::parse(text, nullptr, false);
    if (!row->Values.is_object()) Fail(line_, "expected a JSON object");
    return true;
  }
  std::vector<std::string> cells;
  if (!have_header_) {
    if (!NextRecord(&header_, &row->Line)) return false;
    have_header_ = true;
  }
  if (!NextRecord(&cells, &row->Line)) return false;
  if (cells.size() != header_.size()) {
    Fail(row->Line, std::to_string(cells.size()) + " cells for " + std::to_string(header_.size()) + " columns");
  }
  row->Values = nlohmann::json::object();
  for (std::size_t i = 0; i < cells.size(); ++i) {
    row->Values[header_[i]] = cells[i].empty() ? nlohmann::json(nullptr) : nlohmann::json(cells[i]);
  }
  return true;
}

std::string CsvLine(const std::vector<std::string>& cells) {
  std::string line;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) line += ',';
    const std::string& cell = cells[i];
    if (cell.find_first_of(",\"\r\n") == std::string::npos) {
      line += cell;
      continue;
    }
    line += '"';
    for (char c : cell) {
      if (c == '"') line += '"';
      line += c;
    }
    line += '"';
  }
  line += '\n';
  return line;
}

}  // namespace orn::tools::kaldor
