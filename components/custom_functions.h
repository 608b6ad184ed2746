// The engine component's custom functions as SQL functions: registering
// each function of Functions on an SQLite connection (a query's, a
// filter's), where a call converts the arguments to the parameters' data
// types, asks OnCustomFunction for the result and converts it to the
// function's result type. A call without an OnCustomFunction handler, or
// one whose handler raises, fails the statement with a message naming the
// function.
//
// Used on the thread that owns the engine component.
#pragma once

#include <sqlite3.h>

namespace orn::components {

// Registers every function of the engine component's Functions on `db`;
// nothing without an engine component.
void RegisterCustomFunctions(sqlite3* db);

}  // namespace orn::components
