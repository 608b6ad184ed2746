#include "engine/database/table_swap.h"

#include <string_view>

#include "engine/base/engine_settings.h"
#include "engine/base/error_codes.h"
#include "engine/base/names.h"
#include "engine/files/base_file.h"
#include "engine/files/engine_context.h"
#include "engine/files/file_table.h"
#include "engine/files/table_journal.h"

namespace orn::engine {

namespace {

// The content of a maintenance swap's marker; a restore's is empty.
constexpr std::string_view kMaintenanceMark = "maintenance";

class TSwap {
 public:
  TSwap(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets, TSwapKind kind)
      : engine_(engine),
        in_memory_(in_memory),
        files_(engine.Files(in_memory)),
        targets_(targets),
        kind_(kind),
        marker_(MarkerName(targets)) {
    const TEngineSettings& s = engine.Settings();
    if (kind == TSwapKind::kRestore) {
      for (const std::string& target : targets) {
        fresh_.push_back(NewFileName(target));
        aside_.push_back(target + ".old");
      }
    } else {
      fresh_ = MaintenanceNewFileNames(s, targets.front());
      aside_ = TableFileNamesWith(s, targets.front(), s.TableDataBackupExtension, s.TableIndexBackupExtension,
                                  s.TableBlobBackupExtension);
      fresh_.resize(targets.size());
      aside_.resize(targets.size());
    }
  }

  static std::string MarkerName(const std::vector<std::string>& targets) { return targets.front() + ".rst"; }

  // The kind of swap whose marker `marker` is (it exists).
  static TSwapKind KindOf(TFileTable& files, const std::string& marker) {
    TBaseFile* base = nullptr;
    bool read_only = true;
    bool read_only_attribute = false;
    const std::int32_t handle = files.OpenFile(marker, {}, &read_only, &read_only_attribute, &base);
    if (handle < 0) return TSwapKind::kRestore;  // what a missing mark means
    const std::int64_t size = base->GetSize();
    files.CloseFile(base, handle);
    return size > 0 ? TSwapKind::kMaintenance : TSwapKind::kRestore;
  }

  // Creates the marker (a maintenance swap's saying so) and puts it on the
  // disk with the new files' names before any file moves. A marker left
  // empty by a kill before its mark was written is a restore's: no file had
  // moved, and finishing it moves none.
  void Mark() {
    const std::string& marker = marker_;
    TBaseFile* base = nullptr;
    const std::int32_t handle = files_.CreateFile(marker, {}, &base);
    Check(handle, marker);
    if (kind_ == TSwapKind::kMaintenance) {
      const std::int32_t count = static_cast<std::int32_t>(kMaintenanceMark.size());
      if (base->Write(handle, kMaintenanceMark.data(), count) != count || (!in_memory_ && !base->Flush())) {
        files_.CloseFile(base, handle);
        files_.DeleteFile(marker);
        Check(-KALDOR_WRITEERR, marker);
      }
    }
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
  const TSwapKind kind_;
  const std::string marker_;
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
  return engine.Files(in_memory).FileExists(TSwap::MarkerName(targets));
}

void FinishInterruptedSwap(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets) {
  TFileTable& files = engine.Files(in_memory);
  const std::string marker = TSwap::MarkerName(targets);
  if (!files.FileExists(marker)) return;
  TSwap(engine, in_memory, targets, TSwap::KindOf(files, marker)).MoveAll();
}

}  // namespace orn::engine
