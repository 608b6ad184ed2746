/*
 * Tests records against a filter expression through an SQLite connection in memory of its own. The
 * connection gets a one-row virtual table whose columns are the cursor's fields; text columns use
 * a collation that can ignore ASCII case and treat a trailing "*" as a prefix match. The
 * expression is compiled once as "SELECT (expression) FROM temp.record". Matches points the table
 * at the given record, steps the statement, reads a result that is neither null nor zero as a
 * pass, then resets. Failures raise KALDOR_INVALIDFILTER with the table name and, for parse
 * faults, a line and column within the expression.
 */
#include "engine/sql/sql_record_filter.h"

#include <cstring>
#include <memory>

#include "engine/base/error_codes.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/sql/sql_values.h"
#include "platform/codepage.h"

namespace orn::engine {
namespace {

// What the statement prefixes the expression with.
constexpr char kPrefix[] = "SELECT (";

// The collation of texts: with or without case, with or without a trailing
// "*" matching the start of the other text.
struct TTextCompare {
  bool CaseInsensitive;
  bool Partial;
};

// Only the ASCII letters A to Z are folded; all other bytes compare as they are.
int Fold(int c, bool case_insensitive) { return case_insensitive && c >= 'A' && c <= 'Z' ? c + 32 : c; }

int CompareTexts(void* context, int a_size, const void* a_bytes, int b_size, const void* b_bytes) {
  const auto& compare = *static_cast<const TTextCompare*>(context);
  const auto* a = static_cast<const unsigned char*>(a_bytes);
  const auto* b = static_cast<const unsigned char*>(b_bytes);
  if (compare.Partial) {
    // A trailing "*" of either side ends the comparison there.
    if (a_size > 0 && a[a_size - 1] == '*' && b_size >= a_size - 1) b_size = --a_size;
    if (b_size > 0 && b[b_size - 1] == '*' && a_size >= b_size - 1) a_size = --b_size;
  }
  const int common = a_size < b_size ? a_size : b_size;
  for (int i = 0; i < common; ++i) {
    const int difference = Fold(a[i], compare.CaseInsensitive) - Fold(b[i], compare.CaseInsensitive);
    if (difference != 0) return difference;
  }
  // When the common bytes are equal, the shorter text sorts first.
  return a_size - b_size;
}

// The table of one row, the record at hand.
struct TRecordTable : sqlite3_vtab {
  TSqlRecordFilter* Filter = nullptr;
};
struct TRecordCursor : sqlite3_vtab_cursor {
  bool Eof = true;
};

int Connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** result, char** error) {
  auto* filter = static_cast<TSqlRecordFilter*>(aux);
  std::string sql = "CREATE TABLE x(";
  // Column names are quoted with any double quote doubled, and columns follow the field order, so
  // column c is field c + 1.
  for (std::int32_t i = 1; i <= filter->Cursor().FieldCount(); ++i) {
    const TFieldDefinition& field = filter->Cursor().FieldDef(i);
    if (i > 1) sql += ", ";
    sql += '"';
    for (const char c : platform::AnsiToUtf8(field.FieldName)) {
      sql += c;
      if (c == '"') sql += c;
    }
    sql += "\" ";
    sql += SqlTypeOf(field);
    if (SqlTypeOf(field) == "TEXT") sql += " COLLATE kaldor_filter";
  }
  sql += ")";
  const int code = sqlite3_declare_vtab(db, sql.c_str());
  if (code != SQLITE_OK) {
    *error = sqlite3_mprintf("%s", sqlite3_errmsg(db));
    return code;
  }
  auto* table = new TRecordTable();
  table->Filter = filter;
  *result = table;
  return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* vtab) {
  delete static_cast<TRecordTable*>(vtab);
  return SQLITE_OK;
}

int BestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
  // Every plan costs 1 row. No constraint is marked as used, so SQLite checks each one itself
  // against the single row.
  info->estimatedCost = 1;
  info->estimatedRows = 1;
  return SQLITE_OK;
}

int Open(sqlite3_vtab*, sqlite3_vtab_cursor** result) {
  *result = new TRecordCursor();
  return SQLITE_OK;
}

int Close(sqlite3_vtab_cursor* cursor) {
  delete static_cast<TRecordCursor*>(cursor);
  return SQLITE_OK;
}

int Filter(sqlite3_vtab_cursor* cursor, int, const char*, int, sqlite3_value**) {
  // Filter shows the row and Next hides it, so every scan sees exactly one row.
  static_cast<TRecordCursor*>(cursor)->Eof = false;
  return SQLITE_OK;
}

int Next(sqlite3_vtab_cursor* cursor) {
  static_cast<TRecordCursor*>(cursor)->Eof = true;
  return SQLITE_OK;
}

int Eof(sqlite3_vtab_cursor* cursor) { return static_cast<TRecordCursor*>(cursor)->Eof ? 1 : 0; }

int Column(sqlite3_vtab_cursor* cursor, sqlite3_context* context, int column) {
  TSqlRecordFilter& filter = *static_cast<TRecordTable*>(cursor->pVtab)->Filter;
  try {
    // The value comes from the record Matches set; SQLite's column numbers start at 0 and field
    // numbers at 1.
    ResultField(context, filter.Cursor(), column + 1, filter.Record(), TTextResult::kOwned);  // the one row
  } catch (const std::exception& e) {
    // A read failure becomes an SQL error, so the step fails and Matches raises it.
    sqlite3_result_error(context, platform::AnsiToUtf8(e.what()).c_str(), -1);
  }
  return SQLITE_OK;
}

