/*
 * Exposes the tables of a database folder to SQLite as virtual tables, and adds two SQL functions:
 * one attaches a whole folder and one adds a password. Connect reads the USING arguments and opens
 * a read-only cursor on the table. It uses that cursor to learn the field layout and to declare
 * the columns through a CREATE TABLE built from the field definitions. It then parks the cursor in
 * the table's idle list so later reads reuse it. A single TModuleState (the folders pointer and
 * its ownership flag) is the user data of the module and of every function, and DestroyState frees
 * it. AttachFolder issues one CREATE VIRTUAL TABLE per folder table the schema lacks.
 */
#include "engine/sql/kaldor_module.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/kaldor_vtab.h"
#include "engine/sql/sql_values.h"
#include "platform/codepage.h"

namespace orn::engine {
namespace {

using namespace kaldor_vtab;

// The module name SQL uses after USING; AttachFolder's statements spell "kaldor" out too, so the
// two must agree.
constexpr char kModuleName[] = "kaldor";

// The text of a module argument: quotes removed.
std::string Dequoted(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // Under two characters there cannot be an opening and a closing quote, so a lone "'" comes back
  // unchanged.
  if (text.size() < 2) return std::string(text);
  const char quote = text.front();
  // Only a matching pair of single or double quotes is stripped; 'abc" or abc come back as they
  // are.
  if ((quote != '\'' && quote != '"') || text.back() != quote) return std::string(text);
  std::string plain;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    plain += text[i];
    // A doubled quote inside stands for one, so the second of the pair is skipped: 'O''Brien'
    // gives O'Brien.
    if (text[i] == quote && text[i + 1] == quote) ++i;
  }
  return plain;
}

// Wraps `text` in `quote` and doubles each quote inside, so the result splices into SQL as one
// literal or identifier: a"b with '"' gives "a""b".
std::string Quoted(std::string_view text, char quote) {
  std::string quoted(1, quote);
  for (const char c : text) {
    quoted += c;
    if (c == quote) quoted += c;
  }
  quoted += quote;
  return quoted;
}

// The CREATE TABLE statement that declares the columns of `cursor`'s table.
std::string Declaration(TDataCursor& cursor) {
  // sqlite3_declare_vtab ignores the table name, so "x" only fills the syntax.
  std::string sql = "CREATE TABLE x(";
  // Field positions run from 1; SQLite column N is field N + 1, which Column and BestIndex rely
  // on.
  for (std::int32_t i = 1; i <= cursor.FieldCount(); ++i) {
    const TFieldDefinition& field = cursor.FieldDef(i);
    if (i > 1) sql += ", ";
    // Field names are converted from the engine's code page to UTF-8 and double-quoted, so a name
    // with spaces or quotes stays one identifier.
    sql += Quoted(platform::AnsiToUtf8(field.FieldName), '"');
    sql += ' ';
    sql += SqlTypeOf(field);
  }
  sql += ")";
  return sql;
}

// Serves as both xCreate and xConnect. argv[0] is the module name, argv[1] the database, argv[2]
// the virtual table's name, and argv[3] onward the USING arguments, so fewer than four means no
// folder was given.
int Connect(sqlite3* db, void* aux, int argc, const char* const* argv, sqlite3_vtab** result, char** error) {
  auto& state = *static_cast<TModuleState*>(aux);
  if (argc < 4) {
    *error = sqlite3_mprintf("kaldor: the folder is missing (USING kaldor('folder', 'table'))");
    return SQLITE_ERROR;
  }
  auto table = std::make_unique<TKaldorTable>();
  // Zeroes only the sqlite3_vtab base (pModule, nRef, zErrMsg), which SQLite expects cleared, and
  // leaves the derived members' initializers alone.
  std::memset(static_cast<sqlite3_vtab*>(table.get()), 0, sizeof(sqlite3_vtab));
  table->Db = db;
  table->Folders = state.Folders;
  const std::string path = Dequoted(argv[3]);
  // Without a second argument the engine table takes the virtual table's name: temp.Customer USING
  // kaldor('/srv/data') opens Customer.
  const std::string name = argc > 4 ? Dequoted(argv[4]) : Dequoted(argv[2]);
  try {
    table->Folder = &state.Folders->Folder(path);
    table->TableName = platform::Utf8ToAnsi(name);
    // Opening the cursor fails with an exception when the folder or table cannot be opened, and
    // the catch below reports it; the unique_ptr then frees the half-built table.
    std::unique_ptr<TDataCursor> cursor = OpenCursor(*table, true);
    table->FieldCount = cursor->FieldCount();
    table->RecordSize = cursor->RecordSize();
    const std::span<const TFieldDefinition> fields = cursor->Fields();
    table->HasBlobFields = std::any_of(fields.begin(), fields.end(), [](const auto& f) { return f.IsBlob(); });
    const std::string declaration = Declaration(*cursor);
    // Kept idle so the first BestIndex or Open reuses this cursor instead of opening another.
    table->Idle.push_back(std::move(cursor));
    const int code = sqlite3_declare_vtab(db, declaration.c_str());
    if (code != SQLITE_OK) {
      *error = sqlite3_mprintf("%s", sqlite3_errmsg(db));
      return code;
    }
  } catch (const std::exception& e) {
    *error = sqlite3_mprintf("%s", platform::AnsiToUtf8(e.what()).c_str());
    return SQLITE_ERROR;
  }
  // DIRECTONLY keeps the table from being used inside triggers and views.
  sqlite3_vtab_config(db, SQLITE_VTAB_DIRECTONLY);
  *result = table.release();
  return SQLITE_OK;
}

int Disconnect(sqlite3_vtab* vtab) {
  // Both xDisconnect and xDestroy only free the table object; the engine table in the folder is
  // left untouched, so DROP TABLE removes just the SQL view of it.
  delete &TableOf(vtab);
  return SQLITE_OK;
}

// Renaming changes nothing here, because TableName holds the engine's name, not the virtual
// table's.
int Rename(sqlite3_vtab*, const char*) { return SQLITE_OK; }

sqlite3_module MakeModule() {
  sqlite3_module module{};
  // Version 2 or higher makes SQLite call xSavepoint, xRelease and xRollbackTo.
  module.iVersion = 3;
  module.xCreate = Connect;
  module.xConnect = Connect;
  module.xBestIndex = BestIndex;
  module.xDisconnect = Disconnect;
  module.xDestroy = Disconnect;
  module.xOpen = Open;
  module.xClose = Close;
  module.xFilter = Filter;
  module.xNext = Next;
  module.xEof = Eof;
  module.xColumn = Column;
  module.xRowid = Rowid;
  module.xUpdate = Update;
  module.xBegin = Begin;
  module.xSync = Sync;
  module.xCommit = Commit;
  module.xRollback = Rollback;
  module.xRename = Rename;
  module.xSavepoint = Savepoint;
  module.xRelease = Release;
  module.xRollbackTo = RollbackTo;
  return module;
}

// SQLite keeps this pointer for as long as the module is registered; static storage outlives every
// connection.
const sqlite3_module kModule = MakeModule();

void DestroyState(void* state) {
  auto* module_state = static_cast<TModuleState*>(state);
  // The folders are deleted only when registration handed them over (`owned`).
  if (module_state->Owned) delete module_state->Folders;
  delete module_state;
}

// kaldor_attach(folder [, schema])
void AttachFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  const auto* path = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  // Without a schema the tables go to "temp" and vanish with the connection.
  const auto* schema = argc > 1 ? reinterpret_cast<const char*>(sqlite3_value_text(argv[1])) : "temp";
  // sqlite3_value_text gives null for an SQL NULL, which is refused here.
  if (path == nullptr || schema == nullptr) {
    sqlite3_result_error(context, "kaldor_attach: the folder and the schema must be texts", -1);
    return;
  }
  int created = 0;
  std::string error;
  auto& state = *static_cast<TModuleState*>(sqlite3_user_data(context));
  const int code = AttachFolder(sqlite3_context_db_handle(context), *state.Folders, path, schema, &created, &error);
  if (code != SQLITE_OK) {
    sqlite3_result_error(context, error.c_str(), -1);
    return;
  }
  // The count of new tables, 0 when the schema already had them all.
  sqlite3_result_int(context, created);
}

