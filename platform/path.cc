/*
 * Checks, splits and matches Windows-form paths byte by byte, with both '\' and '/' as separators.
 * CheckPath is meant to run first, and ParsePath assumes its rules hold. MatchWildcard uses a
 * backtracking matcher. The Extract functions return views into their argument, so the argument
 * must outlive the result.
 */
#include "platform/path.h"

#include "platform/codepage.h"

namespace orn::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool HasDrive(std::string_view path) { return path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0]); }

// Windows drops trailing dots and blanks from every name but "." and "..".
std::string TrimName(std::string_view name) {
  // "name. " becomes "name"; "..." trims to "", which ParsePath then drops.
  if (name == "." || name == "..") return std::string(name);
  size_t end = name.size();
  while (end > 0 && (name[end - 1] == '.' || name[end - 1] == ' ')) --end;
  return std::string(name.substr(0, end));
}

// Greedy matching with one backtrack point: `star` is the last '*' seen and `mark` the name
// position it began at. On a mismatch the '*' swallows one more character and matching resumes
// after it. For "*.txt" against "a.txt", 'a' fails against '.', so the star covers "a" and ".txt"
// then matches.
bool MatchFrom(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0, star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (pi < p.size() && (p[pi] == '?' || AnsiUpperChar(static_cast<unsigned char>(p[pi])) ==
                                                     AnsiUpperChar(static_cast<unsigned char>(n[ni])))) {
      ++pi;
      ++ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

ErrorCode CheckPath(std::string_view path, bool allow_wildcards) {
  if (path.empty()) return kErrorPathNotFound;
  if (path.size() > kMaxPath) return kErrorFilenameTooLong;
  for (size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c < 32 || c == '<' || c == '>' || c == '|' || c == '"') return kErrorInvalidName;
    if ((c == '?' || c == '*') && !allow_wildcards) return kErrorInvalidName;
    // A ':' is allowed only at index 1 after a letter, as in "C:".
    if (c == ':' && !(i == 1 && IsDriveLetter(path[0]))) return kErrorInvalidName;
  }
  // Runs after the character loop, so "\\a<b" gives kErrorInvalidName rather than
  // kErrorPathNotFound.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return kErrorPathNotFound;
  return kErrorSuccess;
}

ParsedPath ParsePath(std::string_view path) {
  ParsedPath parsed;
  if (HasDrive(path)) {
    parsed.root = ParsedPath::Root::kDrive;
    parsed.drive = static_cast<char>(AnsiLowerChar(static_cast<unsigned char>(path[0])));
    path.remove_prefix(2);
  } else if (!path.empty() && path[0] == '\\') {
    parsed.root = ParsedPath::Root::kDrive;
    parsed.drive = 'c';
  } else if (!path.empty() && path[0] == '/') {
    parsed.root = ParsedPath::Root::kNative;
  }
  size_t start = 0;
  // The `<=` also handles the name after the last separator. "C:\a\.\b\..\c." yields drive 'c' and
  // components {"a", "c"}.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    std::string name = TrimName(path.substr(start, end - start));
    if (name == "..") {
      // A ".." at the root is dropped, as Windows does.
      if (!parsed.components.empty()) parsed.components.pop_back();
    } else if (!name.empty() && name != ".") {
      parsed.components.push_back(std::move(name));
    }
    start = end + 1;
  }
  return parsed;
}

bool MatchWildcard(std::string_view pattern, std::string_view name) {
  // Handled here because MatchFrom would need a literal dot.
  if (pattern == "*.*") return true;
  return MatchFrom(pattern, name);
}

std::string_view ExtractFileName(std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1]) && !(i == 2 && HasDrive(path))) --i;
  return path.substr(i);
}

std::string_view ExtractFilePath(std::string_view path) {
  return path.substr(0, path.size() - ExtractFileName(path).size());
}

std::string_view ExtractFileExt(std::string_view path) {
  std::string_view name = ExtractFileName(path);
  size_t dot = name.rfind('.');
  // Searches only the file name, so a dot in a folder name is ignored; "a.tar.gz" gives ".gz".
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string IncludeTrailingBackslash(std::string_view path) {
  std::string out(path);
  if (!out.empty() && !IsSeparator(out.back())) out.push_back('\\');
  return out;
}

}  // namespace orn::platform
