// The computer's clocks, as GetLocalTime, GetTickCount and Sleep give them:
// the local date and time as a date-time value (see date_time.h), a
// millisecond tick count for measuring waits, and sleeping. Any thread.
#pragma once

#include <cstdint>

namespace orn::platform {

// The local date and time now, to the millisecond, as a date-time value.
double Now();

// The local date now, at 00:00, as a date-time value.
double Today();

// Milliseconds since an arbitrary start (the system's boot), from a clock
// that never goes back. The count is 32 bits and wraps to 0 after about
// 49.7 days, like GetTickCount: measure intervals as the unsigned difference
// of two counts.
std::uint32_t TickCount();

// Suspends the calling thread for at least `milliseconds`; 0 only gives up
// the rest of the thread's time slice.
void Sleep(std::uint32_t milliseconds);

}  // namespace orn::platform
