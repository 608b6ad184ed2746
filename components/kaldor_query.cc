/*
 * Runs the query's SQL over a fresh SQL connection to the database's directory, with the custom
 * functions registered and Params bound by Bind. ExecSQL steps every statement in turn, discarding
 * any rows, and derives RowsAffected from SQLite's total-changes counter. CreateHandle prepares
 * the statement, copies its rows into a temporary table of an in-memory directory and opens a
 * read-only cursor on that table. DropResult deletes the table and closes the directory; it runs
 * on close, on failure and in the destructor.
 */
#include "components/kaldor_query.h"

#include "components/component_messages.h"
#include "components/custom_functions.h"
#include "components/engine_text.h"
#include "components/kaldor_database.h"
#include "engine/cursor/cursor.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_session.h"
#include "engine/sql/sql_connection.h"
#include "engine/sql/sql_result_table.h"

namespace orn::components {
namespace {

// Binds every parameter of `statement` from `params`.
void Bind(sqlite3_stmt* statement, const TKALDORParams& params) {
  const int count = sqlite3_bind_parameter_count(statement);
  for (int i = 1; i <= count; ++i) {
    const char* name = sqlite3_bind_parameter_name(statement, i);
    const TKALDORParam* param = nullptr;
    std::u16string shown;
    // SQLite gives no name for a bare "?", and "?N" as the name of a numbered one. Both take the
    // entry at index i-1, so "?3" binds the third entry of Params.
    if (name == nullptr || name[0] == '?') {
      const std::size_t position = static_cast<std::size_t>(i) - 1;
      if (position < params.Count()) param = &params[position];
      shown = Utf16Of(std::to_string(i));
    } else {
      // Skips the prefix character, so ":Id" is looked up as "Id", without regard to case.
      shown = Utf16Of(name + 1);
      param = params.FindParam(shown);
    }
    // Any parameter that Params lacks raises, and the message names it by its number or its name.
    if (param == nullptr) RaiseComponentError(TComponentMessage::kParameterNotFound, {shown});
    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            sqlite3_bind_null(statement, i);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            sqlite3_bind_int64(statement, i, value);
          } else if constexpr (std::is_same_v<T, double>) {
            sqlite3_bind_double(statement, i, value);
          } else if constexpr (std::is_same_v<T, std::u16string>) {
            const std::string utf8 = Utf8Of(value);
            // SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because utf8 is
            // destroyed when this branch ends.
            sqlite3_bind_text(statement, i, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
          } else {
            sqlite3_bind_blob(statement, i, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
          }
        },
        param->Value);
  }
}

// True for text made only of whitespace and semicolons, e.g. " ;\n", which leaves no statement to
// run.
bool Blank(std::string_view text) { return text.find_first_not_of(" \t\r\n;") == std::string_view::npos; }

}  // namespace

TKALDORQuery::TKALDORQuery(framework::TComponent* owner) : TKALDORDBDataSet(owner) {}

TKALDORQuery::~TKALDORQuery() {
  Destroying();
  // When Close has already dropped the result, the DropResult that follows returns at once.
  Close();
  DropResult();
}

void TKALDORQuery::SetSQL(std::u16string_view value) {
  // Setting the same text leaves an open query untouched. Any change marks the field definitions
  // outdated, so the next open reads the new columns.
  if (value == sql_) return;
  CheckInactive();
  sql_ = value;
  TDataSet::FieldDefs().SetUpdated(false);
}

std::unique_ptr<engine::TSqlConnection> TKALDORQuery::Connect() {
  // Blank SQL fails before any connection is made.
  if (Blank(Utf8Of(sql_))) RaiseComponentError(TComponentMessage::kNoSqlStatement);
  auto connection = std::make_unique<engine::TSqlConnection>(*Database()->Handle());
  // Each new connection gets the custom functions registered, so every statement can call them.
  RegisterCustomFunctions(connection->Handle());
  return connection;
}

