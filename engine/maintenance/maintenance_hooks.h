// What a maintenance operation tells its caller while it runs: progress
// steps with a percentage, log lines (each problem found or fixed, in the
// engine's code page), and each record it could not keep where it was.
// Called on the operation's thread, from inside the operation; a hook that
// raises ends the operation, which then leaves the table as it was.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace orn::engine {

struct TMaintenanceHooks {
  // The step ("Verifying", "Copying records", ...) and how far it is.
  std::function<void(const std::string& step, std::uint16_t percent_done)> Progress;
  // One line of the operation's log.
  std::function<void(const std::string& message)> Log;
  // A record repair moved aside (or kept although damaged): its RecordID
  // and why.
  std::function<void(std::int32_t record_id, const std::string& reason)> DataLost;
};

// Reports progress through `hooks` only when the percentage moves.
class TProgressSteps {
 public:
  TProgressSteps(const TMaintenanceHooks& hooks, std::string step) : hooks_(hooks), step_(std::move(step)) {}

  // Reports `done` of `total` (nothing when the percentage is unchanged).
  void Report(std::int64_t done, std::int64_t total) {
    const auto percent = static_cast<std::uint16_t>(total <= 0 ? 100 : std::min<std::int64_t>(done * 100 / total, 100));
    if (percent == last_ || !hooks_.Progress) return;
    last_ = percent;
    hooks_.Progress(step_, percent);
  }

 private:
  const TMaintenanceHooks& hooks_;
  const std::string step_;
  std::int32_t last_ = -1;
};

}  // namespace orn::engine
