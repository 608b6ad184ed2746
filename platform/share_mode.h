// Share modes between every opener of a file, in this process and in others.
// Each opener holds OFD read locks on up to four bytes at 2^62, far beyond
// any file and any lock range the engine uses: "has read access", "has write
// access", "denies read", "denies write". Two openers conflict exactly when
// one has an access the other denies, so an opener takes its bytes and then
// looks for a holder of the opposite ones; when two openers race, both may
// see each other, so a conflict is retried a few times after a short random
// pause before it is reported. Internal to the platform layer; any thread.
#pragma once

#include "platform/error.h"
#include "platform/file.h"

namespace orn::platform::share_mode {

// Registers the opener of `fd` (open for reading) with `access` and `share`;
// kErrorSharingViolation when another opener's access or share mode forbids
// it. The registration ends when the descriptor is closed.
ErrorCode Acquire(int fd, Access access, Share share);

// True when some opener other than `fd`'s has the file open.
bool OpenedElsewhere(int fd);

}  // namespace orn::platform::share_mode
