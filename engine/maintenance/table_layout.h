// A table's whole definition as CreateTable takes it: the table arguments,
// the fields in order, and the index slots (0 the primary index, all zero
// for the default one; 1..SecondaryIndexCount the secondary indexes; 31 the
// text index). Maintenance reads it from an open table and writes a new
// table from it; the tool reads and writes it as JSON.
//
// Plain values; any thread. ReadTableLayout runs on the cursor's thread.
#pragma once

#include <array>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/table_creation.h"
#include "engine/storage/field_definition.h"
#include "engine/storage/index_definition.h"

namespace orn::engine {

struct TTableLayout {
  TTableCreateOptions Options;
  std::vector<TFieldDefinition> Fields;
  std::array<TIndexDefinition, kIndexSlotCount> Indexes{};
  int SecondaryIndexCount = 0;
};

// The definition of the table `cursor` has open, ready for CreateTable: the
// password is the one the table was opened with, the text index's stop
// words and character sets are read from its index file, and the AUTOINC
// counter is the table's.
TTableLayout ReadTableLayout(TDataCursor& cursor);

// The slot of the secondary index named `name` (compared without regard to
// case) in `layout`; 0 when there is none.
int FindSecondaryIndex(const TTableLayout& layout, std::string_view name);

}  // namespace orn::engine
