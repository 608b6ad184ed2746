/*
 * Turns an open table into the TTableLayout that CreateTable takes, copying the data file's header
 * values, its fields and the defined index slots, and finds secondary indexes by name in such a
 * layout.
 */
#include "engine/maintenance/table_layout.h"

#include "engine/base/names.h"
#include "engine/database/data_session.h"
#include "engine/database/data_table.h"
#include "engine/storage/text_index_params.h"

namespace orn::engine {

TTableLayout ReadTableLayout(TDataCursor& cursor) {
  TDataTable& table = cursor.Table();
  const TDataFile& data = table.DataFile();
  TTableLayout layout;
  TTableCreateOptions& options = layout.Options;
  options.LocaleID = data.LocaleID();
  options.UserMajorVersion = data.UserMajorVersion();
  options.UserMinorVersion = data.UserMinorVersion();
  options.LastAutoIncValue = data.LastAutoIncValue();
  options.BlobBlockSize = data.BlobBlockSize();
  options.IndexPageSize = data.IndexPageSize();
  options.Description = data.Description();
  options.Encrypted = data.Encrypted();
  if (options.Encrypted) {
    // The password comes from the open table, and only for an encrypted one; otherwise Password
    // keeps its default.
    if (const TDataPassword* password = table.Password()) options.Password = password->Password();
  }
  for (TFieldDefinition field : data.FieldDefs()) {
    field.FieldNumber = 0;
    layout.Fields.push_back(std::move(field));
  }
  const TIndexDefinition& primary = cursor.IndexDef(kPrimaryIndexSlot);
  // A default primary index leaves slot 0 value-initialised, the form that stands for the default.
  if (!IsDefaultPrimary(primary)) layout.Indexes[kPrimaryIndexSlot] = primary;
  layout.SecondaryIndexCount = cursor.SecondaryIndexCount();
  for (int slot = 1; slot <= layout.SecondaryIndexCount; ++slot) layout.Indexes[slot] = cursor.IndexDef(slot);
  const TIndexDefinition& text = cursor.IndexDef(kTextIndexSlot);
  if (text.IndexFieldCount > 0) {
    layout.Indexes[kTextIndexSlot] = text;
    // The stop words and character sets come from the index file's parameter chain; an exception
    // from that read leaves ReadTableLayout.
    TTextIndexParams params = ReadTextIndexParams(table.IndexFile());
    options.TextIndexStopWords = std::move(params.StopWords);
    options.TextIndexSpaceChars = params.SpaceChars;
    options.TextIndexIncludeChars = params.IncludeChars;
  }
  return layout;
}

int FindSecondaryIndex(const TTableLayout& layout, std::string_view name) {
  for (int slot = 1; slot <= layout.SecondaryIndexCount; ++slot) {
    // Slot 0 is the primary index, so 0 is free to mean not found.
    if (SameText(Trim(layout.Indexes[slot].IndexName), Trim(name))) return slot;
  }
  return 0;
}

}  // namespace orn::engine
