#include "engine/database/table_swap.h"

#include "engine/base/engine_settings.h"
#include "engine/base/names.h"
#include "engine/files/engine_context.h"
#include "engine/files/file_table.h"
#include "engine/files/table_journal.h"

namespace orn::engine {

namespace {

class TSwap {
 public:
  TSwap(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets, TSwapKind kind)
      : engine_(engine), in_memory_(in_memory), files_(engine.Files(in_memory)), targets_(targets) {
    const TEngineSettings& s = engine.Settings();
    if (kind == TSwapKind::kRestore) {
      marker_ = targets.front() + ".rst";
      for (const std::string& target : targets) {
        fresh_.push_back(NewFileName(target));
        aside_.push_back(target + ".old");
      }
    } else {
      marker_ = targets.front() + ".mnt";
      fresh_ = MaintenanceNewFileNames(s, targets.front());
      aside_ = TableFileNamesWith(s, targets.front(), s.TableDataBackupExtension, s.TableIndexBackupExtension,
                                  s.TableBlobBackupExtension);
      fresh_.resize(targets.size());
      aside_.resize(targets.size());
    }
  }

  bool Interrupted() { return files_.FileExists(marker_); }

  // Creates the marker and puts it on the disk with the new files' names
  // before any file moves.
  void Mark() {
    const std::string& marker = marker_;
    TBaseFile* base = nullptr;
    const std::int32_t handle = files_.CreateFile(marker, {}, &base);
    Check(handle, marker);
    Check(files_.CloseFile(base, handle), marker);
    if (const std::int32_t result = files_.FlushDirectory(marker); result < 0) {
      files_.DeleteFile(marker);  // no file has moved yet
      Check(result, marker);
    }
  }

  // Moves every new file in, the old one aside first, then removes the old
  // files and the marker. A folder that cannot be put on the disk is
  // reported once the files are in place: the tables are replaced, but
  // maybe not on the disk.
  void MoveAll() {
    for (std::size_t i = 0; i < targets_.size(); ++i) MoveIn(i);
    // A write the old files' journal holds unfinished is not the new ones'.
    if (!in_memory_) TTableJournal::Discard(engine_, JournalFileName(targets_.front()));
    const std::int32_t moved = files_.FlushDirectory(targets_.front());
    // The old files go before the marker: a finish that the marker still
    // calls for has nothing left to move, and none stays behind.
    for (const std::string& old : aside_) {
      if (files_.FileExists(old)) files_.DeleteFile(old);
    }
    Check(files_.DeleteFile(marker_), marker_);
    const std::int32_t done = files_.FlushDirectory(targets_.front());
    Check(moved < 0 ? moved : done, targets_.front());
  }

 private:
  // Every step can be repeated after a kill: a new file still beside its
  // target means the old one is still in place or already aside.
  void MoveIn(std::size_t i) {
    const std::string& target = targets_[i];
    const std::string& fresh = fresh_[i];
    if (!files_.FileExists(fresh)) return;  // in place already, or none
    const std::string& old = aside_[i];
    if (files_.FileExists(target)) {
      if (files_.FileExists(old)) Check(files_.DeleteFile(old), old);
      Check(files_.RenameFile(target, old), target);
    }
    Check(files_.RenameFile(fresh, target), target);
  }

  // Raises the error of a failed file-table call (a negated code).
  void Check(std::int32_t result, const std::string& name) {
    if (result < 0) engine_.RaiseError(static_cast<std::uint16_t>(-result), {.TableName = name});
  }

  TEngineContext& engine_;
  const bool in_memory_;
  TFileTable& files_;
  const std::vector<std::string>& targets_;
  std::string marker_;
  std::vector<std::string> fresh_;  // the new file of each target
  std::vector<std::string> aside_;  // where each old file waits
};

}  // namespace

std::vector<std::string> TableFileNames(const TEngineSettings& settings, const std::string& data_file) {
  std::vector<std::string> names = TableFileNamesWith(settings, data_file, settings.TableDataExtension,
                                                      settings.TableIndexExtension, settings.TableBlobExtension);
  names.front() = data_file;
  return names;
}

std::vector<std::string> TableFileNamesWith(const TEngineSettings& settings, const std::string& data_file,
                                            const std::string& data_extension, const std::string& index_extension,
                                            const std::string& blob_extension) {
  const std::string& extension = settings.TableDataExtension;
  std::string base = data_file;
  if (base.size() >= extension.size() &&
      SameText(std::string_view(base).substr(base.size() - extension.size()), extension)) {
    base.resize(base.size() - extension.size());
  }
  return {base + data_extension, base + index_extension, base + blob_extension};
}

std::vector<std::string> MaintenanceNewFileNames(const TEngineSettings& settings, const std::string& data_file) {
  return TableFileNamesWith(settings, data_file, settings.TableDataUpgradeExtension,
                            settings.TableIndexUpgradeExtension, settings.TableBlobUpgradeExtension);
}

std::string NewFileName(const std::string& target) { return target + ".new"; }

void SwapInNewFiles(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets, TSwapKind kind) {
  TSwap swap(engine, in_memory, targets, kind);
  swap.Mark();
  swap.MoveAll();
}

bool SwapInterrupted(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets) {
  for (const TSwapKind kind : {TSwapKind::kRestore, TSwapKind::kMaintenance}) {
    if (TSwap(engine, in_memory, targets, kind).Interrupted()) return true;
  }
  return false;
}

void FinishInterruptedSwap(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets) {
  for (const TSwapKind kind : {TSwapKind::kRestore, TSwapKind::kMaintenance}) {
    TSwap swap(engine, in_memory, targets, kind);
    if (swap.Interrupted()) swap.MoveAll();
  }
}

}  // namespace orn::engine
