// Holds an open table's read lock (in the lock file) for a scope: no writer
// changes the table meanwhile. Nothing for a table that takes no lock-file
// locks (exclusive or read-only files). Used on the table's session thread.
#pragma once

#include "engine/database/data_table.h"

namespace orn::engine {

class TTableReadLock {
 public:
  // Takes the read lock, raising the engine's lock error when it cannot.
  explicit TTableReadLock(TDataTable& table) : table_(table) { table_.ReadLock(); }
  ~TTableReadLock() { table_.ReadUnlock(); }
  TTableReadLock(const TTableReadLock&) = delete;
  TTableReadLock& operator=(const TTableReadLock&) = delete;

 private:
  TDataTable& table_;
};

}  // namespace orn::engine
