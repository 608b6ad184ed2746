// Fuzz harness: a lock file of arbitrary bytes: its change count and table
// list read, then, when the list reads, a database opened on it and a
// table's slot taken and locked. (A lock file whose list does not read makes
// the opening retry for a second and then work without locks: no further
// reader runs, so the harness stops there.)
#include "engine/database/directory_locks.h"
#include "engine/files/engine_file.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_target.h"

ORN_FUZZ_TARGET(lock_file) {
  using namespace orn::fuzz;
  using orn::engine::TDataTableLocks;
  TFuzzDatabase db;
  WriteWhole(db.Engine(), "kaldor.lck", true, {data, size});
  bool list_reads = false;
  {
    orn::engine::TEngineFile file(db.Engine());
    file.InMemory = true;
    file.FileName = "kaldor.lck";
    file.Open();
    EngineErrorsOnly([&] { orn::engine::ReadLockFileChangeCount(db.Engine(), file); });
    EngineErrorsOnly([&] {
      orn::engine::ReadLockFileTables(db.Engine(), file);
      list_reads = true;
    });
  }
  if (!list_reads) return 0;
  orn::engine::TDataDirectory& directory = db.Open();
  EngineErrorsOnly([&] {
    TDataTableLocks& locks = directory.Locks()->GetTableLocks("Fuzz");
    locks.ReadLock();
    locks.ReadUnlock();
    locks.WriteLock(true);
    locks.WriteUnlock(true);
  });
  return 0;
}
