// The query component: a dataset over the result of an SQL statement run
// on its database's tables (each table an SQL table of the same name;
// engine/sql), and the way to run statements that return no rows.
//
// Opening runs the one statement of SQL with Params bound and shows its
// rows read-only: they are copied into a table of the session's database in
// memory (engine/sql/sql_result_table.h), which the dataset reads through a
// cursor like any table and which goes when the query closes. ExecSQL runs
// every statement of SQL, one after another, and counts the rows they
// inserted, changed or deleted (RowsAffected). SQL errors raise the
// engine's KALDOR_SQLPARSE (with the line and column) or KALDOR_SQLEXEC;
// errors of the tables keep their own codes and messages.
//
// Used from one thread at a time (the GUI thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "components/kaldor_db_dataset.h"
#include "components/kaldor_params.h"

namespace orn::engine {
class TDataDirectory;
class TSqlConnection;
}  // namespace orn::engine

namespace orn::components {

class TKALDORQuery : public TKALDORDBDataSet {
 public:
  explicit TKALDORQuery(framework::TComponent* owner);
  // Closes the query (handlers run from here must not raise).
  ~TKALDORQuery() override;

  // The statements. Changing them needs a closed query ("Cannot perform
  // this operation on an open dataset").
  const std::u16string& SQL() const { return sql_; }
  void SetSQL(std::u16string_view value);

  // The values bound to the statements' parameters; a parameter without a
  // value raises "Parameter '<name>' not found".
  TKALDORParams& Params() { return params_; }
  const TKALDORParams& Params() const { return params_; }

  // Runs every statement of SQL (rows of queries among them are dropped);
  // "No SQL statement available" without one. The database is held
  // meanwhile (connecting it on demand).
  void ExecSQL();

  // Rows the last ExecSQL inserted, changed or deleted; -1 before any.
  std::int32_t RowsAffected() const { return rows_affected_; }

  // The result is read-only.
  bool CanModify() const override { return false; }

 protected:
  // Runs the statement and opens a cursor on its rows. "No SQL statement
  // available" without one, "The SQL statement returns no rows" for one
  // without result columns.
  std::unique_ptr<engine::TDataCursor> CreateHandle() override;
  // Closes, then drops the table of the rows.
  void CloseCursor() override;

 private:
  // A connection over the held database.
  std::unique_ptr<engine::TSqlConnection> Connect();
  // Drops the table of the rows, when there is one.
  void DropResult();

  std::u16string sql_;
  TKALDORParams params_;
  std::int32_t rows_affected_ = -1;
  // The database in memory and the table that hold the rows while open.
  engine::TDataDirectory* result_directory_ = nullptr;
  std::string result_table_;
};

}  // namespace orn::components
