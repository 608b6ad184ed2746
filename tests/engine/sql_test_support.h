// Shared by the SQL tests: running statements on an SQLite connection and
// reading their rows as comparable texts.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

namespace orn::engine::test_sql {

// Each value as its type and text: "i:5", "r:1.5", "t:abc", "b:<hex>", "null".
using TRows = std::vector<std::vector<std::string>>;

inline std::string ValueText(sqlite3_stmt* statement, int column) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: return "i:" + std::to_string(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT: {
      char text[40];
      std::snprintf(text, sizeof text, "r:%.17g", sqlite3_column_double(statement, column));
      return text;
    }
    case SQLITE_TEXT: return "t:" + std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column)));
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(statement, column));
      std::string text = "b:";
      for (int i = 0; i < sqlite3_column_bytes(statement, column); ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
      }
      return text;
    }
    default: return "null";
  }
}

// The rows of one statement; a failure is a test failure naming the
// statement, and answers what came before it.
inline TRows Query(sqlite3* db, const std::string& sql) {
  TRows rows;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    return rows;
  }
  int code;
  while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
    std::vector<std::string>& row = rows.emplace_back();
    for (int i = 0; i < sqlite3_column_count(statement); ++i) row.push_back(ValueText(statement, i));
  }
  if (code != SQLITE_DONE) ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
  sqlite3_finalize(statement);
  return rows;
}

// Runs `sql` (any number of statements); answers SQLite's message, empty
// when every statement succeeded.
inline std::string Exec(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
  std::string text = message != nullptr ? message : "failed";
  sqlite3_free(message);
  return text;
}

}  // namespace orn::engine::test_sql
