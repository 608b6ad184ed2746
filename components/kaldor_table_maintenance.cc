// TKALDORTable's table maintenance: the engine's operations on the table,
// their hooks turned into the component's events.
#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "components/component_messages.h"
#include "components/engine_text.h"
#include "components/field_mapping.h"
#include "components/kaldor_database.h"
#include "components/kaldor_table.h"
#include "engine/base/names.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_table.h"
#include "engine/exchange/table_export.h"
#include "engine/exchange/table_import.h"
#include "engine/exchange/text_file.h"
#include "engine/maintenance/table_check.h"
#include "engine/maintenance/table_layout.h"
#include "platform/codepage.h"

namespace orn::components {

namespace {

using framework::TIndexOption;

// Maps back to the engine's case codes, the reverse of CharCaseOf in the table; fcNoChange gives
// kCharCaseNoChange.
std::uint8_t EngineCharCase(TFieldCharCase char_case) {
  switch (char_case) {
    case TFieldCharCase::fcLowerCase: return engine::kCharCaseLower;
    case TFieldCharCase::fcUpperCase: return engine::kCharCaseUpper;
    default: return engine::kCharCaseNoChange;
  }
}

// The names of a ";"-separated list, trimmed.
std::vector<std::string> SplitNames(std::u16string_view list) {
  std::vector<std::string> names;
  const std::string text = EngineText(list);
  std::size_t start = 0;
  // The loop runs until start passes the text's end, so the piece after the last ";" is taken. For
  // example, " Name ; Date;" yields "Name" and "Date", and the empty last piece is dropped.
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(';', start), text.size());
    const std::string_view name = engine::Trim(std::string_view(text).substr(start, end - start));
    if (!name.empty()) names.emplace_back(name);
    start = end + 1;
  }
  return names;
}

// The position (from 1) of the field `name` in `fields`; 0 for none.
std::int16_t PositionOf(const std::vector<engine::TFieldDefinition>& fields, std::string_view name) {
  // Names are compared with the engine's CompareNames and the first match wins. Positions count
  // from 1, which leaves 0 free to mean "not found".
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (engine::CompareNames(fields[i].FieldName, name) == 0) return static_cast<std::int16_t>(i + 1);
  }
  return 0;
}

// The engine definition of an index over `fields` of the table; fields that
// are not the table's raise the engine's KALDOR_INVALIDIDXDESC through the
// table creation checks (position 0).
engine::TIndexDefinition IndexOf(const std::vector<engine::TFieldDefinition>& table_fields, std::u16string_view name,
                                 std::u16string_view fields, framework::TIndexOptions options,
                                 std::u16string_view desc_fields) {
  engine::TIndexDefinition index;
  index.IndexName = EngineText(name);
  // A primary index is always made unique.
  index.Unique = options.Contains(TIndexOption::ixUnique) || options.Contains(TIndexOption::ixPrimary);
  index.CaseInsensitive = options.Contains(TIndexOption::ixCaseInsensitive);
  index.Descending = options.Contains(TIndexOption::ixDescending);
  const std::vector<std::string> descending = SplitNames(desc_fields);
  for (const std::string& field : SplitNames(fields)) {
    // Fields past kMaxIndexFields are left out.
    if (index.IndexFieldCount == engine::kMaxIndexFields) break;
    const int at = index.IndexFieldCount++;
    index.IndexFields[at] = PositionOf(table_fields, field);
    // A field is marked descending when desc_fields names it, compared as engine names.
    for (const std::string& desc : descending) {
      if (engine::CompareNames(desc, field) == 0) index.FieldDescending[at] = 1;
    }
  }
  return index;
}

// A read-only cursor open on `table` of `directory`.
std::unique_ptr<engine::TDataCursor> ReadOnlyCursor(engine::TDataDirectory& directory, const std::string& table) {
  auto cursor = std::make_unique<engine::TDataCursor>(directory);
  cursor->SetTableName(table);
  cursor->ReadOnly = true;
  cursor->Open();
  return cursor;
}

}  // namespace

template <class Operation>
void TKALDORTable::Maintain(bool may_be_open, Operation operation) {
  // The closed-dataset check is made only for operations that need it; the table-name check comes
  // before the database is held.
  if (!may_be_open) CheckInactive();
  if (table_name_.empty()) RaiseComponentError(TComponentMessage::kMissingTableName);
  // Holds the database for the operation; it is released on both the normal and the exceptional
  // path.
  SetDatabaseUse(TDatabaseUse::dbfFieldList, true);
  try {
    operation(*Database()->Handle(), EngineText(table_name_));
  } catch (...) {
    SetDatabaseUse(TDatabaseUse::dbfFieldList, false);
    throw;
  }
  SetDatabaseUse(TDatabaseUse::dbfFieldList, false);
}

