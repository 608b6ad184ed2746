// A new version of a table, written beside it and swapped in. The source
// table is open exclusively (no other user, here or in another process,
// has it meanwhile) through a maintenance cursor that never writes it; the
// new table is created under a scratch name in the same folder and filled
// by the caller; Commit moves its files to the maintenance names and swaps
// them in, the old files waiting under the backup extensions until the
// swap is complete. Until Commit the table is untouched; a rewrite that
// ends without Commit deletes what it wrote. A process killed at any point
// leaves the table as it was or as rewritten (its next opener finishes a
// swap that had started).
//
// Used on the directory's session thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/maintenance/table_layout.h"

namespace orn::engine {

class TDataDirectory;

// How the source table is opened.
struct TRewriteOptions {
  // The table may keep other readers (a copy); otherwise it is opened
  // exclusively.
  bool Shared = false;
  // Another table receives the new version (a copy); empty: the source.
  std::string TargetName;
};

class TTableRewrite {
 public:
  // Opens table `table_name` of `directory` as the source: read-only,
  // without verifying its headers, exclusively unless options.Shared.
  // Raises the open's engine error (KALDOR_OSEACCES for a read-only folder
  // or read-only files when the source is to be replaced).
  TTableRewrite(TDataDirectory& directory, std::string_view table_name, const TRewriteOptions& options = {});
  // Without Commit: closes both tables and deletes the new one's files.
  ~TTableRewrite();

  TTableRewrite(const TTableRewrite&) = delete;
  TTableRewrite& operator=(const TTableRewrite&) = delete;

  TDataCursor& Source() { return *source_; }

  // Creates the new table from `layout` (checked as CreateTable checks a
  // new table: its errors pass on) and opens Target on it.
  void Create(TTableLayout layout);
  TDataCursor& Target() { return *target_; }

  // Inserts `record`, a record buffer of the target, keeping its RecordID
  // and AUTOINC values; frees the internal BLOB values of the target, also
  // when the insert raises.
  void Insert(std::span<std::uint8_t> record);

  // BLOB fields are named by their number in the table's own definitions.

  // Opens the source's BLOB field `from` of `source_record` and answers its
  // bytes (raising the engine error of a chain that cannot be read).
  std::vector<std::uint8_t> ReadBlob(std::int32_t from, std::span<std::uint8_t> source_record);

  // Stores `bytes` as the value of the target's BLOB field `to` of
  // `target_record`, to be written with the record's insert.
  void WriteBlob(std::int32_t to, std::span<std::uint8_t> target_record, std::span<const std::uint8_t> bytes);

  // Finishes the new table (its last RecordID and AUTOINC counter at least
  // the source's and those of every record inserted), puts its files on the
  // disk, closes both tables and swaps the new files in under the table's
  // write lock. After a failure before the swap the table is as it was;
  // one during the swap is finished by the table's next opener.
  void Commit();

 private:
  // The files of table `name` of the directory.
  std::vector<std::string> FilesOf(std::string_view name) const;
  void DeleteScratch();

  TDataDirectory& directory_;
  const TRewriteOptions options_;
  std::unique_ptr<TDataCursor> source_;
  std::unique_ptr<TDataCursor> target_;
  std::string target_name_;
  std::string scratch_name_;
  std::int32_t max_record_id_ = 0;
  std::int32_t max_auto_inc_ = 0;
  bool committed_ = false;
};

}  // namespace orn::engine