void TKALDORQuery::ExecSQL() {
  CheckInactive();
  // The database is held for the whole run and released on both the normal and the exception path.
  SetDatabaseUse(TDatabaseUse::dbfProvider, true);
  try {
    const std::unique_ptr<engine::TSqlConnection> connection = Connect();
    const std::string sql = Utf8Of(sql_);
    // The counter covers every statement of the run: 10 before and 13 after gives RowsAffected 3.
    const int changes_before = sqlite3_total_changes(connection->Handle());
    std::string_view rest = sql;
    while (!Blank(rest)) {
      std::size_t consumed = 0;
      // Prepare reports in consumed how many bytes of rest it used. A null statement, such as one
      // that is only a comment, just advances.
      const engine::TSqlStatement statement = connection->Prepare(rest, &consumed);
      rest.remove_prefix(consumed);
      if (statement == nullptr) continue;
      Bind(statement.get(), params_);
      int code;
      // Rows of a query among the statements are stepped through and dropped. Any end other than
      // SQLITE_DONE raises the connection's last error.
      while ((code = sqlite3_step(statement.get())) == SQLITE_ROW) {
      }
      if (code != SQLITE_DONE) connection->RaiseLastError();
    }
    rows_affected_ = sqlite3_total_changes(connection->Handle()) - changes_before;
  } catch (...) {
    SetDatabaseUse(TDatabaseUse::dbfProvider, false);
    throw;
  }
  SetDatabaseUse(TDatabaseUse::dbfProvider, false);
}

std::unique_ptr<engine::TDataCursor> TKALDORQuery::CreateHandle() {
  // Drops any result left from an earlier open before building a new one.
  DropResult();
  if (Database() == nullptr || Database()->Handle() == nullptr) return nullptr;
  engine::TDataDirectory& directory = *Database()->Handle();
  const std::unique_ptr<engine::TSqlConnection> connection = Connect();
  const engine::TSqlStatement statement = connection->Prepare(Utf8Of(sql_));
  if (statement == nullptr) RaiseComponentError(TComponentMessage::kNoSqlStatement);
  // A statement without result columns, such as an UPDATE, is rejected before binding, so it never
  // runs here.
  if (sqlite3_column_count(statement.get()) == 0) RaiseComponentError(TComponentMessage::kNoResultSet);
  Bind(statement.get(), params_);
  // The directory is stored in result_directory_ before the try, so DropResult can close it if
  // making the table or opening the cursor fails.
  result_directory_ = &directory.Session().OpenDirectory("Memory", "", false);
  try {
    result_table_ = result_directory_->MakeTempTableName();
    engine::CreateResultTable(*connection, statement.get(), *result_directory_, result_table_);
    auto cursor = std::make_unique<engine::TDataCursor>(*result_directory_);
    cursor->SetTableName(result_table_);
    cursor->ReadOnly = true;
    cursor->Open();
    return cursor;
  } catch (...) {
    DropResult();
    throw;
  }
}

void TKALDORQuery::CloseCursor() {
  try {
    // DropResult runs whether the base close succeeds or throws, so the memory table never
    // outlives the cursor.
    TKALDORDBDataSet::CloseCursor();
  } catch (...) {
    DropResult();
    throw;
  }
  DropResult();
}

void TKALDORQuery::DropResult() {
  if (result_directory_ == nullptr) return;
  // Clearing result_directory_ first makes a second call, e.g. from the destructor after
  // CloseCursor, return at once.
  engine::TDataDirectory* directory = std::exchange(result_directory_, nullptr);
  try {
    if (!result_table_.empty() && directory->TableExists(result_table_)) directory->DeleteTable(result_table_);
  } catch (...) {
    // The table lives in memory: it goes with the database at the latest.
  }
  result_table_.clear();
  // The directory is closed even when deleting the table failed.
  directory->Session().CloseDirectory(directory);
}

}  // namespace orn::components
