// Windows error codes, as every platform call reports them, and the calling
// thread's last error. Nothing above the platform layer sees errno: each
// failing call returns one of these codes and also records it as the thread's
// last error, which the engine reads back the way it would call GetLastError.
// Thread-safe: the last error is per thread.
#pragma once

#include <cstdint>

namespace orn::platform {

using ErrorCode = std::uint32_t;

inline constexpr ErrorCode kErrorSuccess = 0;
inline constexpr ErrorCode kErrorFileNotFound = 2;
inline constexpr ErrorCode kErrorPathNotFound = 3;
inline constexpr ErrorCode kErrorTooManyOpenFiles = 4;
inline constexpr ErrorCode kErrorAccessDenied = 5;
inline constexpr ErrorCode kErrorInvalidHandle = 6;
inline constexpr ErrorCode kErrorNotEnoughMemory = 8;
inline constexpr ErrorCode kErrorNotSameDevice = 17;
inline constexpr ErrorCode kErrorNoMoreFiles = 18;
inline constexpr ErrorCode kErrorNotReady = 21;
inline constexpr ErrorCode kErrorGenFailure = 31;
inline constexpr ErrorCode kErrorSharingViolation = 32;
inline constexpr ErrorCode kErrorLockViolation = 33;
inline constexpr ErrorCode kErrorHandleEof = 38;
inline constexpr ErrorCode kErrorNotSupported = 50;
inline constexpr ErrorCode kErrorFileExists = 80;
inline constexpr ErrorCode kErrorInvalidParameter = 87;
inline constexpr ErrorCode kErrorDiskFull = 112;
inline constexpr ErrorCode kErrorInvalidName = 123;
inline constexpr ErrorCode kErrorDirNotEmpty = 145;
inline constexpr ErrorCode kErrorNotLocked = 158;
inline constexpr ErrorCode kErrorBadPathName = 161;
inline constexpr ErrorCode kErrorAlreadyExists = 183;
inline constexpr ErrorCode kErrorFilenameTooLong = 206;
inline constexpr ErrorCode kErrorFileTooLarge = 223;
inline constexpr ErrorCode kErrorDirectory = 267;
inline constexpr ErrorCode kErrorIoDevice = 1117;

// The code Windows gives for the failure that errno `errnum` describes.
// ENOENT maps to kErrorFileNotFound; callers that know a directory on the way
// was missing report kErrorPathNotFound themselves. EEXIST maps to
// kErrorFileExists (what creating a file reports); directory creation and
// moves report kErrorAlreadyExists. Anything without a closer Windows
// counterpart maps to kErrorGenFailure.
ErrorCode ErrorFromErrno(int errnum);

// The symbolic Windows name of `code` ("ERROR_FILE_NOT_FOUND"), or
// "ERROR_UNKNOWN" for codes this layer never produces.
const char* ErrorName(ErrorCode code);

// The calling thread's last error: the code of the most recent failing
// platform call on this thread (successful calls leave it alone).
ErrorCode GetLastError();
void SetLastError(ErrorCode code);

// Records `code` as the thread's last error when it is a failure, and returns
// it; every platform call ends with `return Fail(...)` or a success.
inline ErrorCode Fail(ErrorCode code) {
  if (code != kErrorSuccess) SetLastError(code);
  return code;
}

}  // namespace orn::platform
