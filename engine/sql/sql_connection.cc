#include "engine/sql/sql_connection.h"

#include "engine/base/error_codes.h"
#include "engine/database/data_engine.h"
#include "engine/sql/kaldor_module.h"
#include "platform/codepage.h"

namespace orn::engine {

TSqlConnection::TSqlConnection(TDataDirectory& directory)
    : directory_(directory), path_(platform::AnsiToUtf8(directory.Directory())), folders_(directory.Session()) {
  folders_.Add(path_, directory);
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK ||
      RegisterKaldorModule(db_, &folders_, false) != SQLITE_OK) {
    const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    directory_.Engine().RaiseError(KALDOR_SQLEXEC, {.Detail = platform::Utf8ToAnsi(message)});
  }
  try {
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

void TSqlConnection::RaiseLastError() const {
  directory_.Engine().RaiseError(KALDOR_SQLEXEC, {.Detail = platform::Utf8ToAnsi(sqlite3_errmsg(db_))});
}

}  // namespace orn::engine
