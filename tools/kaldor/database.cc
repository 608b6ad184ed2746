/*
 * Bridges the UTF-8 command line and the engine: it converts texts, builds the password list,
 * checks or creates the database directory and rewrites engine paths for display. TDatabase ties
 * these together in its constructor, in order. It gathers the passwords, checks the directory,
 * starts the engine, creates one session holding the passwords (or a terminal prompt hook when
 * there are none) and opens the directory on that session. Cursors are then made from that
 * directory. The destructor drops the session while the engine member still exists.
 */
#include "tools/kaldor/database.h"

#include <cstdlib>
#include <fstream>

#include "engine/base/names.h"
#include "platform/codepage.h"
#include "platform/env.h"
#include "platform/path.h"
#include "platform/terminal.h"

namespace orn::tools::kaldor {
namespace {

// True only when the attributes could be read and mark a directory; a missing path and a plain
// file both give false.
bool IsDirectory(std::string_view path) {
  platform::FileAttributes attributes;
  return platform::Env::Default()->GetFileAttributes(path, &attributes) == platform::kErrorSuccess &&
         attributes.directory;
}

// Creates the directory `path` (engine form) and its missing parents.
void CreateDirectories(std::string_view path, std::string_view shown) {
  // Trailing separators are cut, keeping at least one character so a lone "/" stays as it is.
  std::string_view trimmed = path;
  while (trimmed.size() > 1 && (trimmed.back() == '\\' || trimmed.back() == '/')) trimmed.remove_suffix(1);
  if (IsDirectory(trimmed)) return;
  std::string_view parent = platform::ExtractFilePath(trimmed);
  // Parents are created first. The size check stops the recursion once ExtractFilePath no longer
  // shortens the path.
  if (!parent.empty() && parent.size() < trimmed.size()) CreateDirectories(parent, shown);
  const platform::ErrorCode code = platform::Env::Default()->CreateDirectory(trimmed);
  // A directory that already exists counts as success too.
  if (code != platform::kErrorSuccess && code != platform::kErrorAlreadyExists) {
    throw TCommandError("cannot create the database directory " + std::string(shown));
  }
}

bool IsWindowsForm(std::string_view path) {
  // A drive letter ("C:...") or a leading backslash marks the Windows form; anything else is taken
  // as a native path.
  if (path.size() >= 2 && path[1] == ':') return true;
  return !path.empty() && path.front() == '\\';
}

}  // namespace

std::string EngineText(std::string_view utf8) { return platform::Utf8ToAnsi(utf8); }

void RequireDirectory(std::string_view path, std::string_view what) {
  if (!IsDirectory(path)) {
    std::string message(what);
    message += " not found: ";
    message += platform::AnsiToUtf8(path);
    throw TCommandError(message);
  }
}

std::vector<std::string> Passwords(const TPasswordOptions& options) {
  std::vector<std::string> passwords = options.Given;
  if (!options.File.empty()) {
    // Opened in binary mode, so lines from a CRLF file keep their '\r', which is stripped below.
    std::ifstream in(options.File, std::ios::binary);
    if (!in) throw TCommandError("cannot read the password file " + options.File);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) passwords.push_back(line);
    }
  }
  // The environment variable is read only when both options are unused, so even an empty password
  // file shuts it out.
  if (options.Given.empty() && options.File.empty()) {
    if (const char* value = std::getenv(kPasswordVariable); value != nullptr && *value != '\0') {
      passwords.emplace_back(value);
    }
  }
  return passwords;
}

std::string ShowPathsAsGiven(std::string_view text, std::string_view directory) {
  std::string prefix(directory);
  while (!prefix.empty() && (prefix.back() == '\\' || prefix.back() == '/')) prefix.pop_back();
  // A Windows-form directory already matches the engine's backslashes, and an empty one names no
  // files, so the text is returned as it is.
  if (prefix.empty() || IsWindowsForm(prefix)) return std::string(text);
  // Example: directory "./data/" trims to "./data" and the prefix becomes "./data\". In "cannot
  // open './data\T.dat'" the match follows a quote, so "./data/" is written and "T.dat" is copied
  // up to the closing quote, with any later backslashes turned to slashes.
  prefix += '\\';
  std::string shown;
  std::size_t at = 0;
  for (std::size_t found = text.find(prefix); found != std::string_view::npos; found = text.find(prefix, found + 1)) {
    // Only where a path starts: at the start of the text, after a blank or
    // a quote.
    if (found < at || (found > 0 && text[found - 1] != ' ' && text[found - 1] != '\'' && text[found - 1] != '"')) {
      continue;
    }
    shown.append(text.substr(at, found - at));
    shown.append(prefix, 0, prefix.size() - 1);
    shown += '/';
    at = found + prefix.size();
    // The rest of the path: up to a quote, a blank or the end of the text.
    for (; at < text.size() && text[at] != '\'' && text[at] != '"' && text[at] != ' ' && text[at] != '\n'; ++at) {
      shown += text[at] == '\\' ? '/' : text[at];
    }
  }
  shown.append(text.substr(at));
  return shown;
}

TDatabase::TDatabase(std::string_view directory, const TPasswordOptions& passwords, TDirectoryUse use)
    : given_directory_(directory), given_(Passwords(passwords)) {
  const std::string path = EngineText(directory);
  // An empty directory means a database in memory, so nothing on disk is checked or created.
  if (!path.empty()) {
    if (use == TDirectoryUse::kCreate) CreateDirectories(path, directory);
    RequireDirectory(path, "Database directory");
  }
  engine_.LoadLocales();
  engine_.Start(kLockFileName);
  session_ = std::make_unique<engine::TDataSession>(engine_);
  for (const std::string& password : given_) session_->AddPassword(EngineText(password));
  // The prompt goes where the user sees the tool's messages.
  if (given_.empty() && platform::IsTerminal(platform::StandardStream::kError)) {
    // The hook captures this, so it is valid only while this TDatabase, which owns the session,
    // lives.
    session_->SetPasswordHook([this] { return PromptPassword(); });
  }
  directory_ = &session_->OpenDirectory(path.empty() ? "Memory" : "kaldor", path, false);
}

TDatabase::~TDatabase() {
  // The session closes the database (rolling back an open transaction)
  // before the engine stops.
  session_.reset();
}

bool TDatabase::PromptPassword() {
  std::string password;
  // A failed read and an empty answer both return false without adding a password.
  if (!platform::ReadHiddenLine("Password (empty to give up): ", &password) || password.empty()) return false;
  session_->AddPassword(EngineText(password));
  return true;
}

std::unique_ptr<engine::TDataCursor> TDatabase::OpenTable(std::string_view table_name, bool read_only) {
  // The cursor is bound to this database's directory, so it must not outlive the TDatabase.
  auto cursor = std::make_unique<engine::TDataCursor>(*directory_);
  cursor->SetTableName(EngineText(table_name));
  cursor->ReadOnly = read_only;
  cursor->Open();
  return cursor;
}

std::string TDatabase::DataFileName(std::string_view table_name) {
  std::string data_file = directory_->Directory() + EngineText(table_name);
  const std::string& extension = engine_.Settings().TableDataExtension;
  // The size check comes first so substr never starts before the name. With extension ".dat", "T"
  // becomes the directory plus "T.dat", while "T.dat" stays as it is.
  if (data_file.size() < extension.size() ||
      !engine::SameText(std::string_view(data_file).substr(data_file.size() - extension.size()), extension)) {
    data_file += extension;
  }
  return data_file;
}

std::string TDatabase::Show(std::string_view text) const { return ShowPathsAsGiven(text, given_directory_); }

}  // namespace orn::tools::kaldor
