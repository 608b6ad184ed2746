// The SQLite virtual-table module "kaldor": a table of a database folder as
// an SQL table. Its columns are the table's fields, named and typed as
// sql_values.h says; its rowid locates the record (the physical record
// number times 2^32 plus the RecordID's 32 bits) and is assigned by the
// table, never given.
//
//   CREATE VIRTUAL TABLE temp.Customer USING kaldor('/srv/data', 'Customer');
//   SELECT kaldor_attach('/srv/data');          -- every table, in "temp"
//   SELECT kaldor_attach('/srv/data', 'shop');  -- every table, in "shop"
//   SELECT kaldor_password('secret');           -- for encrypted tables
//
// The module's arguments are the folder (a Windows-form or native path) and
// the table's name, which defaults to the virtual table's. kaldor_attach
// creates a virtual table of the same name for every table of the folder
// that has none yet in the schema (attaching a database in memory under a
// schema name that is not attached yet) and answers how many it created.
//
// Reads: the planner is offered the primary and secondary indexes for
// equality on leading fields and a range on the field after them (strings
// by equality only, under BINARY collation, and under NOCASE for
// case-insensitive indexes), a rowid equality, and the index order for an
// ORDER BY of numbers, dates and times; every constraint is still checked
// by SQLite on the rows the index gives. Writes (INSERT, UPDATE, DELETE)
// run through the engine's cursor with its checks and messages, inside the
// folder's engine transaction (sql_folders.h); a NULL given for a field
// that has a default stores the default, and a null AUTOINC field takes the
// next counter value. A statement that fails rolls back what it changed:
// on its own, the whole engine transaction; inside an explicit SQLite
// transaction, the statement's changes, undone record by record; inside an
// engine transaction the caller began, SQLite's changes, undone record by
// record, the caller's transaction going on.
//
// Used on the connection's thread.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

#include "engine/sql/sql_folders.h"

namespace orn::engine {

// Registers the module "kaldor" and the functions kaldor_attach and
// kaldor_password (puts a password in force in the folders' session) on `db`.
// `folders` must outlive the connection unless `owned`, in which case the
// connection deletes it when it closes. Answers an SQLite result code.
int RegisterKaldorModule(sqlite3* db, TSqlFolders* folders, bool owned);

// Creates the virtual tables of every table of the folder `path` (reached
// through `folders`, the module's) in `schema` (see kaldor_attach) and answers how many; an SQLite result code
// other than SQLITE_OK, with its message in `error`, when it fails.
int AttachFolder(sqlite3* db, TSqlFolders& folders, std::string_view path, std::string_view schema, int* created,
                 std::string* error);

}  // namespace orn::engine
