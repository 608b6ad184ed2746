// The rows of an SQL query as a new table, so that a dataset can show them
// through a cursor like any table's: the query runs to its end, then a
// table with a field per result column is created and filled.
//
// Each column becomes the field type its values need:
//   integers only                   LARGEINT (BOOLEAN when the column is
//                                   declared BOOLEAN)
//   numbers with a fraction         FLOAT
//   texts of a DATE, TIME or        DATE, TIME, TIMESTAMP
//   TIMESTAMP column
//   texts (numbers among them)      VARCHAR as long as the longest (at most
//                                   512 characters), MEMO beyond
//   any BLOB                        BLOB
//   nulls only                      VARCHAR(1)
// Field names are the column names, with characters a field name cannot
// hold turned into "_", cut to 60 characters and made unique.
//
// Used on the thread of the connection and the directory.
#pragma once

#include <sqlite3.h>

#include <string>

#include "engine/database/data_directory.h"
#include "engine/sql/sql_connection.h"

namespace orn::engine {

// Steps `statement` of `connection` to its end and writes its rows into the
// new table `table_name` of `directory` (replacing one of that name).
// Raises the engine's errors, and as TSqlConnection::RaiseLastError when a
// step fails.
void CreateResultTable(TSqlConnection& connection, sqlite3_stmt* statement, TDataDirectory& directory,
                       const std::string& table_name);

}  // namespace orn::engine