engine::TMaintenanceHooks TKALDORTable::HooksFor(const TTableProgressEvent& progress) {
  engine::TMaintenanceHooks hooks;
  // Without a handler the hook stays empty. The step text is dropped, because the plain progress
  // event has no step.
  if (progress)
    hooks.Progress = [this, &progress](const std::string&, std::uint16_t percent) { progress(this, percent); };
  return hooks;
}

engine::TMaintenanceHooks TKALDORTable::SteppedHooksFor(const TTableSteppedProgressEvent& progress,
                                                        const TTableLogEvent& log) {
  engine::TMaintenanceHooks hooks;
  if (progress) {
    // Step and log texts are converted from ANSI before the handlers see them.
    hooks.Progress = [this, &progress](const std::string& step, std::uint16_t percent) {
      progress(this, platform::AnsiToUtf16(step), percent);
    };
  }
  if (log) hooks.Log = [this, &log](const std::string& line) { log(this, platform::AnsiToUtf16(line)); };
  return hooks;
}

bool TKALDORTable::VerifyTable() {
  bool sound = false;
  Maintain(true, [&](engine::TDataDirectory& directory, const std::string& table) {
    // The table is sound when the engine's list of problems comes back empty; verifying works with
    // the dataset open.
    sound = engine::VerifyTable(directory, table, SteppedHooksFor(on_verify_progress_, on_verify_log_)).empty();
  });
  return sound;
}

bool TKALDORTable::RepairTable(bool keep_damaged_records) {
  bool sound = false;
  Maintain(false, [&](engine::TDataDirectory& directory, const std::string& table) {
    engine::TMaintenanceHooks hooks = SteppedHooksFor(on_repair_progress_, on_repair_log_);
    // The DataLost hook is set only when a handler exists.
    if (on_data_lost_) {
      hooks.DataLost = [this](std::int32_t id, const std::string& reason) {
        on_data_lost_(this, id, platform::AnsiToUtf16(reason));
      };
    }
    // keep_damaged_records is passed on as KeepDamagedRecords. The result is true only when the
    // repair result lists no problems.
    sound = engine::RepairTable(directory, table, {.KeepDamagedRecords = keep_damaged_records}, hooks).Problems.empty();
  });
  return sound;
}

void TKALDORTable::OptimizeTable() {
  Maintain(false, [&](engine::TDataDirectory& directory, const std::string& table) {
    engine::OptimizeTable(directory, table, HooksFor(on_optimize_progress_));
  });
}

void TKALDORTable::AlterTable(const engine::TAlterOptions& options) {
  Maintain(false, [&](engine::TDataDirectory& directory, const std::string& table) {
    engine::TTableLayout layout;
    std::vector<std::string> old_names;
    {
      // The cursor lives only in this block, so it is gone before the table is altered.
      const std::unique_ptr<engine::TDataCursor> cursor = ReadOnlyCursor(directory, table);
      layout = engine::ReadTableLayout(*cursor);
    }
    // The old field names are kept in their old order so the text index's old positions can be
    // matched by name.
    for (const engine::TFieldDefinition& field : layout.Fields) old_names.push_back(field.FieldName);
    std::vector<engine::TFieldDefinition> fields;
    for (int i = 0; i < field_defs_.Count(); ++i) {
      const TKALDORFieldDef& def = field_defs_.Items(i);
      // A type and size with no engine field give a default-constructed definition, which is then
      // filled like any other.
      engine::TFieldDefinition field = EngineFieldOf(def.DataType(), def.Size()).value_or(engine::TFieldDefinition{});
      field.FieldName = EngineText(def.Name());
      field.Description = EngineText(def.Description());
      field.Required = def.Attributes().Contains(TFieldAttribute::faRequired);
      field.CharCase = EngineCharCase(def.CharCase());
      field.DefaultValue = EngineText(def.DefaultValue());
      field.MinValue = EngineText(def.MinValue());
      field.MaxValue = EngineText(def.MaxValue());
      field.Compression = def.Compression();
      fields.push_back(std::move(field));
    }
    // The text index follows its fields by name; it goes with the last of
    // them.
    engine::TIndexDefinition text = layout.Indexes[engine::kTextIndexSlot];
    // Each text-index field is looked up by its old name among the new fields. For example, with
    // old fields ID, Name, Notes and the text index on 2 and 3, new fields ID and Notes leave only
    // Notes, at position 2, with a count of 1.
    int kept = 0;
    for (int i = 0; i < text.IndexFieldCount; ++i) {
      const std::int16_t at = text.IndexFields[i];
      const std::int16_t moved = at >= 1 && at <= static_cast<int>(old_names.size())
                                     ? PositionOf(fields, old_names[static_cast<std::size_t>(at - 1)])
                                     : 0;
      if (moved != 0) text.IndexFields[kept++] = moved;
    }
    text.IndexFieldCount = static_cast<std::uint8_t>(kept);
    // Every slot is reset, so the indexes come only from IndexDefs and the remapped text index.
    layout.Indexes = {};
    layout.Indexes[engine::kTextIndexSlot] = kept > 0 ? text : engine::TIndexDefinition{};
    layout.SecondaryIndexCount = 0;
    for (int i = 0; i < index_defs_.Count(); ++i) {
      const TKALDORIndexDef& def = index_defs_.Items(i);
      engine::TIndexDefinition index = IndexOf(fields, def.Name(), def.Fields(), def.Options(), def.DescFields());
      index.Compression = static_cast<std::uint8_t>(def.Compression());
      // Non-primary indexes fill the secondary slots 1, 2, ... in IndexDefs order.
      if (!def.Options().Contains(TIndexOption::ixPrimary)) {
        layout.Indexes[++layout.SecondaryIndexCount] = index;
      } else if (index.IndexFieldCount > 0 && index.IndexFields[0] != 0) {
        layout.Indexes[engine::kPrimaryIndexSlot] = index;  // otherwise the default one on RecordID
      }
    }
    layout.Fields = std::move(fields);
    layout.Options.LastAutoIncValue = -1;
    engine::AlterTable(directory, table, std::move(layout), options, HooksFor(on_alter_progress_));
  });
  // Reached only when Maintain returned; all four lists are then read again on next use.
  field_defs_.SetUpdated(false);
  index_defs_.SetUpdated(false);
  TDataSet::FieldDefs().SetUpdated(false);
  TDataSet::IndexDefs().SetUpdated(false);
}

