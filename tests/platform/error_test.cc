/*
 * Tests how errno values map to platform ErrorCode values, the names ErrorName gives codes, and
 * the last-error value that SetLastError, Fail and GetLastError keep separately for each thread.
 */
#include "platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

namespace orn::platform {
namespace {

TEST(ErrorMapping, GivesTheCodesWindowsGives) {
  struct Case {
    int errnum;
    ErrorCode code;
  } cases[] = {
      {0, kErrorSuccess},
      {ENOENT, kErrorFileNotFound},
      {ENOTDIR, kErrorPathNotFound},
      {EMFILE, kErrorTooManyOpenFiles},
      {ENFILE, kErrorTooManyOpenFiles},
      {EACCES, kErrorAccessDenied},
      {EPERM, kErrorAccessDenied},
      {EROFS, kErrorAccessDenied},
      {EBADF, kErrorInvalidHandle},
      {ENOMEM, kErrorNotEnoughMemory},
      {EXDEV, kErrorNotSameDevice},
      {EAGAIN, kErrorLockViolation},
      {EEXIST, kErrorFileExists},
      {ENOSPC, kErrorDiskFull},
      {EDQUOT, kErrorDiskFull},
      {ENAMETOOLONG, kErrorFilenameTooLong},
      {ENOTEMPTY, kErrorDirNotEmpty},
      {EIO, kErrorIoDevice},
      {EFBIG, kErrorFileTooLarge},
      {ELOOP, kErrorGenFailure},
      {EPIPE, kErrorGenFailure},
  };
  // Several errno values share one code (EMFILE and ENFILE; EACCES, EPERM and EROFS), and ELOOP
  // and EPIPE fall to the general failure code.
  for (const auto& c : cases) EXPECT_EQ(ErrorFromErrno(c.errnum), c.code) << c.errnum;
  EXPECT_STREQ(ErrorName(kErrorSharingViolation), "ERROR_SHARING_VIOLATION");
  // A code with no name gives "ERROR_UNKNOWN" rather than failing.
  EXPECT_STREQ(ErrorName(99999), "ERROR_UNKNOWN");
}

TEST(ErrorMapping, LastErrorIsPerThread) {
  SetLastError(kErrorSuccess);
  // Fail returns its argument and records it as the last error.
  EXPECT_EQ(Fail(kErrorDiskFull), kErrorDiskFull);
  EXPECT_EQ(Fail(kErrorSuccess), kErrorSuccess);  // success leaves the last error alone
  EXPECT_EQ(GetLastError(), kErrorDiskFull);
  ErrorCode other = 1;
  // The new thread reads kErrorSuccess although this thread's last error is kErrorDiskFull. other
  // starts at 1 so that the read must actually write it.
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, kErrorSuccess);
}

}  // namespace
}  // namespace orn::platform
