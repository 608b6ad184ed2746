// Fuzz harness: a table stream of arbitrary bytes loaded into the sample
// table, which is then read back. The first byte's low bit chooses the
// mode: records, or records with headers.
#include "engine/backup/table_stream.h"
#include "engine/cursor/cursor.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

ORN_FUZZ_TARGET(table_stream) {
  using namespace orn::fuzz;
  if (size == 0) return 0;
  const auto mode = (data[0] & 1) ? orn::engine::TStreamMode::kRecordsWithHeaders : orn::engine::TStreamMode::kRecords;
  TFuzzDatabase db;
  orn::engine::TDataDirectory& directory = db.Open();
  CreateSampleTable(directory, "Fuzz", false);
  EngineErrorsOnly([&] {
    orn::engine::TDataCursor cursor(directory);
    cursor.SetTableName("Fuzz");
    cursor.Open();
    orn::engine::LoadFromStream(cursor, {data + 1, size - 1}, mode);
  });
  EngineErrorsOnly([&] { ReadWholeTable(directory, "Fuzz"); });
  return 0;
}