// kaldor_password(password)
void PasswordFunction(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* password = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
  if (password == nullptr) {
    sqlite3_result_error(context, "kaldor_password: the password must be a text", -1);
    return;
  }
  auto& state = *static_cast<TModuleState*>(sqlite3_user_data(context));
  try {
    // The password is converted to the engine's code page; a failure in the session comes back as
    // an SQL error.
    state.Folders->Session().AddPassword(platform::Utf8ToAnsi(password));
  } catch (const std::exception& e) {
    sqlite3_result_error(context, platform::AnsiToUtf8(e.what()).c_str(), -1);
    return;
  }
  // Success answers NULL.
  sqlite3_result_null(context);
}

}  // namespace

int RegisterKaldorModule(sqlite3* db, TSqlFolders* folders, bool owned) {
  // One state serves as user data for the module and all three functions. The functions carry no
  // destructor, so only the module's DestroyState frees it.
  auto* state = new TModuleState{folders, owned};
  int code = sqlite3_create_module_v2(db, kModuleName, &kModule, state, DestroyState);
  if (code != SQLITE_OK) return code;
  // The one- and two-argument forms are registered separately, both DIRECTONLY, so neither runs
  // from triggers or views.
  code = sqlite3_create_function_v2(db, "kaldor_attach", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, state, AttachFunction,
                                    nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return code;
  code = sqlite3_create_function_v2(db, "kaldor_attach", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, state, AttachFunction,
                                    nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return code;
  return sqlite3_create_function_v2(db, "kaldor_password", 1, SQLITE_UTF8 | SQLITE_DIRECTONLY, state, PasswordFunction,
                                    nullptr, nullptr, nullptr);
}

int AttachFolder(sqlite3* db, TSqlFolders& folders, std::string_view path, std::string_view schema, int* created,
                 std::string* error) {
  *created = 0;
  const std::string schema_name(schema);
  auto run = [&](const std::string& sql) {
    char* message = nullptr;
    const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (code != SQLITE_OK) {
      *error = message != nullptr ? message : sqlite3_errstr(code);
      sqlite3_free(message);
    }
    return code;
  };
  // Whether a query of one text parameter has a row.
  auto exists = [&](const std::string& sql, std::string_view parameter) {
    sqlite3_stmt* statement = nullptr;
    bool found = false;
    // A statement that fails to prepare counts as "no row".
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(statement, 1, parameter.data(), static_cast<int>(parameter.size()), SQLITE_TRANSIENT);
      found = sqlite3_step(statement) == SQLITE_ROW;
    }
    sqlite3_finalize(statement);
    return found;
  };
  std::vector<std::string> names;
  try {
    // The table names are read before anything is attached, so a bad folder fails without touching
    // the connection.
    names = folders.Folder(path).Directory->GetTableNames();
  } catch (const std::exception& e) {
    *error = platform::AnsiToUtf8(e.what());
    return SQLITE_ERROR;
  }
  // "temp" and "main" always exist, in any case, so they skip the attach check.
  const bool built_in =
      sqlite3_stricmp(schema_name.c_str(), "temp") == 0 || sqlite3_stricmp(schema_name.c_str(), "main") == 0;
  // A schema not attached yet gets an empty in-memory database: 'shop' runs ATTACH ':memory:' AS
  // "shop".
  if (!built_in && !exists("SELECT 1 FROM pragma_database_list WHERE name = ?1 COLLATE NOCASE", schema_name)) {
    const int code = run("ATTACH ':memory:' AS " + Quoted(schema, '"'));
    if (code != SQLITE_OK) return code;
  }
  const std::string master = Quoted(schema, '"') + ".sqlite_master";
  for (const std::string& name : names) {
    const std::string utf8 = platform::AnsiToUtf8(name);
    // A name already in the schema, in any case, is skipped, so a second call for the same folder
    // creates 0.
    if (exists("SELECT 1 FROM " + master + " WHERE name = ?1 COLLATE NOCASE", utf8)) continue;
    // For example: CREATE VIRTUAL TABLE "temp"."Customer" USING kaldor('/srv/data', 'Customer').
    const int code = run("CREATE VIRTUAL TABLE " + Quoted(schema, '"') + "." + Quoted(utf8, '"') + " USING kaldor(" +
                         Quoted(path, '\'') + ", " + Quoted(utf8, '\'') + ")");
    // A failure stops the loop; the tables made before it stay, and `created` counts them.
    if (code != SQLITE_OK) return code;
    ++*created;
  }
  return SQLITE_OK;
}

}  // namespace orn::engine
