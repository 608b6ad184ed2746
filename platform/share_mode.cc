#include "platform/share_mode.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <random>

#include "platform/range_locks.h"

namespace orn::platform::share_mode {
namespace {

constexpr std::uint64_t kHasRead = kShareModeBase;
constexpr std::uint64_t kHasWrite = kShareModeBase + 1;
constexpr std::uint64_t kDeniesRead = kShareModeBase + 2;
constexpr std::uint64_t kDeniesWrite = kShareModeBase + 3;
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

}  // namespace

ErrorCode Acquire(int fd, Access access, Share share) {
  struct Byte {
    bool mine;
    std::uint64_t offset;
    std::uint64_t opposite;
  };
  const Byte bytes[] = {
      {Has(access, Access::kRead), kHasRead, kDeniesRead},
      {Has(access, Access::kWrite), kHasWrite, kDeniesWrite},
      {!Allows(share, Share::kRead), kDeniesRead, kHasRead},
      {!Allows(share, Share::kWrite), kDeniesWrite, kHasWrite},
  };
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    for (const Byte& b : bytes) {
      if (b.mine && Ofd(fd, F_OFD_SETLK, F_RDLCK, b.offset, 1) != 0) return ErrorFromErrno(errno);
    }
    bool conflict = false;
    for (const Byte& b : bytes) conflict = conflict || (b.mine && HeldElsewhere(fd, b.opposite));
    if (!conflict) return kErrorSuccess;
    Ofd(fd, F_OFD_SETLK, F_UNLCK, kShareModeBase, kShareModeBytes);
    if (attempt + 1 < kAttempts) PauseBriefly();
  }
  return kErrorSharingViolation;
}

bool OpenedElsewhere(int fd) { return HeldElsewhere(fd, kShareModeBase, kShareModeBytes); }

}  // namespace orn::platform::share_mode
