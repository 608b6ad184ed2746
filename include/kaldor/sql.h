// SQL over a database's tables: a connection (TSqlConnection) in which
// every table of the folder is an SQL table of the same name, read and
// written through the engine, and the virtual-table module behind it for
// SQLite connections of the program's own (RegisterKaldorModule,
// AttachFolder). Statements are SQLite's (sqlite3_step, sqlite3_column_*).
//
// Threads: a connection is used on one thread at a time, the one that uses
// its database's session.
#pragma once

#include "engine/sql/kaldor_module.h"
#include "engine/sql/sql_connection.h"
#include "kaldor/engine.h"
