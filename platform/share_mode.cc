#include "platform/share_mode.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <random>

#include "platform/range_locks.h"

namespace orn::platform::share_mode {
namespace {

constexpr int kAttempts = 5;

bool Has(Access a, Access bit) { return (static_cast<int>(a) & static_cast<int>(bit)) != 0; }
bool Allows(Share s, Share bit) { return (static_cast<int>(s) & static_cast<int>(bit)) != 0; }

int Ofd(int fd, int command, short type, std::uint64_t offset, std::uint64_t length, struct flock* out = nullptr) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  int r = fcntl(fd, command, &fl);
  if (out) *out = fl;
  return r;
}

// True when an opener other than `fd`'s holds a lock on the byte at `offset`.
bool HeldElsewhere(int fd, std::uint64_t offset, std::uint64_t length = 1) {
  struct flock found;
  if (Ofd(fd, F_OFD_GETLK, F_WRLCK, offset, length, &found) != 0) return false;
  return found.l_type != F_UNLCK;
}

void PauseBriefly() {
  thread_local std::minstd_rand random(std::random_device{}());
  timespec ts{0, static_cast<long>(200'000 + random() % 1'800'000)};
  nanosleep(&ts, nullptr);
}

// Calls `each` with every run of consecutive bytes set in the 4-bit mask
// `bits` (bit i: the byte kShareModeBase + i), as (offset, length).
template <typename Each>
bool ForEachRun(unsigned bits, Each each) {
  for (unsigned i = 0; i < kShareModeBytes;) {
    if (!(bits & (1u << i))) {
      ++i;
      continue;
    }
    unsigned end = i;
    while (end < kShareModeBytes && (bits & (1u << end))) ++end;
    if (!each(kShareModeBase + i, std::uint64_t{end - i})) return false;
    i = end;
  }
  return true;
}

}  // namespace

ErrorCode Acquire(int fd, Access access, Share share) {
  // Bit i stands for the byte kShareModeBase + i.
  constexpr unsigned kHasReadBit = 1, kHasWriteBit = 2, kDeniesReadBit = 4, kDeniesWriteBit = 8;
  const unsigned mine =
      (Has(access, Access::kRead) ? kHasReadBit : 0) | (Has(access, Access::kWrite) ? kHasWriteBit : 0) |
      (Allows(share, Share::kRead) ? 0 : kDeniesReadBit) | (Allows(share, Share::kWrite) ? 0 : kDeniesWriteBit);
  // Each byte held conflicts with its opposite: having an access with
  // denying it.
  const unsigned opposite =
      ((mine & (kHasReadBit | kHasWriteBit)) << 2) | ((mine & (kDeniesReadBit | kDeniesWriteBit)) >> 2);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    int error = 0;
    const bool locked = ForEachRun(mine, [&](std::uint64_t offset, std::uint64_t length) {
      if (Ofd(fd, F_OFD_SETLK, F_RDLCK, offset, length) == 0) return true;
      error = errno;
      return false;
    });
    if (!locked) return ErrorFromErrno(error);
    const bool free = ForEachRun(
        opposite, [&](std::uint64_t offset, std::uint64_t length) { return !HeldElsewhere(fd, offset, length); });
    if (free) return kErrorSuccess;
    Ofd(fd, F_OFD_SETLK, F_UNLCK, kShareModeBase, kShareModeBytes);
    if (attempt + 1 < kAttempts) PauseBriefly();
  }
  return kErrorSharingViolation;
}

bool OpenedElsewhere(int fd) { return HeldElsewhere(fd, kShareModeBase, kShareModeBytes); }

}  // namespace orn::platform::share_mode
