/*
 * Keeps the folders a connection reaches, each with its path and engine directory, and the
 * transaction bookkeeping that the virtual tables drive through Begin, Sync, Commit and Rollback.
 * Begin starts an engine transaction only for a folder's first writer, and only when none is open
 * yet. Sync commits it once, and Commit and Rollback count the writers down, clearing ownership at
 * zero. With an engine of its own, Folder opens unknown paths on first use and the destructor
 * closes them. KeepError and RethrowKept carry one engine error across SQLite by matching its
 * message.
 */
#include "engine/sql/sql_folders.h"

#include <utility>

#include "engine/base/error_codes.h"
#include "platform/codepage.h"
#include "platform/env.h"

namespace orn::engine {
namespace {

constexpr char kLockFileName[] = "kaldor.lck";

// Paths compare as given, without a trailing separator.
std::string_view Trimmed(std::string_view path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
  // A lone separator is kept, so "/" stays "/" while "C:\data\" becomes "C:\data".
  return path;
}

bool IsDirectory(std::string_view path) {
  platform::FileAttributes attributes;
  return platform::Env::Default()->GetFileAttributes(path, &attributes) == platform::kErrorSuccess &&
         attributes.directory;
}

}  // namespace

TSqlFolders::TSqlFolders() : engine_(std::make_unique<TDataEngine>()) {
  engine_->LoadLocales();
  engine_->Start(kLockFileName);
  own_session_ = std::make_unique<TDataSession>(*engine_);
  // A connection lives long: every query sees what other processes
  // committed since the last one.
  own_session_->SetStrictChangeDetection(true);
  session_ = own_session_.get();
}

TSqlFolders::TSqlFolders(TDataSession& session) : session_(&session) {}

TSqlFolders::~TSqlFolders() {
  // Opened directories are closed through the session before an own session goes, since session_
  // then points into it.
  for (TDataDirectory* directory : opened_) session_->CloseDirectory(directory);
  own_session_.reset();
}

void TSqlFolders::Add(std::string_view path, TDataDirectory& directory) {
  auto folder = std::make_unique<TSqlFolder>();
  folder->Path = Trimmed(path);
  folder->Directory = &directory;
  folders_.push_back(std::move(folder));
}

TSqlFolder& TSqlFolders::Folder(std::string_view path) {
  const std::string_view key = Trimmed(path);
  for (const auto& folder : folders_) {
    if (folder->Path == key) return *folder;
  }
  const std::string engine_path = platform::Utf8ToAnsi(key);
  // KALDOR_OSENOENT is raised when there is no own engine, when the path is empty, or when it is
  // not an existing directory.
  if (engine_ == nullptr || key.empty() || !IsDirectory(engine_path)) {
    session_->Engine().RaiseError(KALDOR_OSENOENT, {.DatabaseName = engine_path});
  }
  TDataDirectory& directory = session_->OpenDirectory("SQL", engine_path, false);
  // The directory is recorded in opened_ so the destructor closes it; added folders are never
  // closed here.
  opened_.push_back(&directory);
  Add(key, directory);
  return *folders_.back();
}

void TSqlFolders::KeepError(std::exception_ptr error, std::string message) {
  kept_error_ = std::move(error);
  kept_message_ = std::move(message);
}

void TSqlFolders::RethrowKept(std::string_view message) {
  std::exception_ptr error = std::exchange(kept_error_, nullptr);
  // The kept error is cleared whether or not the messages match, so it cannot be raised for a
  // later, unrelated message.
  if (error != nullptr && message == kept_message_) std::rethrow_exception(error);
}

void TSqlFolders::Begin(TSqlFolder& folder) {
  if (folder.Writers == 0) {
    folder.OwnTransaction = !folder.Directory->InTransaction();
    folder.Committed = false;
    if (folder.OwnTransaction) folder.Directory->StartTransaction();
  }
  ++folder.Writers;
}

void TSqlFolders::Sync(TSqlFolder& folder) {
  // Committed makes the commit run at most once per transaction, however many tables of the folder
  // sync.
  if (folder.OwnTransaction && !folder.Committed && folder.Directory->InTransaction()) {
    folder.Directory->Commit();
    folder.Committed = true;
  }
}

void TSqlFolders::Commit(TSqlFolder& folder) {
  // The commit itself ran when the first table synced; a table that never
  // synced (SQLite skips the sync of a connection without a journal) does
  // it here.
  Sync(folder);
  // The count is checked before it is lowered, so an unmatched call cannot drive Writers below 0.
  if (folder.Writers > 0 && --folder.Writers == 0) folder.OwnTransaction = false;
}

void TSqlFolders::Rollback(TSqlFolder& folder) {
  if (folder.OwnTransaction && !folder.Committed && folder.Directory->InTransaction()) {
    folder.Directory->Rollback();
  }
  // The transaction is marked ended even when it was not ours, so a later Sync of another table of
  // the folder commits nothing.
  folder.Committed = true;
  if (folder.Writers > 0 && --folder.Writers == 0) folder.OwnTransaction = false;
}

}  // namespace orn::engine
