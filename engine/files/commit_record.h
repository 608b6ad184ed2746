// The commit record of a transaction over several tables: a side file in the
// database folder, "kaldor-" and a number of 16 hexadecimal digits with the
// extension ".cmt", that lists the rollback journals of the tables one commit
// writes. It is written (with forced flushing, put on the disk together with
// its name) before the commit touches the first table, and deleted once every
// table is written: that deletion is the moment the commit takes effect.
// While the commit writes a table, the table's journal names the record's
// number; whoever finds such a journal unfinished with its writer gone rolls
// the table back while the record exists, and keeps the table as it stands
// once the record is gone, so the tables of one commit come back all as
// before or stay all committed. The last to roll back a table of a record
// deletes the record, and so does whoever opens the folder and finds a
// record no journal holds a write of (its writer died before it touched a
// table); the writer keeps its record open until every table is written,
// which keeps others from deleting it before.
//
// Threads: used by one session's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/files/engine_file.h"

namespace orn::engine {

class TCommitRecord {
 public:
  explicit TCommitRecord(TEngineContext& engine) : engine_(engine), file_(engine) {}

  // Writes a new record into `folder` (with its trailing separator) listing
  // the journal files `journals` (full names in that folder); with `sync` the
  // record and the folder's entry are put on the disk first. Raises KALDOR_WRITEERR
  // when it cannot be written (no record is left then).
  void Write(const std::string& folder, const std::vector<std::string>& journals, bool sync);

  // The record's number (journals carry it); 0 before Write.
  std::uint64_t Number() const { return number_; }

  // Deletes the record: the commit takes effect. A record someone else
  // deleted meanwhile (which only happens once it is closed here, every
  // table written) counts as deleted. Raises the engine error when the
  // record could not be deleted (the commit has not taken effect) and
  // answers false when it was deleted but `sync` asked for the folder to be
  // put on the disk and that failed.
  bool Remove(bool sync);

  // Whether the record `number` of the journal `journal` (a full file name)
  // still exists: its commit has not taken effect.
  static bool Pending(TEngineContext& engine, const std::string& journal, std::uint64_t number);

  // Deletes the record `number` beside the journal `journal` once none of
  // the journals it lists still holds an unfinished write of it. Failures
  // leave it for the next one.
  static void Forget(TEngineContext& engine, const std::string& journal, std::uint64_t number);

  // The same for every record in `folder` (with its trailing separator).
  static void ForgetAll(TEngineContext& engine, const std::string& folder);

 private:
  TEngineContext& engine_;
  TEngineFile file_;  // open from Write to Remove
  std::uint64_t number_ = 0;
};

}  // namespace orn::engine
