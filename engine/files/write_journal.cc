#include "engine/files/write_journal.h"

#include <algorithm>

#include "engine/files/base_file.h"
#include "engine/files/changed_range.h"
#include "engine/files/file_locks.h"
#include "engine/files/table_journal.h"

namespace orn::engine {
namespace {

// What the writes waiting for Drain may hold at most, in bytes: a write
// larger goes out at once, after those waiting.
constexpr std::int32_t kWaitingLimit = 256 << 10;

// Equal bytes that part two runs of known bytes a write changes: each run
// is kept on its own (a record's header is 24 bytes).
constexpr std::size_t kKeptGap = 64;

}  // namespace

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

bool TWriteJournal::Write(TBaseFile& file, std::int32_t handle, std::int64_t position, const void* bytes,
                          std::int32_t count, const std::uint8_t* on_disk) {
  const bool wait = log_ && count <= kWaitingLimit;
  std::size_t index = 0;
  if (!BeforeWrite(file, handle, position, bytes, count, on_disk, wait, &index)) return false;
  if (wait) {
    const std::size_t at = waiting_bytes_.size();
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    if (count > 0) waiting_bytes_.insert(waiting_bytes_.end(), from, from + count);
    waiting_.push_back({index, position, at, count});
    return true;
  }
  return file.Seek(handle, 0, position) == position && file.Write(handle, bytes, count) == count;
}

bool TWriteJournal::MakeRoom(std::int32_t count) {
  if (static_cast<std::int64_t>(waiting_bytes_.size()) + std::max(count, 0) <= kWaitingLimit) return true;
  return Drain();
}

bool TWriteJournal::Drain() {
  if (waiting_.empty()) return true;
  bool written = !log_ || log_->WriteStaged();
  // Writes to adjacent ranges of one file, which lie together in
  // waiting_bytes_ too, go out as one.
  for (std::size_t i = 0; written && i < waiting_.size();) {
    const TWaiting& first = waiting_[i];
    std::int64_t count = first.count;
    std::size_t next = i + 1;
    while (count > 0 && next < waiting_.size() && waiting_[next].file == first.file && waiting_[next].count > 0 &&
           waiting_[next].position == first.position + count && count + waiting_[next].count <= kWaitingLimit) {
      count += waiting_[next].count;
      ++next;
    }
    const TFileState& state = files_[first.file];
    TFileLocks lock(state.file);
    const std::uint8_t* bytes = count > 0 ? waiting_bytes_.data() + first.at : nullptr;
    const auto n = static_cast<std::int32_t>(count);
    written = state.file->Seek(state.handle, 0, first.position) == first.position &&
              state.file->Write(state.handle, bytes, n) == n;
    i = next;
  }
  waiting_.clear();
  waiting_bytes_.clear();
  return written;
}

bool TWriteJournal::BeforeWrite(TBaseFile& file, std::int32_t handle, std::int64_t position, const void* bytes,
                                std::int32_t count, const std::uint8_t* on_disk, bool stage, std::size_t* index_out) {
  TFileState& state = files_[FileIndex(file, handle)];
  const std::size_t index = static_cast<std::size_t>(&state - files_.data());
  *index_out = index;
  const std::int64_t size = state.size;
  state.size = count == 0 ? position : std::max(size, position + count);
  const auto record = [&](std::int64_t at, const std::uint8_t* image, std::int32_t length) {
    if (!log_) return true;
    if (!stage) return log_->Record(static_cast<int>(index), at, image, length);
    log_->Stage(static_cast<int>(index), at, image, length);
    return true;
  };
  // Keeps `length` bytes at `at`, from `image` or, when null, read from
  // the file (which may end sooner: then cutting it back is all that is
  // needed there).
  const auto keep = [&](std::int64_t at, const std::uint8_t* image, std::size_t length) {
    const std::size_t offset = image_bytes_.size();
    if (image) {
      image_bytes_.insert(image_bytes_.end(), image, image + length);
    } else {
      image_bytes_.resize(offset + length);
      if (file.Seek(handle, 0, at) != at) return false;
      const std::int32_t got = file.Read(handle, image_bytes_.data() + offset, static_cast<std::int32_t>(length));
      if (got < 0) return false;
      if (static_cast<std::size_t>(got) < length) {
        image_bytes_.resize(offset + static_cast<std::size_t>(got));
        state.length = at + got;
      }
    }
    const auto count = static_cast<std::int32_t>(image_bytes_.size() - offset);
    if (!record(at, image_bytes_.data() + offset, count)) return false;
    images_.push_back({index, at, offset, count});
    return true;
  };
  // Only bytes the file held when the journal began need keeping: what lies
  // beyond goes when the file is cut back, and bytes an earlier cut removed
  // were recorded by that cut.
  const std::int64_t end = count == 0 ? size : position + count;
  const std::int64_t last = std::min({end, state.length, size});
  if (position < 0 || last <= position) return record(position, nullptr, 0);
  const auto length = static_cast<std::size_t>(last - position);
  if (!on_disk || count == 0) return keep(position, nullptr, length);
  // Known bytes: only the runs that change need keeping.
  const auto* updated = static_cast<const std::uint8_t*>(bytes);
  bool kept = false;
  for (TChangedRange run = NextChangedRun(updated, on_disk, length, 0, kKeptGap); run.First < length;
       run = NextChangedRun(updated, on_disk, length, run.End, kKeptGap)) {
    if (!keep(position + static_cast<std::int64_t>(run.First), on_disk + run.First, run.End - run.First)) return false;
    kept = true;
  }
  return kept || record(position, nullptr, 0);
}

bool TWriteJournal::Undo() {
  // Writes still waiting never went out.
  waiting_.clear();
  waiting_bytes_.clear();
  bool restored = true;
  for (auto image = images_.rbegin(); image != images_.rend(); ++image) {
    const TFileState& state = files_[image->file];
    TFileLocks lock(state.file);
    if (state.file->Seek(state.handle, 0, image->position) != image->position ||
        state.file->Write(state.handle, image_bytes_.data() + image->at, image->count) != image->count) {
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
  image_bytes_.clear();
  waiting_.clear();
  waiting_bytes_.clear();
}

}  // namespace orn::engine
