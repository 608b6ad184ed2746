// Shared by the table-file tests: a stand-in for the open table a data, index
// or BLOB file belongs to. `Owner` is the file's owner interface; the
// stand-in answers the buffered-file questions (no transaction, no other
// users, no forced flushing) and counts what the file tells it.
#pragma once

#include <string>

#include "engine/storage/table_file_owner.h"

namespace orn::engine::test_table {

template <class Owner>
class TFakeTableBase : public Owner {
 public:
  explicit TFakeTableBase(std::string table_name) : table_name_(std::move(table_name)) {}

  std::string GetTableName() const override { return table_name_; }
  std::string GetDatabaseName() const override { return "Shop"; }
  bool InTransaction() const override { return false; }
  bool HasWritten() const override { return written; }
  void MarkWritten() override { written = true; }
  bool CheckForChanges() override { return false; }
  bool StrictChangeDetection() const override { return false; }
  bool ForceBufferFlush() const override { return false; }
  void MarkChanged() override { ++changes; }

  bool written = false;
  int changes = 0;

 private:
  std::string table_name_;
};

}  // namespace orn::engine::test_table
