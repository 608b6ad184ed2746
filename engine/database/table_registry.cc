// The database's registry of open tables: opening, closing, creating,
// renaming and deleting tables by name.
#include "engine/base/error_codes.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_table.h"

namespace orn::engine {
namespace {

// dynamic_cast gives null for an entry of tables_ that is not a TDataTable, and every caller
// raises KALDOR_OSEACCES on null.
TDataTable* AsDataTable(TDirectoryTable* table) { return dynamic_cast<TDataTable*>(table); }

}  // namespace

// An entry already in tables_ is reused, otherwise a new table is built and added. A busy entry
// (users, a transaction, or KeepTablesOpen) keeps its Exclusive and Temporary flags, and only the
// conflict check below guards it. An idle entry takes both flags from `options`.
TDataTable& TDataDirectory::OpenTable(std::string_view table_name, const TOpenTableOptions& options) {
  std::size_t index;
  if (FindOpenTable(table_name, &index)) {
    TDataTable* table = AsDataTable(tables_[index].get());
    if (!table) Engine().RaiseError(KALDOR_OSEACCES, {.TableName = table_name});
    const bool busy = table->UserCount() > 0 || table->InTransaction() || KeepTablesOpen;
    if (busy) {
      // Refused when either side wants exclusive use and the table has users or is outside a
      // transaction. For example, UserCount 0, InTransaction true and Exclusive true passes,
      // because only the open transaction keeps that table.
      if ((table->Exclusive || options.Exclusive) && (table->UserCount() > 0 || !table->InTransaction())) {
        const std::string database = GetDatabaseName();
        Engine().RaiseError(KALDOR_OSEACCES, {.DatabaseName = database, .TableName = table->DisplayName()});
      }
      table->Open(!options.NoUser, options.Verify);
      return *table;
    }
    table->Exclusive = options.Exclusive;
    table->Temporary = options.Temporary;
    table->Open(!options.NoUser, options.Verify);
    // A reused idle table joins the directory's transaction, unless the transaction is restricted.
    if (in_transaction_ && !restricted_transaction_) table->StartTransaction();
    return *table;
  }
  // A new table takes ReadOnly from the directory. The returned reference is the object AddTable
  // stores, not the moved-from pointer.
  auto table = std::make_unique<TDataTable>(*this, std::string(table_name), std::string(options.DisplayName));
  table->Exclusive = options.Exclusive;
  table->Temporary = options.Temporary;
  table->ReadOnly = read_only_;
  table->Open(!options.NoUser, options.Verify);
  return static_cast<TDataTable&>(*AddTable(std::move(table)));
}

void TDataDirectory::CloseTable(TDataTable& table, const TCloseOptions& options) {
  std::size_t index;
  // The argument must be the very object registered under its name. A different object with the
  // same name counts as not open.
  if (!FindOpenTable(table.TableName(), &index) || tables_[index].get() != &table) {
    Engine().RaiseError(KALDOR_OSENOENT, {.TableName = table.DisplayName()});
  }
  if (options.FromDirectory) {
    // A close from the directory waits while users or a transaction hold the table. In that case
    // the table stays registered and nothing is closed.
    if (table.UserCount() > 0 || table.InTransaction()) return;
    table.Close(options);
  } else {
    // A caller's close first closes with only Flush. The table then stays registered while users
    // remain, a transaction holds it, or KeepTablesOpen keeps a non-exclusive table.
    if (table.UserCount() > 0) table.Close({.Flush = options.Flush});
    if (table.UserCount() > 0 || table.InTransaction() || (KeepTablesOpen && !table.Exclusive)) return;
    table.Close({.Flush = options.Flush, .FromDirectory = true});
  }
  RemoveTable(&table);
}

TDataTable& TDataDirectory::CreateTable(std::string_view table_name, bool temporary,
                                        const TTableDefinition& definition) {
  // CheckWritable runs before any lookup, so a refused create changes nothing in the registry.
  CheckWritable(table_name);
  std::size_t index;
  TDataTable* table = nullptr;
  std::unique_ptr<TDataTable> created;
  if (FindOpenTable(table_name, &index)) {
    table = AsDataTable(tables_[index].get());
    // Only an idle entry can be recreated. It is closed first so CreateTable starts from a closed
    // table.
    if (!table || table->UserCount() > 0 || table->InTransaction()) {
      Engine().RaiseError(KALDOR_OSEACCES, {.TableName = table_name});
    }
    table->Close({.FromDirectory = true});
  } else {
    created = std::make_unique<TDataTable>(*this, std::string(table_name));
    table = created.get();
  }
  table->Exclusive = true;
  table->Temporary = temporary;
  table->CreateTable(definition);
  // A new table is registered only after CreateTable returns. If CreateTable throws, `created`
  // frees it and the registry is untouched.
  if (created) AddTable(std::move(created));
  return *table;
}

void TDataDirectory::RenameTable(std::string_view old_name, std::string_view new_name, bool to_backup) {
  CheckWritable(old_name);
  std::size_t index;
  TDataTable* open = nullptr;
  // An idle open entry is closed and unregistered so that no registered table refers to the old
  // files.
  if (FindOpenTable(old_name, &index)) {
    open = AsDataTable(tables_[index].get());
    if (!open || open->UserCount() > 0 || open->InTransaction()) {
      Engine().RaiseError(KALDOR_OSEACCES, {.TableName = old_name});
    }
    open->Close({.FromDirectory = true});
    RemoveTable(open);
  }
  // An unregistered TDataTable that lives only for this call renames the files on disk.
  TDataTable table(*this, std::string(old_name));
  table.RenameFiles(new_name, to_backup);
}

void TDataDirectory::DeleteTable(std::string_view table_name) {
  CheckWritable(table_name);
  std::size_t index;
  // As in RenameTable, only an idle entry may go. It is closed and unregistered before its files
  // are deleted.
  if (FindOpenTable(table_name, &index)) {
    TDataTable* open = AsDataTable(tables_[index].get());
    if (!open || open->UserCount() > 0 || open->InTransaction()) {
      Engine().RaiseError(KALDOR_OSEACCES, {.TableName = table_name});
    }
    open->Close({.FromDirectory = true});
    RemoveTable(open);
  }
  TDataTable table(*this, std::string(table_name));
  table.DeleteFiles();
}

}  // namespace orn::engine
