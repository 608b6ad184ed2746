// libkaldor_sqlite.so, the loadable SQLite extension: loading it into a
// connection (".load libkaldor_sqlite" in the sqlite3 shell,
// load_extension in Python or any client) registers the virtual-table
// module "kaldor" and the function kaldor_attach (engine/sql/kaldor_module.h)
// over an engine of the connection's own, which opens a folder the first
// time one of its tables is named and goes when the connection closes.
//
// The extension calls the SQLite library it is linked with, the system's,
// which is the one the sqlite3 shell and Python's sqlite3 module use.
#include <sqlite3ext.h>

#include <exception>
#include <memory>

#include "engine/sql/kaldor_module.h"
#include "engine/sql/sql_folders.h"
#include "platform/codepage.h"

SQLITE_EXTENSION_INIT1

namespace {

int Initialize(sqlite3* db, char** error, const sqlite3_api_routines* api) {
  SQLITE_EXTENSION_INIT2(api);
  try {
    auto folders = std::make_unique<orn::engine::TSqlFolders>();
    const int code = orn::engine::RegisterKaldorModule(db, folders.get(), true);
    // The connection owns the folders from here on, also when a later
    // registration step failed.
    folders.release();
    return code;
  } catch (const std::exception& e) {
    *error = sqlite3_mprintf("kaldor: %s", orn::platform::AnsiToUtf8(e.what()).c_str());
    return SQLITE_ERROR;
  }
}

}  // namespace

// The entry SQLite looks for first for this file name, and the generic one.
extern "C" int sqlite3_kaldorsqlite_init(sqlite3* db, char** error, const sqlite3_api_routines* api) {
  return Initialize(db, error, api);
}

extern "C" int sqlite3_extension_init(sqlite3* db, char** error, const sqlite3_api_routines* api) {
  return Initialize(db, error, api);
}
