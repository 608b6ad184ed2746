#include "engine/database/table_swap.h"

#include "engine/base/engine_settings.h"
#include "engine/base/names.h"
#include "engine/files/engine_context.h"
#include "engine/files/file_table.h"
#include "engine/files/table_journal.h"

namespace orn::engine {

namespace {

std::string MarkerName(const std::vector<std::string>& targets) { return targets.front() + ".rst"; }
std::string OldFileName(const std::string& target) { return target + ".old"; }

class TSwap {
 public:
  TSwap(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets)
      : engine_(engine), in_memory_(in_memory), files_(engine.Files(in_memory)), targets_(targets) {}

  bool Interrupted() { return files_.FileExists(MarkerName(targets_)); }

  // Creates the marker and puts it on the disk with the new files' names
  // before any file moves.
  void Mark() {
    const std::string marker = MarkerName(targets_);
    TBaseFile* base = nullptr;
    const std::int32_t handle = files_.CreateFile(marker, {}, &base);
    Check(handle, marker);
    Check(files_.CloseFile(base, handle), marker);
    if (const std::int32_t result = files_.FlushDirectory(marker); result < 0) {
      files_.DeleteFile(marker);  // no file has moved yet
      Check(result, marker);
    }
  }

  // Moves every new file in, the old one aside first, then removes the
  // marker and the old files (a failure there leaves only an old file). A
  // folder that cannot be put on the disk is reported once the files are in
  // place: the tables are restored, but maybe not on the disk.
  void MoveAll() {
    for (const std::string& target : targets_) MoveIn(target);
    // A write the old files' journal holds unfinished is not the new ones'.
    if (!in_memory_) TTableJournal::Discard(engine_, JournalFileName(targets_.front()));
    const std::int32_t moved = files_.FlushDirectory(targets_.front());
    const std::string marker = MarkerName(targets_);
    Check(files_.DeleteFile(marker), marker);
    for (const std::string& target : targets_) {
      if (files_.FileExists(OldFileName(target))) files_.DeleteFile(OldFileName(target));
    }
    const std::int32_t done = files_.FlushDirectory(targets_.front());
    Check(moved < 0 ? moved : done, targets_.front());
  }

 private:
  // Every step can be repeated after a kill: a new file still beside its
  // target means the old one is still in place or already aside.
  void MoveIn(const std::string& target) {
    const std::string fresh = NewFileName(target);
    if (!files_.FileExists(fresh)) return;  // in place already, or none
    const std::string old = OldFileName(target);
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
};

}  // namespace

std::vector<std::string> TableFileNames(const TEngineSettings& settings, const std::string& data_file) {
  const std::string& extension = settings.TableDataExtension;
  std::string base = data_file;
  if (base.size() >= extension.size() &&
      SameText(std::string_view(base).substr(base.size() - extension.size()), extension)) {
    base.resize(base.size() - extension.size());
  }
  return {data_file, base + settings.TableIndexExtension, base + settings.TableBlobExtension};
}

std::string NewFileName(const std::string& target) { return target + ".new"; }

void SwapInNewFiles(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets) {
  TSwap swap(engine, in_memory, targets);
  swap.Mark();
  swap.MoveAll();
}

bool SwapInterrupted(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets) {
  return TSwap(engine, in_memory, targets).Interrupted();
}

void FinishInterruptedSwap(TEngineContext& engine, bool in_memory, const std::vector<std::string>& targets) {
  TSwap swap(engine, in_memory, targets);
  if (swap.Interrupted()) swap.MoveAll();
}

}  // namespace orn::engine
