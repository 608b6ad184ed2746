// The progress reports of one file copied into or out of a content block or
// stream file: 0 before anything is copied, then the percentage done
// (truncated) whenever it grew by at least the step since the last report,
// then 100 at the end. One copy, one thread.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "engine/files/compressed_stream.h"

namespace orn::engine {

class TCopyProgress {
 public:
  // Reports through `report` (nothing when it is empty) naming `file_name`.
  TCopyProgress(const TFileProgress& report, std::string file_name, std::uint16_t step)
      : report_(report), file_name_(std::move(file_name)), step_(step) {}

  void SetTotal(std::int64_t total) { total_ = total; }
  void Start() const { Report(0); }
  void Finish() const { Report(100); }

  // Counts `count` more bytes done.
  void Add(std::int64_t count) {
    done_ += count;
    const double percent = total_ > 0 ? static_cast<double>(done_) / static_cast<double>(total_) * 100.0 : 100.0;
    const auto value = static_cast<std::uint16_t>(std::clamp(percent, 0.0, 100.0));
    if (value >= last_ + step_) {
      Report(value);
      last_ = value;
    }
  }

 private:
  void Report(std::uint16_t percent) const {
    if (report_) report_(file_name_, percent);
  }

  const TFileProgress& report_;
  const std::string file_name_;
  const std::uint16_t step_;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::int32_t last_ = 0;
};

}  // namespace orn::engine
