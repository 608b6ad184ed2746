/*
 * Builds a table from the rows of a finished SQL statement in two passes. The first pass steps the
 * statement to its end, keeps a copy of each value, and notes per column which storage classes
 * appeared and how long its longest text is once converted to the code page. From those notes,
 * FieldFor picks each field's type and FieldNameOf picks a unique name. The table is then created
 * under the given name, replacing any of that name, reopened exclusively and filled row by row
 * through StoreField. Every row stays in memory until the table is written.
 */
#include "engine/sql/sql_result_table.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/database/data_engine.h"
#include "engine/sql/sql_values.h"
#include "platform/codepage.h"

namespace orn::engine {
namespace {

struct TFreeValue {
  void operator()(sqlite3_value* value) const { sqlite3_value_free(value); }
};
using TValue = std::unique_ptr<sqlite3_value, TFreeValue>;

// What the values of one column hold.
struct TColumnKind {
  // Each flag is set when any value of the column has that SQLite storage class; a NULL value sets
  // none of them.
  bool Integer = false;
  bool Real = false;
  bool Text = false;
  bool Blob = false;
  // Counted in bytes after conversion from UTF-8 to the code page, since that is the form a string
  // field holds.
  std::size_t LongestText = 0;
};

// Turns a column name into a field name that clashes neither with taken nor with the record ID and
// hash fields. Example: two columns both named "Total Amount" become "Total_Amount" and
// "Total_Amount_2".
std::string FieldNameOf(const char* column, const std::vector<TFieldDefinition>& taken) {
  std::string name = platform::Utf8ToAnsi(column == nullptr ? "" : column);
  for (char& c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (!IsFieldNameStart(c) && !(b >= '0' && b <= '9')) c = '_';
  }
  if (name.empty() || !IsFieldNameStart(name.front())) name = std::string(1, '_').append(name);
  // Cut to four below the limit, so that a suffix such as "_2" still fits.
  name.resize(std::min(name.size(), kFieldNameLength - 4));
  const std::string base = name;
  auto used = [&taken](const std::string& candidate) {
    return SameText(candidate, RecordIDFieldDefinition().FieldName) ||
           SameText(candidate, RecordHashFieldDefinition().FieldName) ||
           std::any_of(taken.begin(), taken.end(),
                       [&](const TFieldDefinition& field) { return SameText(field.FieldName, candidate); });
  };
  // Each suffix is appended to the cut base, so the candidates run base_2, base_3 and so on, never
  // base_2_3.
  for (int suffix = 2; used(name); ++suffix) {
    name = base;
    name += '_';
    name += std::to_string(suffix);
  }
  return name;
}

// Precedence: a BLOB anywhere wins, then any text, then any real, then integers; a column of only
// NULLs becomes a one-character string. The declared type only picks DATE, TIME, TIMESTAMP or
// BOOLEAN, and only when it is the whole upper-cased name, so a text column declared DATETIME
// stays a string.
TFieldDefinition FieldFor(const TColumnKind& kind, const char* declared) {
  TFieldDefinition field;
  const std::string type = declared == nullptr ? "" : platform::AnsiUpper(declared);
  if (kind.Blob) {
    field.DataType = kFieldTypeBlob;
  } else if (kind.Text) {
    if (!kind.Integer && !kind.Real && (type == "DATE" || type == "TIME" || type == "TIMESTAMP")) {
      field.DataType = type == "DATE" ? kFieldTypeDate : type == "TIME" ? kFieldTypeTime : kFieldTypeTimeStamp;
    } else if (kind.LongestText <= kMaxStringSize) {
      field.DataType = kFieldTypeString;
      // At least 1, so a column whose texts are all empty gets size 1 rather than 0.
      field.Size = static_cast<std::uint16_t>(std::max<std::size_t>(kind.LongestText, 1));
    } else {
      field.DataType = kFieldTypeBlob;
      field.SubType = kSubTypeMemo;
    }
  } else if (kind.Real) {
    field.DataType = kFieldTypeFloat;
  } else if (kind.Integer) {
    field.DataType = type == "BOOLEAN" ? kFieldTypeBoolean : kFieldTypeLargeInt;
  } else {
    field.DataType = kFieldTypeString;
    field.Size = 1;
  }
  return field;
}

}  // namespace

void CreateResultTable(TSqlConnection& connection, sqlite3_stmt* statement, TDataDirectory& directory,
                       const std::string& table_name) {
  const int columns = sqlite3_column_count(statement);
  std::vector<TColumnKind> kinds(static_cast<std::size_t>(columns));
  std::vector<std::vector<TValue>> rows;
  int code;
  // Each value is duplicated because a column value is only valid until the next step;
  // sqlite3_value_dup returns NULL when memory runs out.
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    std::vector<TValue>& row = rows.emplace_back();
    for (int i = 0; i < columns; ++i) {
      TColumnKind& kind = kinds[static_cast<std::size_t>(i)];
      switch (sqlite3_column_type(statement, i)) {
        case SQLITE_INTEGER: kind.Integer = true; break;
        case SQLITE_FLOAT: kind.Real = true; break;
        case SQLITE_TEXT: {
          kind.Text = true;
          const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
          kind.LongestText = std::max(kind.LongestText, platform::Utf8ToAnsi(text).size());
          break;
        }
        case SQLITE_BLOB: kind.Blob = true; break;
        default: break;
      }
      row.emplace_back(sqlite3_value_dup(sqlite3_column_value(statement, i)));
      if (row.back() == nullptr) throw std::bad_alloc();
    }
  }
  // A loop that ends on anything but SQLITE_DONE is a failed step, and it is raised before any
  // table is touched.
  if (code != SQLITE_DONE) connection.RaiseLastError();
  // Mixed numbers and texts are texts; numbers as text are no longer than
  // 24 characters.
  for (TColumnKind& kind : kinds) {
    // Example: a column holding both 7 and 'ab' gets LongestText 24 and so becomes a VARCHAR(24).
    if (kind.Text && (kind.Integer || kind.Real)) kind.LongestText = std::max<std::size_t>(kind.LongestText, 24);
  }
  std::vector<TFieldDefinition> fields;
  for (int i = 0; i < columns; ++i) {
    TFieldDefinition field = FieldFor(kinds[static_cast<std::size_t>(i)], sqlite3_column_decltype(statement, i));
    field.FieldName = FieldNameOf(sqlite3_column_name(statement, i), fields);
    fields.push_back(std::move(field));
  }
  std::array<TIndexDefinition, kIndexSlotCount> indexes{};
  TTableCreateOptions options{.ReplaceExisting = true};
  {
    TDataCursor creator(directory);
    creator.SetTableName(table_name);
    creator.Exclusive = true;
    creator.CreateTable(options, fields, indexes, 0);
  }
  TDataCursor writer(directory);
  writer.SetTableName(table_name);
  writer.Exclusive = true;
  writer.Open();
  // One record buffer serves every row: InitRecord resets it before the fields are stored, and
  // FreeAllBlobs runs after each insert to release what that row's blob fields opened.
  std::vector<std::uint8_t> record(writer.RecordSize());
  for (const std::vector<TValue>& row : rows) {
    writer.InitRecord(record);
    // Field positions count from 1, so column i fills field i + 1.
    for (int i = 0; i < columns; ++i) StoreField(writer, i + 1, record, row[static_cast<std::size_t>(i)].get());
    writer.InsertRecord(record, {.Reposition = false});
    writer.FreeAllBlobs(true);
  }
  writer.Close(true);
}

}  // namespace orn::engine
