// The subcommands that mend and reshape tables: repair, optimize, alter,
// add-index, drop-index, empty and copy. Each is the engine's maintenance
// operation of the same name: the table's new version is written beside it
// and swapped in, so a failure leaves the table as it was. Problems found
// and fixed are printed one a line on standard output.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/names.h"
#include "engine/maintenance/table_maintenance.h"
#include "platform/codepage.h"
#include "platform/terminal.h"
#include "tools/kaldor/command.h"
#include "tools/kaldor/database.h"
#include "tools/kaldor/progress.h"
#include "tools/kaldor/schema_json.h"

namespace orn::tools::kaldor {
namespace {

// The arguments every maintenance subcommand shares; CLI11 fills them while parsing, and the
// runner reads them later, so each instance lives behind a shared_ptr that the stored lambdas keep
// alive.
struct TMaintenanceArgs {
  std::string Directory;
  std::string Table;
  TPasswordOptions Passwords;
  bool Quiet = false;
};

// Hooks that print log lines (UTF-8) and draw the progress bar.
class TReporter {
 public:
  // The bar is enabled only when --quiet is absent and standard output is not a terminal; both
  // hooks capture this, so a TReporter must stay where it was built (it is only ever a local)
  // while the engine may call its hooks.
  TReporter(TDatabase& database, bool quiet)
      : database_(database),
        bar_(TProgressUnit::kRecords, !quiet && !platform::IsTerminal(platform::StandardStream::kOutput)) {
    // The engine reports a whole percent, and the bar takes a fraction: 37 becomes 0.37, with 0 as
    // the count; the step name is converted from the ANSI code page to UTF-8 first.
    hooks_.Progress = [this](const std::string& step, std::uint16_t percent) {
      bar_.Update(percent / 100.0, 0, platform::AnsiToUtf8(step));
    };
    // The bar is broken off before each message is printed, and the message goes through the
    // database's Show after conversion to UTF-8.
    hooks_.Log = [this](const std::string& message) {
      bar_.Break();
      std::printf("%s\n", database_.Show(platform::AnsiToUtf8(message)).c_str());
    };
  }
  // The returned reference is valid only as long as this reporter, so the operation must finish
  // before the reporter goes out of scope.
  const engine::TMaintenanceHooks& Hooks() const { return hooks_; }
  // Called only after the operation has returned, just before the summary line is printed.
  void Done() { bar_.Finish(); }

