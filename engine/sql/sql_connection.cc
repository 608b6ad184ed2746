/*
 * Opens an SQLite connection in memory whose folder set holds the given directory under its path
 * in UTF-8, registers the kaldor module on it and makes the folder's tables through Refresh.
 * Prepare compiles one statement at a time and turns parse failures into KALDOR_SQLPARSE with the
 * line and column of the fault. RaiseLastError first lets the folder set rethrow an engine error
 * that a table kept for the same message, and otherwise raises KALDOR_SQLEXEC.
 */
#include "engine/sql/sql_connection.h"

#include "engine/base/error_codes.h"
#include "engine/database/data_engine.h"
#include "engine/sql/kaldor_module.h"
#include "platform/codepage.h"

namespace orn::engine {

TSqlConnection::TSqlConnection(TDataDirectory& directory)
    : directory_(directory), path_(platform::AnsiToUtf8(directory.Directory())), folders_(directory.Session()) {
  folders_.Add(path_, directory);
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK ||
      RegisterKaldorModule(db_, &folders_, false) != SQLITE_OK) {
    // When the open fails, db_ may be null, hence the fixed message; sqlite3_close accepts a null
    // handle.
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    directory_.Engine().RaiseError(KALDOR_SQLEXEC, {.Detail = platform::Utf8ToAnsi(message)});
  }
  try {
    // A throwing Refresh ends the constructor, so the destructor never runs and the handle must be
    // closed here.
    Refresh();
  } catch (...) {
    sqlite3_close(db_);
    throw;
  }
}

TSqlConnection::~TSqlConnection() { sqlite3_close(db_); }

void TSqlConnection::Refresh() {
  int created = 0;
  std::string error;
  if (AttachFolder(db_, folders_, path_, "temp", &created, &error) != SQLITE_OK) {
    directory_.Engine().RaiseError(KALDOR_SQLEXEC, {.Detail = platform::Utf8ToAnsi(error)});
  }
}

TSqlStatement TSqlConnection::Prepare(std::string_view sql, std::size_t* consumed) const {
  sqlite3_stmt* statement = nullptr;
  const char* tail = sql.data();
  if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, &tail) != SQLITE_OK) {
    const int offset = sqlite3_error_offset(db_);
    std::int32_t line = 1;
    std::int32_t column = 1;
    // Columns count UTF-8 characters: continuation bytes (10xxxxxx) do not advance the column, so
    // "é" counts as one.
    for (int i = 0; i < offset && static_cast<std::size_t>(i) < sql.size(); ++i) {
      if (sql[static_cast<std::size_t>(i)] == '\n') {
        ++line;
        column = 1;
      } else if ((static_cast<unsigned char>(sql[static_cast<std::size_t>(i)]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    directory_.Engine().RaiseError(
        KALDOR_SQLPARSE, {.Detail = platform::Utf8ToAnsi(sqlite3_errmsg(db_)), .Line = line, .Column = column});
  }
  // The tail marks where the next statement starts, measured in bytes from the start of `sql`.
  if (consumed != nullptr) *consumed = static_cast<std::size_t>(tail - sql.data());
  return TSqlStatement(statement);
}

void TSqlConnection::RaiseLastError() {
  folders_.RethrowKept(sqlite3_errmsg(db_));
  directory_.Engine().RaiseError(KALDOR_SQLEXEC, {.Detail = platform::Utf8ToAnsi(sqlite3_errmsg(db_))});
}

}  // namespace orn::engine
