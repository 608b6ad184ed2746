/*
 * Translates errno values into Windows error codes and Windows codes into their symbolic names,
 * and keeps each thread's last error in a thread-local variable. Fail, in the header, writes to
 * that variable through SetLastError, and GetLastError reads it back.
 */
#include "platform/error.h"

#include <cerrno>

namespace orn::platform {
namespace {
// Each thread starts with kErrorSuccess and sees only its own value.
thread_local ErrorCode last_error = kErrorSuccess;
}  // namespace

ErrorCode ErrorFromErrno(int errnum) {
  switch (errnum) {
    // errno 0 maps to success, so passing errno after a call that did not fail reports no error.
    case 0: return kErrorSuccess;
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    // Permission, read-only file system, busy-executable and is-a-directory failures all map to
    // access denied.
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EISDIR: return kErrorAccessDenied;
    case EBADF: return kErrorInvalidHandle;
    case ENOMEM: return kErrorNotEnoughMemory;
    case EXDEV: return kErrorNotSameDevice;
    // EAGAIN is taken as a lock conflict.
    case EAGAIN: return kErrorLockViolation;
    case EEXIST: return kErrorFileExists;
    // EOVERFLOW, a value too large for its type, counts as a bad parameter.
    case EINVAL:
    case EOVERFLOW: return kErrorInvalidParameter;
    case ENOSPC:
    case EDQUOT: return kErrorDiskFull;
    case ENAMETOOLONG: return kErrorFilenameTooLong;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EFBIG: return kErrorFileTooLarge;
    case EIO: return kErrorIoDevice;
    // Lacking lock resources and unsupported operations both map to not supported.
    case ENOLCK:
    case ENOTSUP: return kErrorNotSupported;
    default: return kErrorGenFailure;
  }
}

// The names are the Windows macro spellings, so kErrorFilenameTooLong prints as
// ERROR_FILENAME_EXCED_RANGE.
const char* ErrorName(ErrorCode code) {
  switch (code) {
    case kErrorSuccess: return "ERROR_SUCCESS";
    case kErrorFileNotFound: return "ERROR_FILE_NOT_FOUND";
    case kErrorPathNotFound: return "ERROR_PATH_NOT_FOUND";
    case kErrorTooManyOpenFiles: return "ERROR_TOO_MANY_OPEN_FILES";
    case kErrorAccessDenied: return "ERROR_ACCESS_DENIED";
    case kErrorInvalidHandle: return "ERROR_INVALID_HANDLE";
    case kErrorNotEnoughMemory: return "ERROR_NOT_ENOUGH_MEMORY";
    case kErrorNotSameDevice: return "ERROR_NOT_SAME_DEVICE";
    case kErrorNoMoreFiles: return "ERROR_NO_MORE_FILES";
    case kErrorNotReady: return "ERROR_NOT_READY";
    case kErrorGenFailure: return "ERROR_GEN_FAILURE";
    case kErrorSharingViolation: return "ERROR_SHARING_VIOLATION";
    case kErrorLockViolation: return "ERROR_LOCK_VIOLATION";
    case kErrorHandleEof: return "ERROR_HANDLE_EOF";
    case kErrorNotSupported: return "ERROR_NOT_SUPPORTED";
    case kErrorFileExists: return "ERROR_FILE_EXISTS";
    case kErrorInvalidParameter: return "ERROR_INVALID_PARAMETER";
    case kErrorDiskFull: return "ERROR_DISK_FULL";
    case kErrorInvalidName: return "ERROR_INVALID_NAME";
    case kErrorDirNotEmpty: return "ERROR_DIR_NOT_EMPTY";
    case kErrorNotLocked: return "ERROR_NOT_LOCKED";
    case kErrorBadPathName: return "ERROR_BAD_PATHNAME";
    case kErrorAlreadyExists: return "ERROR_ALREADY_EXISTS";
    case kErrorFilenameTooLong: return "ERROR_FILENAME_EXCED_RANGE";
    case kErrorFileTooLarge: return "ERROR_FILE_TOO_LARGE";
    case kErrorDirectory: return "ERROR_DIRECTORY";
    case kErrorIoDevice: return "ERROR_IO_DEVICE";
    default: return "ERROR_UNKNOWN";
  }
}

// This reads only the calling thread's copy.
ErrorCode GetLastError() { return last_error; }

// Unlike Fail, this records any code, success included, so it can also clear the last error.
void SetLastError(ErrorCode code) { last_error = code; }

}  // namespace orn::platform
