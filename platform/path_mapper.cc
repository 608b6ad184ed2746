#include "platform/path_mapper.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/codepage.h"
#include "platform/path.h"

namespace orn::platform {
namespace {

bool IsDirectory(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Exists(const std::string& native) {
  struct stat st;
  return stat(native.c_str(), &st) == 0;
}

std::string Join(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The entry of `dir` whose code-page name equals `name` without regard to
// case; the first in byte order when there are several, "" when none;
// nothing when `dir` cannot be read as a directory.
std::optional<std::string> FindNoCase(const std::string& dir, const std::string& name) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
  if (!d) return std::nullopt;
  std::string best;
  while (dirent* e = readdir(d.get())) {
    bool lossless = false;
    std::string ansi = Utf8ToAnsi(e->d_name, &lossless);
    if (!lossless || AnsiCompareNoCase(ansi, name) != 0) continue;
    if (best.empty() || std::string_view(e->d_name) < best) best = e->d_name;
  }
  return best;
}

}  // namespace

PathMapper::PathMapper(std::string drives_root) : drives_root_(std::move(drives_root)) {
  while (drives_root_.size() > 1 && drives_root_.back() == '/') drives_root_.pop_back();
}

std::string PathMapper::DefaultDrivesRoot() {
  if (const char* drives = std::getenv("ORN_DRIVES"); drives && *drives) return drives;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) return std::string(data) + "/orn/drives";
  const char* home = std::getenv("HOME");
  return std::string(home && *home ? home : "/root") + "/.local/share/orn/drives";
}

ErrorCode PathMapper::Map(std::string_view path, NativePath* out, bool allow_wildcards) const {
  if (ErrorCode error = CheckPath(path, allow_wildcards)) return error;
  ParsedPath parsed = ParsePath(path);
  std::string base;
  switch (parsed.root) {
    case ParsedPath::Root::kDrive: base = drives_root_ + "/" + parsed.drive; break;
    case ParsedPath::Root::kNative: base = "/"; break;
    case ParsedPath::Root::kRelative: {
      std::unique_ptr<char, void (*)(void*)> cwd(getcwd(nullptr, 0), std::free);
      if (!cwd) return ErrorFromErrno(errno);
      base = cwd.get();
      break;
    }
  }
  const auto& names = parsed.components;
  out->components = names.size();

  // The usual case: every name is spelled as it is on disk (the drive's
  // directory then exists too).
  std::string as_given = base;
  for (const auto& name : names) as_given = Join(as_given, AnsiToUtf8(name));
  out->has_status = !names.empty() && stat(as_given.c_str(), &out->status) == 0;
  if (out->has_status) {
    out->path = std::move(as_given);
    out->existing = names.size();
    return kErrorSuccess;
  }
  // The folder is spelled as it is on disk (the usual case for a file that
  // is missing or differs in case): only the last name needs looking for,
  // and a folder that reads is there (and so is its drive).
  std::string parent = base;
  for (size_t i = 0; i + 1 < names.size(); ++i) parent = Join(parent, AnsiToUtf8(names[i]));
  if (!names.empty()) {
    if (const std::optional<std::string> found = FindNoCase(parent, names.back())) {
      if (found->empty()) {
        out->path = std::move(as_given);
        out->existing = names.size() - 1;
      } else {
        out->path = Join(parent, *found);
        out->existing = names.size();
      }
      return kErrorSuccess;
    }
  }
  if (parsed.root == ParsedPath::Root::kDrive && !IsDirectory(base)) return kErrorPathNotFound;
  if (names.empty()) {
    out->path = std::move(as_given);
    out->existing = 0;
    return kErrorSuccess;
  }

  // Walk name by name, looking for case-insensitive matches.
  std::string current = base;
  size_t existing = 0;
  bool missing = false;
  for (size_t i = 0; i < names.size(); ++i) {
    std::string utf8 = AnsiToUtf8(names[i]);
    if (!missing) {
      std::string exact = Join(current, utf8);
      if (Exists(exact)) {
        current = std::move(exact);
      } else if (const std::optional<std::string> found = FindNoCase(current, names[i]); found && !found->empty()) {
        current = Join(current, *found);
      } else {
        current = std::move(exact);
        missing = true;
      }
      // A file on the way counts as missing: nothing exists below it.
      if (!missing && i + 1 < names.size() && !IsDirectory(current)) missing = true;
      if (!missing) ++existing;
    } else {
      current = Join(current, utf8);
    }
  }
  out->path = std::move(current);
  out->existing = existing;
  return kErrorSuccess;
}

std::string PathMapper::ToWindows(const std::string& native) const {
  const std::string prefix = drives_root_ + "/";
  if (native.size() > prefix.size() && native.compare(0, prefix.size(), prefix) == 0) {
    std::string rest = native.substr(prefix.size());
    if (rest.size() >= 1 && rest[0] >= 'a' && rest[0] <= 'z' && (rest.size() == 1 || rest[1] == '/')) {
      std::string windows(1, static_cast<char>(rest[0] - 'a' + 'A'));
      windows += ":\\";
      for (char c : rest.substr(rest.size() == 1 ? 1 : 2)) windows.push_back(c == '/' ? '\\' : c);
      return Utf8ToAnsi(windows);
    }
  }
  return Utf8ToAnsi(native);
}

}  // namespace orn::platform
