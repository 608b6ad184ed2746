// Fuzz harness: a table opened from arbitrary data, index and BLOB file
// bytes (an input holds the three files, see SplitFiles), and every record
// read with its BLOB values in every order.
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

ORN_FUZZ_TARGET(table_open) {
  using namespace orn::fuzz;
  const auto files = SplitFiles({data, size}, 3);
  TFuzzDatabase db;
  WriteWhole(db.Engine(), "Fuzz.dat", true, files[0]);
  WriteWhole(db.Engine(), "Fuzz.idx", true, files[1]);
  WriteWhole(db.Engine(), "Fuzz.blb", true, files[2]);
  EngineErrorsOnly([&] { ReadWholeTable(db.Open(), "Fuzz"); });
  return 0;
}
