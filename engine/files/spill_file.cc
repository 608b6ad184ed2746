/*
 * Makes a scratch file for one table's spilled buffers under a random per-process name, places
 * buffer n at (n - 1) times the buffer size, and keeps a bit per buffer number for which ones were
 * written. Write sets those bits; Holds, RunLength and HeldRuns read them. Read does not consult
 * them. A failed or oversized transfer goes through Fail, which raises an engine error naming the
 * table.
 */
#include "engine/files/spill_file.h"

#include <algorithm>

#include "engine/base/error_codes.h"
#include "engine/files/engine_context.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/system_info.h"

namespace orn::engine {
namespace {

// Attempts at a name no other file has.
constexpr int kNameAttempts = 8;

}  // namespace

std::unique_ptr<TSpillFile> TSpillFile::Create(TEngineContext& engine, const std::string& folder, std::string name,
                                               std::uint32_t buffer_size) {
  if (folder.empty() || buffer_size == 0) return nullptr;
  const std::string prefix =
      platform::IncludeTrailingBackslash(folder) + "kaldor-spill-" + std::to_string(platform::CurrentProcessId()) + "-";
  platform::OpenOptions options;
  options.access = platform::Access::kReadWrite;
  options.share = platform::Share::kNone;
  options.disposition = platform::Disposition::kCreateNew;
  options.delete_on_close = true;
  // A name already taken gets a fresh random number, up to kNameAttempts tries; any other open
  // error gives up at once and returns null.
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = prefix;
    path += std::to_string(engine.Random().Next(1000000000));
    path += ".tmp";
    std::unique_ptr<platform::File> file;
    const platform::ErrorCode error = engine.Env().OpenFile(path, options, &file);
    if (error == platform::kErrorSuccess) {
      return std::unique_ptr<TSpillFile>(new TSpillFile(engine, std::move(file), std::move(name), buffer_size));
    }
    if (error != platform::kErrorFileExists && error != platform::kErrorAlreadyExists) return nullptr;
  }
  return nullptr;
}

TSpillFile::TSpillFile(TEngineContext& engine, std::unique_ptr<platform::File> file, std::string name,
                       std::uint32_t buffer_size)
    : engine_(engine), file_(std::move(file)), name_(std::move(name)), buffer_size_(buffer_size) {}

std::int32_t TSpillFile::RunLength(std::int32_t number, std::int32_t step, std::int32_t limit, bool held) const {
  std::int32_t length = 0;
  // Stops at `limit`, on reaching number 0 when walking down, or at the first buffer whose held
  // state differs: with 3 to 5 held, RunLength(3, 1, 10, true) is 3.
  while (length < limit && number > 0 && Holds(number) == held) {
    ++length;
    number += step;
  }
  return length;
}

void TSpillFile::Write(std::int32_t first, const std::uint8_t* bytes, std::int32_t count) {
  // Done in 64 bits so the product cannot wrap before the UINT32_MAX check. With 4096-byte
  // buffers, first 2 and count 3, the offset is 4096 and the total is 12288.
  const std::uint64_t total = std::uint64_t{buffer_size_} * static_cast<std::uint32_t>(count);
  const std::int64_t offset = static_cast<std::int64_t>(first - 1) * buffer_size_;
  std::uint32_t written = 0;
  if (total > UINT32_MAX || file_->Write(offset, bytes, static_cast<std::uint32_t>(total), &written) ||
      written != total) {
    Fail(KALDOR_WRITEERR);
  }
  const std::size_t end = static_cast<std::size_t>(first) + static_cast<std::size_t>(count);
  // Grows at least to `end`, or to double the current size, so repeated writes resize rarely. Slot
  // 0 stays false.
  if (held_.size() < end) held_.resize(std::max(end, held_.size() * 2), false);
  std::fill(held_.begin() + first, held_.begin() + static_cast<std::ptrdiff_t>(end), true);
}

void TSpillFile::Read(std::int32_t first, std::uint8_t* bytes, std::int32_t count) {
  const std::uint64_t total = std::uint64_t{buffer_size_} * static_cast<std::uint32_t>(count);
  const std::int64_t offset = static_cast<std::int64_t>(first - 1) * buffer_size_;
  std::uint32_t read = 0;
  if (total > UINT32_MAX || file_->Read(offset, bytes, static_cast<std::uint32_t>(total), &read) || read != total) {
    Fail(KALDOR_READERR);
  }
}

std::vector<std::pair<std::int32_t, std::int32_t>> TSpillFile::HeldRuns(std::int32_t max_run) const {
  std::vector<std::pair<std::int32_t, std::int32_t>> runs;
  const auto size = static_cast<std::int32_t>(held_.size());
  for (std::int32_t n = 1; n < size;) {
    if (!held_[static_cast<std::size_t>(n)]) {
      ++n;
      continue;
    }
    // The floor of 1 keeps the walk advancing when max_run is zero or negative. With 1 to 5 held
    // and max_run 2, the runs are (1,2), (3,2) and (5,1).
    const std::int32_t length = RunLength(n, 1, std::max(1, max_run), true);
    runs.emplace_back(n, length);
    n += length;
  }
  return runs;
}

void TSpillFile::Fail(std::uint16_t code) const {
  engine_.CaptureOSError();
  engine_.RaiseError(code, {.TableName = name_});
}

}  // namespace orn::engine
