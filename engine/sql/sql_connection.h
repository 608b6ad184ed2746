// An SQLite connection in memory over one database folder: every table of
// the folder is a virtual table of the same name in the schema "temp"
// (kaldor_module.h), found by its bare name; tables created with plain SQL
// live in the connection's own database in memory and go with it.
//
// Used on one thread at a time, the one that uses the folder's session.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "engine/database/data_directory.h"
#include "engine/sql/sql_folders.h"

namespace orn::engine {

struct TFinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using TSqlStatement = std::unique_ptr<sqlite3_stmt, TFinalizeStatement>;

class TSqlConnection {
 public:
  // Opens the connection and creates the virtual tables of `directory`,
  // which must outlive the connection; KALDOR_SQLEXEC with SQLite's message
  // when that fails.
  explicit TSqlConnection(TDataDirectory& directory);
  // Closes the connection (rolling back an SQL transaction left open).
  ~TSqlConnection();

  TSqlConnection(const TSqlConnection&) = delete;
  TSqlConnection& operator=(const TSqlConnection&) = delete;

  sqlite3* Handle() const { return db_; }
  TDataDirectory& Directory() const { return directory_; }

  // Creates the virtual tables of tables the folder gained since; raises as
  // the constructor.
  void Refresh();

  // The first statement of `sql` (UTF-8), prepared; `consumed` receives the
  // bytes up to where the next one starts. Null for text without a
  // statement (blanks, comments). KALDOR_SQLPARSE with SQLite's message and
  // the line and column (from 1) where it found the fault.
  TSqlStatement Prepare(std::string_view sql, std::size_t* consumed = nullptr) const;

  // Raises the engine error a table raised when the connection's last
  // message is its message, else KALDOR_SQLEXEC with that message.
  [[noreturn]] void RaiseLastError();

 private:
  TDataDirectory& directory_;
  std::string path_;
  TSqlFolders folders_;
  sqlite3* db_ = nullptr;
};

}  // namespace orn::engine
