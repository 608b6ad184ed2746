/*
 * Formats durations and counts and draws the progress bar on standard error. Update stores the
 * latest fraction, count and label and draws at most once per 100 ms, marking the rest pending.
 * Draw builds the line and rewrites it in place with a carriage return. Break ends the line,
 * drawing a pending update first. Finish draws the final state and breaks, and a later Finish does
 * nothing until the bar is drawn again.
 */
#include "tools/kaldor/progress.h"

#include <algorithm>
#include <cstdio>

#include "platform/terminal.h"

namespace orn::tools::kaldor {

std::string DurationText(double seconds) {
  // Rounds to the nearest second and clamps negatives to 0. For example, 3725.4 gives "1:02:05",
  // and 59.6 rounds to 60 and gives "1:00".
  const auto total = static_cast<std::int64_t>(std::max(0.0, seconds) + 0.5);
  char text[32];
  if (total >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                  static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(total / 60),
                  static_cast<long long>(total % 60));
  }
  return text;
}

std::string CountText(double count, TProgressUnit unit) {
  char text[32];
  if (unit != TProgressUnit::kBytes) {
    const char* name = unit == TProgressUnit::kRows ? "rows" : unit == TProgressUnit::kTables ? "tables" : "records";
    std::snprintf(text, sizeof text, "%.0f %s", count, name);
    return text;
  }
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB"};
  int step = 0;
  // Divides by 1024 up to GiB at most. For example, 1536 bytes give "1.5 KiB", and plain bytes
  // show no decimals.
  while (count >= 1024 && step < 3) {
    count /= 1024;
    ++step;
  }
  std::snprintf(text, sizeof text, step == 0 ? "%.0f %s" : "%.1f %s", count, kUnits[step]);
  return text;
}

TProgressBar::TProgressBar(TProgressUnit unit, bool enabled)
    : unit_(unit),
      enabled_(enabled && platform::IsTerminal(platform::StandardStream::kError)),
      start_(std::chrono::steady_clock::now()) {}

void TProgressBar::Finish() {
  // ever_drawn_ is reset afterwards, so the destructor's call after an explicit Finish writes
  // nothing.
  if (!ever_drawn_) return;
  Draw();
  Break();
  ever_drawn_ = false;
}

void TProgressBar::Update(double fraction, std::int64_t count, std::string_view label) {
  if (!enabled_) return;
  // Clamped above only, so a negative fraction keeps meaning that the whole is unknown.
  fraction_ = std::min(fraction, 1.0);
  count_ = count;
  label_ = label;
  const auto now = std::chrono::steady_clock::now();
  // Within 100 ms of the last draw, an update is only marked pending. The first update after a
  // Break draws at once, since drawn_ is false then.
  if (drawn_ && now - drawn_at_ < std::chrono::milliseconds(100)) {
    pending_ = true;
    return;
  }
  Draw();
}

void TProgressBar::Break() {
  if (!drawn_) return;
  // Draws a throttled update so the line ends showing the latest values.
  if (pending_) Draw();
  std::fputc('\n', stderr);
  std::fflush(stderr);
  drawn_ = false;
}

void TProgressBar::Draw() {
  const auto now = std::chrono::steady_clock::now();
  drawn_at_ = now;
  const double elapsed = std::chrono::duration<double>(now - start_).count();
  std::string line;
  if (fraction_ >= 0) {
    constexpr int kWidth = 24;
    // Example: fraction 0.5 fills 12 of the 24 cells and shows " 50%".
    const int filled = static_cast<int>(fraction_ * kWidth);
    char percent[16];
    std::snprintf(percent, sizeof percent, "] %3d%%  ", static_cast<int>(fraction_ * 100));
    line.append(1, '[').append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kWidth - filled), ' ').append(percent);
  }
  line.append(CountText(static_cast<double>(count_), unit_));
  if (elapsed > 0) line.append("  ").append(CountText(static_cast<double>(count_) / elapsed, unit_)).append("/s");
  if (fraction_ >= 1) {
    line.append("  ").append(DurationText(elapsed)).append(" taken");
  } else if (fraction_ > 0) {
    // Extrapolates from the time so far. For example, 30 s elapsed at 0.25 gives 30 × 0.75 / 0.25
    // = 90 s, shown as "1:30 left".
    line.append("  ").append(DurationText(elapsed * (1 - fraction_) / fraction_)).append(" left");
  }
  if (!label_.empty()) line.append("  ").append(label_);
  // One line of the terminal, cleared to its end.
  const auto columns = static_cast<std::size_t>(std::max(20, platform::TerminalColumns() - 1));
  if (line.size() > columns) {
    // Cut at the start of a character, not inside one.
    std::size_t cut = columns;
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    line.resize(cut);
  }
  // \r returns to the start of the line, and ESC[K clears whatever a longer earlier line left
  // behind.
  std::fprintf(stderr, "\r%s\x1b[K", line.c_str());
  std::fflush(stderr);
  drawn_ = true;
  ever_drawn_ = true;
  pending_ = false;
}

}  // namespace orn::tools::kaldor
