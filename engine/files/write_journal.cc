#include "engine/files/write_journal.h"

#include <algorithm>

#include "engine/files/base_file.h"
#include "engine/files/file_locks.h"
#include "engine/files/table_journal.h"

namespace orn::engine {

std::size_t TWriteJournal::FileIndex(TBaseFile& file, std::int32_t handle) {
  for (std::size_t i = 0; i < files_.size(); ++i) {
    if (files_[i].file == &file) return i;
  }
  const std::int64_t length = file.GetSize();
  files_.push_back({&file, handle, length, length});
  return files_.size() - 1;
}

void TWriteJournal::AddFile(TBaseFile& file, std::int32_t handle, std::int64_t length) {
  files_.push_back({&file, handle, length, length});
}

bool TWriteJournal::BeforeWrite(TBaseFile& file, std::int32_t handle, std::int64_t position, std::int32_t count) {
  TFileState& state = files_[FileIndex(file, handle)];
  const std::int64_t size = state.size;
  state.size = count == 0 ? position : std::max(size, position + count);
  // Only bytes the file held when the journal began need keeping: what lies
  // beyond goes when the file is cut back, and bytes an earlier cut removed
  // were recorded by that cut.
  const std::int64_t end = count == 0 ? size : position + count;
  const std::int64_t last = std::min({end, state.length, size});
  const std::size_t index = static_cast<std::size_t>(&state - files_.data());
  if (position < 0 || last <= position) return !log_ || log_->Record(static_cast<int>(index), position, nullptr, 0);
  TImage image{index, position, std::vector<std::uint8_t>(static_cast<std::size_t>(last - position))};
  const auto length = static_cast<std::int32_t>(image.bytes.size());
  if (file.Seek(handle, 0, position) != position) return false;
  const std::int32_t got = file.Read(handle, image.bytes.data(), length);
  if (got < 0) return false;
  if (got < length) {
    // The file really ends there: cutting it back is all that is needed.
    image.bytes.resize(static_cast<std::size_t>(got));
    state.length = position + got;
  }
  if (log_ && !log_->Record(static_cast<int>(index), position, image.bytes.data(),
                            static_cast<std::int32_t>(image.bytes.size()))) {
    return false;
  }
  images_.push_back(std::move(image));
  return true;
}

bool TWriteJournal::Undo() {
  bool restored = true;
  for (auto image = images_.rbegin(); image != images_.rend(); ++image) {
    const TFileState& state = files_[image->file];
    TFileLocks lock(state.file);
    const auto size = static_cast<std::int32_t>(image->bytes.size());
    if (state.file->Seek(state.handle, 0, image->position) != image->position ||
        state.file->Write(state.handle, image->bytes.data(), size) != size) {
      restored = false;
    }
  }
  for (const TFileState& state : files_) {
    TFileLocks lock(state.file);
    if (state.file->GetSize() <= state.length) continue;
    if (state.file->Seek(state.handle, 0, state.length) != state.length ||
        state.file->Write(state.handle, nullptr, 0) != 0) {
      restored = false;
    }
  }
  Clear();
  return restored;
}

void TWriteJournal::Clear() {
  files_.clear();
  images_.clear();
}

}  // namespace orn::engine
