// The progress bar of a long kaldor run on standard error: how far it got,
// how much it counted (rows, records, tables or bytes), the rate and the time
// left. Drawn only when standard error is a terminal, never into a pipe or
// a file, at most ten times a second, over one line rewritten in place.
// One thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace orn::tools::kaldor {

// What a bar counts.
enum class TProgressUnit { kRows, kRecords, kTables, kBytes };

class TProgressBar {
 public:
  // A bar counting `unit`; `enabled` false (for --quiet, or when the output
  // shares the terminal) keeps it off even on a terminal.
  explicit TProgressBar(TProgressUnit unit, bool enabled = true);
  // Finishes the bar.
  ~TProgressBar() { Finish(); }

  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  bool Shown() const { return enabled_; }

  // Tells how far the run got: `fraction` of the whole (0 to 1; below 0
  // when the whole is not known, which leaves out the bar and the time
  // left), `count` units done so far and a label for the current step.
  void Update(double fraction, std::int64_t count, std::string_view label = {});

  // Draws the bar as it stands last and ends its line (the summary of the
  // run); nothing when it was never drawn.
  void Finish();

  // Ends the bar's line, drawing the last update first, so that other
  // output starts on a line of its own; the next update draws the bar again.
  void Break();

 private:
  void Draw();

  const TProgressUnit unit_;
  const bool enabled_;
  const std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_at_{};
  bool drawn_ = false;       // the bar's line is open
  bool ever_drawn_ = false;  // the bar was drawn since it started or finished
  bool pending_ = false;     // an update came that is not drawn yet
  double fraction_ = -1;
  std::int64_t count_ = 0;
  std::string label_;
};

// `seconds` as "M:SS" or "H:MM:SS".
std::string DurationText(double seconds);

// A count in `unit`: rows, records and tables as numbers, bytes in B, KiB, MiB or
// GiB with one decimal above bytes.
std::string CountText(double count, TProgressUnit unit);

}  // namespace orn::tools::kaldor
