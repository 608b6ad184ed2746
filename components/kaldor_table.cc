/*
 * Implements the table dataset. The setters store the table name, the open flags and the index
 * choice, and refuse changes that need a closed dataset. CreateHandle opens the engine cursor on
 * the table and switches it to the chosen index. Field and index definitions come from the open
 * cursor or, while the table is closed, from a short-lived cursor that WithTemporaryCursor opens
 * while holding the database. ReadIndexDefs fills the dataset's plain index list and the extended
 * one together, and ChosenIndex relies on it to turn IndexFieldNames into an index name.
 */
#include "components/kaldor_table.h"

#include <utility>

#include "components/component_messages.h"
#include "components/database_names.h"
#include "components/engine_text.h"
#include "components/kaldor_database.h"
#include "engine/cursor/cursor.h"
#include "platform/codepage.h"

namespace orn::components {
namespace {

using framework::TIndexOption;

// The name of field `number` of `cursor`, the system fields included.
const std::string& IndexFieldName(const engine::TDataCursor& cursor, std::int32_t number) {
  if (number == engine::kRecordIDFieldNumber) return engine::RecordIDFieldDefinition().FieldName;
  if (number == engine::kRecordHashFieldNumber) return engine::RecordHashFieldDefinition().FieldName;
  return cursor.FieldDef(number).FieldName;
}

// Lower and upper map to their case; every other engine code, an unknown one included, maps to
// fcNoChange.
TFieldCharCase CharCaseOf(std::uint8_t char_case) {
  switch (char_case) {
    case engine::kCharCaseLower: return TFieldCharCase::fcLowerCase;
    case engine::kCharCaseUpper: return TFieldCharCase::fcUpperCase;
    default: return TFieldCharCase::fcNoChange;
  }
}

}  // namespace

TKALDORTable::TKALDORTable(framework::TComponent* owner) : TKALDORDBDataSet(owner) {}

TKALDORTable::~TKALDORTable() {
  Destroying();
  Close();
}

std::u16string TKALDORTable::EngineVersion() const { return EngineVersionText(); }

void TKALDORTable::SetTableName(std::u16string_view value) {
  // While a stored form is read, the raw value is kept without slash conversion, path split or
  // closed-dataset check.
  if (Reading()) {
    table_name_ = value;
    return;
  }
  // The comparison comes after conversion, so a name equal to the stored one once "/" becomes "\"
  // changes nothing and needs no closed dataset.
  std::u16string name = ConvertSlashes(value);
  if (name == table_name_) return;
  CheckInactive();
  if (IsPathName(name)) {
    // The split falls just after the last "\" or ":". For "C:\data\cust" that is position 8, so
    // DatabaseName becomes "C:\data\" and the table name becomes "cust".
    const std::size_t split = name.find_last_of(u"\\:") + 1;
    SetDatabaseName(std::u16string_view(name).substr(0, split));
    name.erase(0, split);
  }
  table_name_ = std::move(name);
  // Marking both plain lists out of date makes their next Update read the new table's definitions.
  TDataSet::FieldDefs().SetUpdated(false);
  TDataSet::IndexDefs().SetUpdated(false);
}

void TKALDORTable::SetExclusive(bool value) {
  if (value == exclusive_) return;
  CheckInactive();
  exclusive_ = value;
}

void TKALDORTable::SetReadOnly(bool value) {
  if (value == read_only_) return;
  CheckInactive();
  read_only_ = value;
}

void TKALDORTable::SetIndexName(std::u16string_view value) {
  // The same name still goes through while IndexFieldNames is set, because setting it must clear
  // the field names.
  if (value == index_name_ && index_field_names_.empty()) return;
  ChangeIndex(std::u16string(value), u"");
}

void TKALDORTable::SetIndexFieldNames(std::u16string_view value) {
  if (value == index_field_names_ && index_name_.empty()) return;
  ChangeIndex(u"", std::u16string(value));
}

// Both old values are kept so a failed switch can restore them. While reading a form, or while
// closed, only the new choice is stored, and CreateHandle applies it when the cursor opens.
void TKALDORTable::ChangeIndex(std::u16string index_name, std::u16string index_field_names) {
  std::u16string old_name = std::exchange(index_name_, std::move(index_name));
  std::u16string old_fields = std::exchange(index_field_names_, std::move(index_field_names));
  if (Reading() || !Active()) return;
  try {
    CheckBrowseMode();
    // Stand on the current record while its bookmark still fits the cursor.
    UpdateCursorPos();
    // ChosenIndex raises when no index has the fields, and SetIndex raises for an unknown name;
    // either one lands in the catch.
    Handle()->SetIndex(EngineText(ChosenIndex(*Handle())));
  } catch (...) {
    index_name_ = std::move(old_name);
    index_field_names_ = std::move(old_fields);
    throw;
  }
  // Runs only after a successful switch, so the rows are shown again in the new order.
  Resync(false);
}

bool TKALDORTable::CanModify() const { return TKALDORDBDataSet::CanModify() && !read_only_; }

std::unique_ptr<engine::TDataCursor> TKALDORTable::CreateHandle() {
  // An empty name raises before anything else. The plain index list is marked out of date so it is
  // read again for the new cursor.
  if (table_name_.empty()) RaiseComponentError(TComponentMessage::kMissingTableName);
  TDataSet::IndexDefs().SetUpdated(false);
  // With no database or no database handle, no cursor is made and nullptr is returned.
  if (Database() == nullptr || Database()->Handle() == nullptr) return nullptr;
  auto cursor = std::make_unique<engine::TDataCursor>(*Database()->Handle());
  cursor->SetTableName(EngineText(table_name_));
  cursor->Exclusive = exclusive_;
  cursor->ReadOnly = read_only_;
  cursor->Open();
  // Read back after Open because the cursor can open read-only on its own, so ReadOnly tells how
  // the table actually opened.
  read_only_ = cursor->ReadOnly;
  const std::u16string index = ChosenIndex(*cursor);
  // An empty choice leaves the cursor on its primary index.
  if (!index.empty()) cursor->SetIndex(EngineText(index));
  return cursor;
}

std::u16string TKALDORTable::ChosenIndex(const engine::TDataCursor& cursor) {
  // With no field names, the choice is just IndexName and the cursor is not touched.
  if (index_field_names_.empty()) return index_name_;
  // Refills both index lists from the cursor so the lookup sees the table's current indexes.
  ReadIndexDefs(cursor);
  const framework::TIndexDef* index = TDataSet::IndexDefs().GetIndexForFields(index_field_names_, false);
  if (index == nullptr) RaiseComponentError(TComponentMessage::kNoIndexForFields, {index_field_names_});
  return index->Name();
}

template <class Read>
void TKALDORTable::WithTemporaryCursor(Read read) {
  // The dbfFieldList use holds the database for the cursor's lifetime; it is released on both the
  // normal and the exceptional path.
  SetDatabaseUse(TDatabaseUse::dbfFieldList, true);
  try {
    if (table_name_.empty()) RaiseComponentError(TComponentMessage::kMissingTableName);
    engine::TDataCursor cursor(*Database()->Handle());
    cursor.SetTableName(EngineText(table_name_));
    // Exclusive is not passed, so this cursor never asks for exclusive access.
    cursor.ReadOnly = read_only_;
    cursor.Open();
    read(cursor);
    cursor.Close();
  } catch (...) {
    SetDatabaseUse(TDatabaseUse::dbfFieldList, false);
    throw;
  }
  SetDatabaseUse(TDatabaseUse::dbfFieldList, false);
}

void TKALDORTable::InitFieldDefs() {
  // The extended list is cleared first because FieldDefRead refills it one entry at a time rather
  // than replacing it.
  field_defs_.Clear();
  if (Handle() != nullptr) {
    TKALDORDBDataSet::InitFieldDefs();
  } else {
    WithTemporaryCursor([this](const engine::TDataCursor& cursor) { ReadFieldDefs(cursor); });
  }
  // Marked up to date only after either path returns, so an exception leaves it out of date.
  field_defs_.SetUpdated(true);
}

void TKALDORTable::FieldDefRead(const engine::TFieldDefinition& field, const framework::TFieldDef& def) {
  // The plain definition's FieldNo keeps the table's numbering; a 0 would number the entry by its
  // position instead.
  TKALDORFieldDef& extended = field_defs_.Add(def.Name(), def.FieldNo());
  // The type must be set before the size, because SetSize checks the size against the current
  // type; with ftUnknown still set, the check would pass any size.
  extended.SetDataType(def.DataType());
  extended.SetSize(def.Size());
  // Only faRequired is carried over; no other attribute is set.
  if (def.Required()) extended.SetAttributes({TFieldAttribute::faRequired});
  // The engine's texts are ANSI and are converted to UTF-16.
  extended.SetDefaultValue(platform::AnsiToUtf16(field.DefaultValue));
  extended.SetMinValue(platform::AnsiToUtf16(field.MinValue));
  extended.SetMaxValue(platform::AnsiToUtf16(field.MaxValue));
  extended.SetDescription(platform::AnsiToUtf16(field.Description));
  extended.SetCharCase(CharCaseOf(field.CharCase));
  extended.SetCompression(field.Compression);
}

void TKALDORTable::UpdateIndexDefs() {
  if (Handle() != nullptr) {
    ReadIndexDefs(*Handle());
  } else {
    WithTemporaryCursor([this](const engine::TDataCursor& cursor) { ReadIndexDefs(cursor); });
  }
}

void TKALDORTable::ReadIndexDefs(const engine::TDataCursor& cursor) {
  framework::TIndexDefs& plain = TDataSet::IndexDefs();
  // Both lists are cleared first, so a failure part way through leaves them partly filled and not
  // marked up to date.
  plain.Clear();
  index_defs_.Clear();
  for (int slot = engine::kPrimaryIndexSlot; slot <= cursor.SecondaryIndexCount(); ++slot) {
    const engine::TIndexDefinition& index = cursor.IndexDef(slot);
    std::string fields;
    std::string desc_fields;
    for (int i = 0; i < index.IndexFieldCount; ++i) {
      // IndexFieldName resolves the RecordID and RecordHash system fields as well as ordinary
      // ones.
      const std::string& name = IndexFieldName(cursor, index.IndexFields[i]);
      if (i > 0) fields += ';';
      fields += name;
      // For example, an index over Name ascending and Date descending gives fields "Name;Date" and
      // desc_fields "Date".
      if (index.FieldDescending[i] == 0) continue;
      if (!desc_fields.empty()) desc_fields += ';';
      desc_fields += name;
    }
    framework::TIndexOptions options;
    // Only the primary slot gets ixPrimary.
    if (slot == engine::kPrimaryIndexSlot) options.Include(TIndexOption::ixPrimary);
    if (index.Unique) options.Include(TIndexOption::ixUnique);
    if (index.Descending) options.Include(TIndexOption::ixDescending);
    if (index.CaseInsensitive) options.Include(TIndexOption::ixCaseInsensitive);
    TKALDORIndexDef def(platform::AnsiToUtf16(index.IndexName), platform::AnsiToUtf16(fields), options,
                        platform::AnsiToUtf16(desc_fields), static_cast<engine::TIndexCompression>(index.Compression));
    // The plain list gets the name, fields, options and descending fields; only the extended entry
    // also keeps the key compression.
    plain.Add(def.Name(), def.Fields(), def.Options(), def.DescFields());
    index_defs_.Add(std::move(def));
  }
  plain.SetUpdated(true);
  index_defs_.SetUpdated(true);
}

}  // namespace orn::components