int Rowid(sqlite3_vtab_cursor*, sqlite3_int64* rowid) {
  *rowid = 1;
  return SQLITE_OK;
}

sqlite3_module MakeModule() {
  sqlite3_module module{};
  module.xCreate = Connect;
  module.xConnect = Connect;
  module.xBestIndex = BestIndex;
  module.xDisconnect = Disconnect;
  module.xDestroy = Disconnect;
  module.xOpen = Open;
  module.xClose = Close;
  module.xFilter = Filter;
  module.xNext = Next;
  module.xEof = Eof;
  module.xColumn = Column;
  module.xRowid = Rowid;
  return module;
}

const sqlite3_module kRecordModule = MakeModule();

// The line and column (from 1) of byte `offset` of `text`.
void Position(std::string_view text, int offset, std::int32_t* line, std::int32_t* column) {
  *line = 1;
  *column = 1;
  // Columns count UTF-8 characters, and the loop stops at the end of the text when the offset lies
  // beyond it.
  for (int i = 0; i < offset && static_cast<std::size_t>(i) < text.size(); ++i) {
    if (text[static_cast<std::size_t>(i)] == '\n') {
      ++*line;
      *column = 1;
    } else if ((static_cast<unsigned char>(text[static_cast<std::size_t>(i)]) & 0xC0) != 0x80) {
      ++*column;
    }
  }
}

}  // namespace

TSqlRecordFilter::TSqlRecordFilter(TDataCursor& cursor, std::string_view expression, const TFilterOptions& options,
                                   const std::function<void(sqlite3*)>& setup)
    : cursor_(cursor), expression_(expression), options_(options) {
  try {
    Compile(setup);
  } catch (...) {
    // Compile can throw after the connection is open, and the destructor does not run then; both
    // calls accept null.
    sqlite3_finalize(statement_);
    sqlite3_close(db_);
    throw;
  }
}

TSqlRecordFilter::~TSqlRecordFilter() {
  sqlite3_finalize(statement_);
  sqlite3_close(db_);
}

void TSqlRecordFilter::Raise(std::string_view detail, std::int32_t line, std::int32_t column) const {
  const std::string table = cursor_.TableName();
  cursor_.Directory().Engine().RaiseError(
      KALDOR_INVALIDFILTER,
      {.TableName = table, .Detail = platform::Utf8ToAnsi(detail), .Line = line, .Column = column});
}

void TSqlRecordFilter::Compile(const std::function<void(sqlite3*)>& setup) {
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    Raise(db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory", 1, 1);
  }
  // The collation's options live as long as the connection.
  auto* compare = new TTextCompare{options_.CaseInsensitive, !options_.NoPartialCompare};
  sqlite3_create_collation_v2(db_, "kaldor_filter", SQLITE_UTF8, compare, CompareTexts,
                              [](void* context) { delete static_cast<TTextCompare*>(context); });
  // `this` is the module's aux data, so Connect builds the columns from this filter's cursor;
  // `setup` runs before the table is made.
  sqlite3_create_module_v2(db_, "kaldor_record", &kRecordModule, this, nullptr);
  if (setup) setup(db_);
  char* message = nullptr;
  if (sqlite3_exec(db_, "CREATE VIRTUAL TABLE temp.record USING kaldor_record", nullptr, nullptr, &message) !=
      SQLITE_OK) {
    const std::string text = message != nullptr ? message : "the record table cannot be made";
    sqlite3_free(message);
    Raise(text, 1, 1);
  }
  // The expression stands alone between the parentheses: a statement of
  // its own after it would be cut off as the tail and must be refused.
  const std::string sql = kPrefix + expression_ + "\n) FROM temp.record";
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &statement_, &tail) != SQLITE_OK) {
    std::int32_t line = 1;
    std::int32_t column = 1;
    const int offset = sqlite3_error_offset(db_) - static_cast<int>(std::strlen(kPrefix));
    Position(expression_, offset < 0 ? 0 : offset, &line, &column);
    // A fault found in what follows the expression means that it ended
    // too early.
    const bool ended = offset >= static_cast<int>(expression_.size());
    Raise(ended ? "incomplete input" : sqlite3_errmsg(db_), line, column);
  }
  // A non-empty tail means a second statement followed the expression.
  if (tail != nullptr && *tail != '\0') Raise("text after the expression", 1, 1);
}

bool TSqlRecordFilter::Matches(std::span<const std::uint8_t> record) {
  record_ = record;
  const int code = sqlite3_step(statement_);
  bool passes = false;
  if (code == SQLITE_ROW) {
    // A float is judged by its value, so 0.5 passes although its integer conversion is 0.
    passes = sqlite3_column_type(statement_, 0) != SQLITE_NULL && sqlite3_column_int64(statement_, 0) != 0;
    if (sqlite3_column_type(statement_, 0) == SQLITE_FLOAT) passes = sqlite3_column_double(statement_, 0) != 0;
  }
  // The message is taken before the reset, and record_ is cleared before Raise throws, so no view
  // of the caller's record outlives the call.
  const std::string message = code == SQLITE_ROW ? std::string() : std::string(sqlite3_errmsg(db_));
  sqlite3_reset(statement_);
  record_ = {};
  if (code != SQLITE_ROW) Raise(message, 1, 1);
  return passes;
}

}  // namespace orn::engine
