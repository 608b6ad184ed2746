/*
 * Implements the Env over the real file system. Each operation maps its Windows-form path through
 * the PathMapper and applies the Windows rules itself: dispositions, the read-only attribute and
 * files held open by others. It then calls the POSIX function and turns errno into an ErrorCode
 * passed through Fail. OpenFile hands the opened descriptor to a PosixFile. MapExisting is the
 * shared first step of calls that need every name in the path to exist.
 */
#include "platform/posix_env.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include "platform/codepage.h"
#include "platform/path.h"
#include "platform/posix_file.h"
#include "platform/share_mode.h"

namespace orn::platform {
namespace {

// A file descriptor closed on every way out unless released.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership: the caller gets the descriptor and this object closes nothing.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// No write bit for owner, group or others: 0444 is read-only, while 0644 or 0464 is not.
bool ReadOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

double ToLocalDateTime(const timespec& t) {
  std::tm local{};
  time_t seconds = t.tv_sec;
  // localtime_r fills tm_gmtoff with the zone offset in effect at that instant, so summer time is
  // applied date by date.
  localtime_r(&seconds, &local);
  // Days since 30 December 1899 of the local calendar date and time.
  const time_t shifted = seconds + local.tm_gmtoff;
  constexpr double kUnixEpochDay = 25569.0;  // 1 January 1970
  // Worked: t = 0 s in a zone one hour east of UTC gives shifted = 3600 and 25569 + 3600 / 86400 =
  // 25569.0417; the nanoseconds add the fraction of a second.
  return kUnixEpochDay + (static_cast<double>(shifted) + t.tv_nsec / 1e9) / 86400.0;
}

FileAttributes AttributesOf(const struct stat& st) {
  FileAttributes a;
  a.directory = S_ISDIR(st.st_mode);
  a.read_only = ReadOnlyMode(st.st_mode);
  a.size = st.st_size;
  a.last_write_time = ToLocalDateTime(st.st_mtim);
  return a;
}

// True when another opener has the file at `native` open (its share-mode
// bytes are held), which makes Windows refuse to delete or move it.
bool InUse(const std::string& native) {
  // O_NOFOLLOW keeps a link from being judged by its target, and O_NONBLOCK keeps a FIFO from
  // blocking the open; a file that cannot be opened counts as not in use.
  Fd fd(open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  return fd.get() >= 0 && share_mode::OpenedElsewhere(fd.get());
}

}  // namespace

Env* Env::Default() {
  // Built once, on the first call, from the environment's drive root, and shared by every caller
  // for the life of the process.
  static PosixEnv env(PathMapper::DefaultDrivesRoot());
  return &env;
}

PosixEnv::PosixEnv(std::string drives_root) : mapper_(std::move(drives_root)) {}

ErrorCode PosixEnv::MapExisting(std::string_view path, NativePath* native) const {
  // Worked: for a path of 3 names of which 2 exist, only the last is missing, which gives
  // kErrorFileNotFound; with 1 existing, a directory is missing, which gives kErrorPathNotFound.
  if (ErrorCode error = mapper_.Map(path, native)) return error;
  if (native->exists()) return kErrorSuccess;
  return native->parent_exists() ? kErrorFileNotFound : kErrorPathNotFound;
}

ErrorCode PosixEnv::OpenFile(std::string_view path, const OpenOptions& options, std::unique_ptr<File>* file) {
  file->reset();
  NativePath native;
  if (ErrorCode error = mapper_.Map(path, &native)) return Fail(error);
  if (native.components == 0) return Fail(kErrorAccessDenied);  // a drive root is no file
  const bool exists = native.exists();
  const Disposition d = options.disposition;
  if (!exists) {
    // The directory must exist whatever the disposition; after that, only the creating
    // dispositions may go on without the file.
    if (!native.parent_exists()) return Fail(kErrorPathNotFound);
    if (d == Disposition::kOpenExisting || d == Disposition::kTruncateExisting) return Fail(kErrorFileNotFound);
  } else if (d == Disposition::kCreateNew) {
    return Fail(kErrorFileExists);
  }
  const bool truncate = d == Disposition::kCreateAlways || d == Disposition::kTruncateExisting;
  // Every opener can read, so that it can take part in the share-mode locks.
  const bool writable = options.access != Access::kRead || truncate;
  // Truncating needs write access, so a read-only request that would truncate is refused before
  // anything is opened.
  if (truncate && options.access == Access::kRead) return Fail(kErrorInvalidParameter);

  int flags = (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC;
  // With O_EXCL, kCreateNew gets EEXIST (kErrorFileExists) if the file appears between mapping and
  // opening; the 0666 mode is reduced by the process umask.
  if (!exists) flags |= O_CREAT | (d == Disposition::kCreateNew ? O_EXCL : 0);
  // Fd closes the descriptor on every failure below; PosixFile takes it only once all checks have
  // passed.
  Fd fd(open(native.path.c_str(), flags, 0666));
  if (fd.get() < 0) {
    int e = errno;
    return Fail(e == EEXIST ? kErrorFileExists : ErrorFromErrno(e));
  }
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return Fail(ErrorFromErrno(errno));
  // POSIX lets a directory be opened read-only, so it is refused here explicitly.
  if (S_ISDIR(st.st_mode)) return Fail(kErrorAccessDenied);
  // Root may write anything; the read-only attribute must still hold.
  if (writable && exists && ReadOnlyMode(st.st_mode)) return Fail(kErrorAccessDenied);
  // Share modes are settled before truncating or unlinking, so an open refused for sharing leaves
  // an existing file's contents and name untouched.
  if (ErrorCode error = share_mode::Acquire(fd.get(), options.access, options.share)) return Fail(error);
  if (truncate && exists && ftruncate(fd.get(), 0) != 0) return Fail(ErrorFromErrno(errno));
  if (options.sequential_scan) posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  // The name goes now; the open descriptor keeps the data readable and writable until it is
  // closed.
  if (options.delete_on_close && unlink(native.path.c_str()) != 0) return Fail(ErrorFromErrno(errno));
  *file = std::make_unique<PosixFile>(std::string(path), native.path, fd.release(), writable,
                                      FileKey{st.st_dev, st.st_ino});
  // Windows reports an existing file that "always" dispositions opened.
  if (exists && (d == Disposition::kCreateAlways || d == Disposition::kOpenAlways)) SetLastError(kErrorAlreadyExists);
  return kErrorSuccess;
}

ErrorCode PosixEnv::DeleteFile(std::string_view path) {
  NativePath native;
  if (ErrorCode error = MapExisting(path, &native)) return Fail(error);
  struct stat st;
  // lstat judges a symbolic link itself, not what it points to.
  if (lstat(native.path.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno));
  if (S_ISDIR(st.st_mode) || ReadOnlyMode(st.st_mode)) return Fail(kErrorAccessDenied);
  if (InUse(native.path)) return Fail(kErrorSharingViolation);
  if (unlink(native.path.c_str()) != 0) return Fail(ErrorFromErrno(errno));
  return kErrorSuccess;
}

ErrorCode PosixEnv::MoveFile(std::string_view from, std::string_view to) {
  NativePath source, target;
  if (ErrorCode error = MapExisting(from, &source)) return Fail(error);
  if (ErrorCode error = mapper_.Map(to, &target)) return Fail(error);
  // The target's directory must exist; the target name itself may be missing.
  if (!target.parent_exists()) return Fail(kErrorPathNotFound);
  // The same file under another spelling of its name is a rename, not a clash.
  if (target.exists() && target.path != source.path) return Fail(kErrorAlreadyExists);
  if (InUse(source.path)) return Fail(kErrorSharingViolation);
  if (target.exists()) {
    // Only the case of the name changes: resolve the target name as given.
    std::string dir = target.path.substr(0, target.path.rfind('/') + 1);
    target.path = dir + AnsiToUtf8(ExtractFileName(to));
    if (rename(source.path.c_str(), target.path.c_str()) != 0) return Fail(ErrorFromErrno(errno));
    return kErrorSuccess;
  }
  // RENAME_NOREPLACE makes the no-clobber check and the move one step, so a target made after
  // mapping yields kErrorAlreadyExists instead of being replaced.
  if (renameat2(AT_FDCWD, source.path.c_str(), AT_FDCWD, target.path.c_str(), RENAME_NOREPLACE) != 0) {
    int e = errno;
    return Fail(e == EEXIST ? kErrorAlreadyExists : ErrorFromErrno(e));
  }
  return kErrorSuccess;
}

ErrorCode PosixEnv::GetFileAttributes(std::string_view path, FileAttributes* attributes) {
  NativePath native;
  if (ErrorCode error = MapExisting(path, &native)) return Fail(error);
  // Mapping often has the attributes already; stat, which follows links, runs only when it has
  // not.
  if (!native.has_status && stat(native.path.c_str(), &native.status) != 0) return Fail(ErrorFromErrno(errno));
  *attributes = AttributesOf(native.status);
  return kErrorSuccess;
}

ErrorCode PosixEnv::SetReadOnly(std::string_view path, bool read_only) {
  NativePath native;
  if (ErrorCode error = MapExisting(path, &native)) return Fail(error);
  struct stat st;
  if (stat(native.path.c_str(), &st) != 0) return Fail(ErrorFromErrno(errno));
  // Setting read-only clears all three write bits, while clearing it restores only the owner's:
  // 0644 becomes 0444, and 0444 becomes 0644.
  mode_t mode = read_only ? (st.st_mode & ~mode_t{0222}) : (st.st_mode | 0200);
  // 07777 keeps the permission and special bits and drops the file-type bits of st_mode.
  if (chmod(native.path.c_str(), mode & 07777) != 0) return Fail(ErrorFromErrno(errno));
  return kErrorSuccess;
}

ErrorCode PosixEnv::CreateDirectory(std::string_view path) {
  NativePath native;
  if (ErrorCode error = mapper_.Map(path, &native)) return Fail(error);
  // Map resolves names without regard to case, so an entry differing only in case counts as
  // present.
  if (native.exists()) return Fail(kErrorAlreadyExists);
  if (!native.parent_exists()) return Fail(kErrorPathNotFound);
  if (mkdir(native.path.c_str(), 0777) != 0) {
    int e = errno;
    // EEXIST here means the name appeared after the check above.
    return Fail(e == EEXIST ? kErrorAlreadyExists : ErrorFromErrno(e));
  }
  return kErrorSuccess;
}

ErrorCode PosixEnv::RemoveDirectory(std::string_view path) {
  NativePath native;
  if (ErrorCode error = MapExisting(path, &native)) return Fail(error);
  // A drive root is never removed.
  if (native.components == 0) return Fail(kErrorAccessDenied);
  if (rmdir(native.path.c_str()) != 0) {
    int e = errno;
    // ENOTDIR means the path names a file; it is reported as kErrorDirectory.
    return Fail(e == ENOTDIR ? kErrorDirectory : ErrorFromErrno(e));
  }
  return kErrorSuccess;
}

ErrorCode PosixEnv::FlushDirectory(std::string_view path) {
  NativePath native;
  if (ErrorCode error = MapExisting(path, &native)) return Fail(error);
  Fd fd(open(native.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // fsync on the directory makes its entry changes durable; errno comes from whichever of open or
  // fsync failed.
  if (fd.get() < 0 || fsync(fd.get()) != 0) return Fail(ErrorFromErrno(errno));
  return kErrorSuccess;
}

ErrorCode PosixEnv::FindFiles(std::string_view pattern, std::vector<FoundFile>* found) {
  found->clear();
  // Wildcards are allowed in the check; the directory part then maps as an ordinary path, or as
  // the current directory when the pattern has none.
  if (ErrorCode error = CheckPath(pattern, true)) return Fail(error);
  std::string_view name_pattern = ExtractFileName(pattern);
  std::string_view dir = ExtractFilePath(pattern);
  NativePath native;
  if (ErrorCode error = mapper_.Map(dir.empty() ? std::string_view(".") : dir, &native)) return Fail(error);
  // A missing directory gives a null handle and kErrorPathNotFound, as does one that cannot be
  // opened.
  std::unique_ptr<DIR, int (*)(DIR*)> d(native.exists() ? opendir(native.path.c_str()) : nullptr, closedir);
  if (!d) return Fail(kErrorPathNotFound);
  while (dirent* e = readdir(d.get())) {
    std::string_view raw(e->d_name);
    if (raw == "." || raw == "..") continue;
    bool lossless = false;
    // Names the system code page cannot represent are left out, since their code-page form would
    // not name the same entry.
    std::string name = Utf8ToAnsi(raw, &lossless);
    if (!lossless || !MatchWildcard(name_pattern, name)) continue;
    struct stat st;
    // Flag 0 follows links; an entry that vanished or cannot be read after readdir is skipped.
    if (fstatat(dirfd(d.get()), e->d_name, &st, 0) != 0) continue;
    found->push_back({std::move(name), AttributesOf(st)});
  }
  // An existing directory with no matching name gives kErrorFileNotFound, not an empty success.
  if (found->empty()) return Fail(kErrorFileNotFound);
  // readdir returns entries in no set order; sorting without regard to case gives callers a fixed
  // order by name.
  std::sort(found->begin(), found->end(),
            [](const FoundFile& a, const FoundFile& b) { return AnsiCompareNoCase(a.name, b.name) < 0; });
  return kErrorSuccess;
}

ErrorCode PosixEnv::GetTempPath(std::string* path) {
  const char* tmp = std::getenv("TMPDIR");
  // An unset or empty TMPDIR means /tmp, and a trailing slash is added, so /tmp becomes /tmp/
  // before ToWindows.
  std::string dir = tmp && *tmp ? tmp : "/tmp";
  if (dir.back() != '/') dir.push_back('/');
  *path = mapper_.ToWindows(dir);
  return kErrorSuccess;
}

ErrorCode PosixEnv::GetCurrentDirectory(std::string* path) {
  // With a null buffer and size 0, getcwd allocates a buffer of the needed size, which std::free
  // releases.
  std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), std::free);
  if (!cwd) return Fail(ErrorFromErrno(errno));
  *path = mapper_.ToWindows(cwd.get());
  return kErrorSuccess;
}

ErrorCode PosixEnv::ToNativePath(std::string_view path, std::string* native) {
  NativePath mapped;
  // The mapped path is returned whether or not its names exist; only a rejected path or a missing
  // drive fails.
  if (ErrorCode error = mapper_.Map(path, &mapped)) return Fail(error);
  *native = std::move(mapped.path);
  return kErrorSuccess;
}

}  // namespace orn::platform
