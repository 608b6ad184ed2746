/*
 * Implements the clocks over POSIX calls. Local date-times come from the realtime clock through
 * localtime_r and EncodeDateTime. Ticks come from the monotonic clock, truncated to 32 bits.
 * Sleeping goes through std::this_thread.
 */
#include "platform/clock.h"

#include <time.h>

#include <chrono>
#include <thread>

#include "platform/date_time.h"

namespace orn::platform {
namespace {

// The local date and time now; with `with_time` false, the date alone.
double LocalNow(bool with_time) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  DateTimeParts parts{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  if (with_time) {
    parts.hour = local.tm_hour;
    parts.minute = local.tm_min;
    // tm_sec can read 60 during a leap second; it is clamped to 59 so the second stays within
    // 0..59.
    parts.second = local.tm_sec == 60 ? 59 : local.tm_sec;  // a leap second
    parts.millisecond = static_cast<int>(now.tv_nsec / 1'000'000);
  }
  double value = 0;
  EncodeDateTime(parts, &value);
  return value;
}

}  // namespace

double Now() { return LocalNow(true); }

double Today() { return LocalNow(false); }

std::uint32_t TickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  // For example, 5 s and 250,000,000 ns give 5250 ms; the cast to 32 bits keeps only the low bits,
  // which is the wrap the header describes.
  const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000 + static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
  return static_cast<std::uint32_t>(ms);
}

void Sleep(std::uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

}  // namespace orn::platform