void TKALDORTable::AddIndex(std::u16string_view name, std::u16string_view fields, framework::TIndexOptions options,
                            std::u16string_view desc_fields) {
  Maintain(false, [&](engine::TDataDirectory& directory, const std::string& table) {
    std::vector<engine::TFieldDefinition> table_fields;
    {
      const std::unique_ptr<engine::TDataCursor> cursor = ReadOnlyCursor(directory, table);
      // Field definitions come from the table's data file, not from FieldDefs, so the index refers
      // to the table's current fields.
      const std::span<const engine::TFieldDefinition> defs = cursor->Table().DataFile().FieldDefs();
      table_fields.assign(defs.begin(), defs.end());
    }
    engine::AddIndex(directory, table, IndexOf(table_fields, name, fields, options, desc_fields),
                     HooksFor(on_index_progress_));
  });
  // Only the index lists are marked out of date; the fields are unchanged.
  index_defs_.SetUpdated(false);
  TDataSet::IndexDefs().SetUpdated(false);
}

void TKALDORTable::DeleteIndex(std::u16string_view name) {
  Maintain(false, [&](engine::TDataDirectory& directory, const std::string& table) {
    engine::DeleteIndex(directory, table, EngineText(name), HooksFor(on_index_progress_));
  });
  index_defs_.SetUpdated(false);
  TDataSet::IndexDefs().SetUpdated(false);
}

void TKALDORTable::EmptyTable() {
  Maintain(false, [&](engine::TDataDirectory& directory, const std::string& table) {
    // No hooks are passed, so no progress event is raised.
    engine::EmptyTable(directory, table, {});
  });
}

void TKALDORTable::CopyTable(std::u16string_view new_name) {
  Maintain(true, [&](engine::TDataDirectory& directory, const std::string& table) {
    engine::CopyTable(directory, table, EngineText(new_name), HooksFor(on_copy_progress_));
  });
}

std::int64_t TKALDORTable::ImportTable(std::u16string_view file_name, const engine::TCsvFormat* csv) {
  engine::TImportCount count;
  Maintain(true, [&](engine::TDataDirectory& directory, const std::string& table) {
    // The cursor is writable, unlike the export's, because rows are inserted; the input's Size is
    // passed so progress can be measured.
    engine::TTextFileInput in(directory.Engine(), EngineText(file_name));
    engine::TDataCursor cursor(directory);
    cursor.SetTableName(table);
    cursor.Open();
    engine::ImportRows(cursor, in, {.Csv = csv, .InputSize = in.Size()}, HooksFor(on_import_progress_), count);
  });
  // Refreshes only an open dataset, so it shows the imported rows; this is skipped when the import
  // raised.
  if (Active()) Refresh();
  return count.Rows;
}

std::int64_t TKALDORTable::ExportTable(std::u16string_view file_name, const engine::TCsvFormat* csv) {
  std::int64_t rows = 0;
  Maintain(true, [&](engine::TDataDirectory& directory, const std::string& table) {
    const std::unique_ptr<engine::TDataCursor> cursor = ReadOnlyCursor(directory, table);
    engine::TTextFileOutput out(directory.Engine(), EngineText(file_name));
    // The table's record count is passed as Total for the progress percentages.
    rows = engine::ExportRows(
        *cursor, [&out](std::string_view text) { out.Write(text); }, {.Csv = csv, .Total = cursor->TableRecordCount()},
        HooksFor(on_export_progress_));
    // Called only once every row has been written; an exception skips it.
    out.Finish();
  });
  return rows;
}

}  // namespace orn::components