 private:
  TDatabase& database_;
  TProgressBar bar_;
  engine::TMaintenanceHooks hooks_;
};

// Each maintenance subcommand takes the same directory and table positionals, the password options
// and --quiet.
void AddTableArguments(CLI::App& command, TMaintenanceArgs& args) {
  AddDirectoryArgument(command, args.Directory);
  AddTableArgument(command, args.Table);
  AddPasswordOptions(command, args.Passwords);
  command.add_flag("--quiet,-q", args.Quiet, "No progress bar");
}

// With Records 120 and Lost 3 the line reads "T: repaired, 120 records kept, 3 moved into the
// table L", where T is the table as typed and L is result.LostTable; the lost part is left out
// when nothing was lost.
int Repair(const TMaintenanceArgs& args, bool keep_damaged) {
  TDatabase database(args.Directory, args.Passwords);
  TReporter reporter(database, args.Quiet);
  // The engine gets the table name through EngineText, while args.Table stays in the user's text
  // for the printed line.
  const engine::TRepairResult result = engine::RepairTable(database.Directory(), EngineText(args.Table),
                                                           {.KeepDamagedRecords = keep_damaged}, reporter.Hooks());
  reporter.Done();
  std::printf("%s: repaired, %d records kept", args.Table.c_str(), result.Records);
  if (result.Lost > 0) {
    std::printf(", %d moved into the table %s", result.Lost, platform::AnsiToUtf8(result.LostTable).c_str());
  }
  std::printf("\n");
  return kExitSuccess;
}

// Runs `operation` on the table with the reporter's hooks.
template <class Operation>
int Run(const TMaintenanceArgs& args, const char* done, Operation operation) {
  TDatabase database(args.Directory, args.Passwords);
  TReporter reporter(database, args.Quiet);
  // If the operation throws, the exception passes through Run, so the done line is printed only
  // after the operation succeeds.
  operation(database, EngineText(args.Table), reporter.Hooks());
  reporter.Done();
  std::printf("%s: %s\n", args.Table.c_str(), done);
  return kExitSuccess;
}

// The position of each field of `names` (comma-separated) in the table.
engine::TIndexDefinition IndexFromOptions(TDatabase& database, const std::string& table, const std::string& name,
                                          const std::vector<std::string>& fields, bool unique, bool case_insensitive,
                                          bool descending) {
  // The cursor serves only to turn field names into field numbers; a name that is not in the table
  // fails inside FieldDefByName before any index is built.
  const auto cursor = database.OpenTable(table, true);
  engine::TIndexDefinition index;
  index.IndexName = EngineText(name);
  index.Unique = unique;
  index.CaseInsensitive = case_insensitive;
  index.Descending = descending;
  // The count is checked before any field is stored, so IndexFieldCount++ never writes more than
  // kMaxIndexFields entries.
  if (fields.empty() || fields.size() > engine::kMaxIndexFields)
    throw TCommandError("give the index's fields with --fields");
  for (const std::string& field : fields) {
    index.IndexFields[index.IndexFieldCount++] =
        static_cast<std::int16_t>(cursor->FieldDefByName(EngineText(field)).FieldNumber);
  }
  return index;
}

}  // namespace

// Each block registers a subcommand whose callback runs during parsing and only stores a runner
// lambda; the engine work starts when that runner is called, and the shared_ptr copies keep the
// option values alive until then.
void AddMaintenanceCommands(CLI::App& app, TCommandRunner& runner) {
  {
    auto args = std::make_shared<TMaintenanceArgs>();
    auto keep = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand(
        "repair",
        "Rebuild a table from its records: indexes, BLOB chains, free chains and counters; damaged records move "
        "into the table <TABLE>_lost");
    AddTableArguments(*command, *args);
    command->add_flag("--keep-damaged", *keep, "Keep records whose hash fails in the table (hash recomputed)");
    // [=] copies the shared_ptrs, so the inner lambda still sees the values CLI11 parsed into
    // them.
    command->callback([=, &runner] { runner = [=] { return Repair(*args, *keep); }; });
  }
  {
    auto args = std::make_shared<TMaintenanceArgs>();
    CLI::App* command = app.add_subcommand(
        "optimize", "Rewrite a table in primary-key order without deleted slots, BLOBs compacted, indexes full");
    AddTableArguments(*command, *args);
    command->callback([=, &runner] {
      runner = [=] {
        return Run(*args, "optimized", [](TDatabase& db, const std::string& table, const engine::TMaintenanceHooks& h) {
          engine::OptimizeTable(db.Directory(), table, h);
        });
      };
    });
  }
  {
    auto args = std::make_shared<TMaintenanceArgs>();
    auto schema = std::make_shared<std::string>();
    auto renames = std::make_shared<std::vector<std::string>>();
    auto set_null = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand(
        "alter", "Give a table a new definition (the JSON schema `schema` prints); fields keep their values by name");
    AddTableArguments(*command, *args);
    command->add_option("--schema", *schema, "The new schema file (JSON; - for standard input)")->required();
    command->add_option("--rename", *renames, "A field renamed, as OLD=NEW (may be repeated)");
    command->add_flag("--null-on-failure", *set_null,
                      "Set values that do not convert to null (and report them) instead of failing");
    command->callback([=, &runner] {
      runner = [=] {
        // The schema file is read before the database is opened, so a missing or malformed file
        // fails before any table is touched.
        const nlohmann::json json = ReadSchemaFile(*schema);
        return Run(*args, "altered", [&](TDatabase& db, const std::string& table, const engine::TMaintenanceHooks& h) {
          // The layout is built inside the operation because it needs the opened engine's locales.
          engine::TTableLayout layout = SchemaFromJson(json, db.Engine().Locales());
          engine::TAlterOptions options;
          // Without --null-on-failure, a value that does not convert to its new type makes the
          // whole alter fail.
          options.OnFailure = *set_null ? engine::TConversionFailure::kSetNull : engine::TConversionFailure::kFail;
          for (const std::string& rename : *renames) {
            // The text is split at the first '=': "a=b=c" renames a to "b=c".
            const std::size_t equals = rename.find('=');
            if (equals == std::string::npos) throw TCommandError("--rename takes OLD=NEW, not " + rename);
            options.Renames.emplace_back(EngineText(rename.substr(0, equals)), EngineText(rename.substr(equals + 1)));
          }
          engine::AlterTable(db.Directory(), table, std::move(layout), options, h);
        });
      };
    });
  }
  {
    auto args = std::make_shared<TMaintenanceArgs>();
    auto name = std::make_shared<std::string>();
    auto fields = std::make_shared<std::vector<std::string>>();
    auto unique = std::make_shared<bool>(false);
    auto nocase = std::make_shared<bool>(false);
    auto descending = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand("add-index", "Add a secondary index to a table");
    AddTableArguments(*command, *args);
    command->add_option("INDEX", *name, "The index's name")->required();
    // With the ',' delimiter, "--fields name,city" gives two entries, in the order the key uses
    // them.
    command->add_option("--fields", *fields, "The indexed fields, in order")->required()->delimiter(',');
    command->add_flag("--unique", *unique, "No two records may share a key");
    command->add_flag("--case-insensitive", *nocase, "Compare texts without regard to case");
    command->add_flag("--descending", *descending, "Order the index from the highest key down");
    command->callback([=, &runner] {
      runner = [=] {
        return Run(
            *args, "index added", [&](TDatabase& db, const std::string& table, const engine::TMaintenanceHooks& h) {
              // IndexFromOptions gets args->Table, the user's text, because it calls OpenTable
              // itself; table, already converted by EngineText, goes to AddIndex.
              engine::AddIndex(db.Directory(), table,
                               IndexFromOptions(db, args->Table, *name, *fields, *unique, *nocase, *descending), h);
            });
      };
    });
  }
  {
    auto args = std::make_shared<TMaintenanceArgs>();
    auto name = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("drop-index", "Drop a secondary index of a table");
    AddTableArguments(*command, *args);
    command->add_option("INDEX", *name, "The index's name")->required();
    command->callback([=, &runner] {
      runner = [=] {
        return Run(*args, "index dropped",
                   [&](TDatabase& db, const std::string& table, const engine::TMaintenanceHooks& h) {
                     // The index name is converted with EngineText, as the table name already is.
                     engine::DeleteIndex(db.Directory(), table, EngineText(*name), h);
                   });
      };
    });
  }
  {
    auto args = std::make_shared<TMaintenanceArgs>();
    CLI::App* command = app.add_subcommand("empty", "Remove every record of a table (its counters stay)");
    AddTableArguments(*command, *args);
    command->callback([=, &runner] {
      runner = [=] {
        return Run(*args, "emptied", [](TDatabase& db, const std::string& table, const engine::TMaintenanceHooks& h) {
          // Removes the records through the engine's EmptyTable; the subcommand's help says the
          // counters stay.
          engine::EmptyTable(db.Directory(), table, h);
        });
      };
    });
  }
  {
    auto args = std::make_shared<TMaintenanceArgs>();
    auto new_name = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("copy", "Copy a table with its records into a new table");
    AddTableArguments(*command, *args);
    command->add_option("NEW_TABLE", *new_name, "The new table's name")->required();
    command->callback([=, &runner] {
      runner = [=] {
        return Run(*args, "copied", [&](TDatabase& db, const std::string& table, const engine::TMaintenanceHooks& h) {
          // The new table's name goes through EngineText like the source table's.
          engine::CopyTable(db.Directory(), table, EngineText(*new_name), h);
        });
      };
    });
  }
}

}  // namespace orn::tools::kaldor
