// A filter over the records of a table: an SQL expression over the table's
// fields ("Amount > 100 AND Name LIKE 'A%'"), compiled once and evaluated
// on one record buffer at a time. The fields appear as sql_values.h says;
// a record passes when the expression is true (not false, not NULL).
//
// Options: without case, texts compare as under NOCASE (ASCII letters);
// without NoPartialCompare, a text compared with a text ending in "*"
// matches when it starts with what precedes the "*" ("Name = 'Sm*'").
//
// The expression runs on an SQLite connection of its own, on which the
// caller may register functions. Used on the cursor's thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/cursor/cursor.h"

namespace orn::engine {

struct TFilterOptions {
  bool CaseInsensitive = false;
  bool NoPartialCompare = false;
};

class TSqlRecordFilter {
 public:
  // Compiles `expression` (UTF-8) for the records of `cursor`, which must
  // stay open while the filter is used; `setup` (when given) registers the
  // functions the expression may call on the filter's connection first.
  // KALDOR_INVALIDFILTER naming the table, with SQLite's message and the
  // line and column (from 1) in the expression where it found the fault,
  // when the expression is not one.
  TSqlRecordFilter(TDataCursor& cursor, std::string_view expression, const TFilterOptions& options,
                   const std::function<void(sqlite3*)>& setup = {});
  ~TSqlRecordFilter();

  TSqlRecordFilter(const TSqlRecordFilter&) = delete;
  TSqlRecordFilter& operator=(const TSqlRecordFilter&) = delete;

  // Whether `record` (a record of the cursor's table) passes.
  // KALDOR_INVALIDFILTER when the expression fails on it (a function
  // raising, a value that does not convert).
  bool Matches(std::span<const std::uint8_t> record);

  // Used by the record table of the filter's connection.
  TDataCursor& Cursor() const { return cursor_; }
  std::span<const std::uint8_t> Record() const { return record_; }

 private:
  // Opens the connection, runs `setup` on it and prepares the statement;
  // KALDOR_INVALIDFILTER when it fails.
  void Compile(const std::function<void(sqlite3*)>& setup);
  [[noreturn]] void Raise(std::string_view detail, std::int32_t line, std::int32_t column) const;

  TDataCursor& cursor_;
  std::string expression_;
  TFilterOptions options_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* statement_ = nullptr;
  std::span<const std::uint8_t> record_;
};

}  // namespace orn::engine
