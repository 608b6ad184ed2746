// The database folders one SQLite connection reaches through the virtual
// tables of the "kaldor" module, and the engine transaction each of them
// runs while SQLite writes to its tables.
//
// The folders come from an engine session: either one the caller owns (the
// kaldor tool, the components), with folders it opened already and added
// here, or an engine and session of their own (the loadable extension),
// which open a folder the first time a table of it is named.
//
// Transactions: the first table of a folder that SQLite begins writing to
// starts an all-tables transaction on the folder, unless one is open
// already (the caller's, which the caller then also ends); the first table
// that syncs commits it, and a rollback before that rolls it back. Folders
// commit one after another: a statement writing to two folders is atomic
// in each, not across them.
//
// Used on the connection's thread.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"

namespace orn::engine {

// One folder and its transaction.
struct TSqlFolder {
  std::string Path;
  TDataDirectory* Directory = nullptr;
  // Tables SQLite began a transaction on and has not ended.
  int Writers = 0;
  // The transaction is ours to end, and whether it was committed already.
  bool OwnTransaction = false;
  bool Committed = false;
};

class TSqlFolders {
 public:
  // Folders opened through an engine and session of their own, started
  // with the lock file "kaldor.lck"; the session detects changes strictly.
  TSqlFolders();
  // Folders of `session`, which must outlive this object; only those added
  // are reached.
  explicit TSqlFolders(TDataSession& session);
  // Gives back the folders it opened (rolling back their transactions).
  ~TSqlFolders();

  TSqlFolders(const TSqlFolders&) = delete;
  TSqlFolders& operator=(const TSqlFolders&) = delete;

  // Makes `directory` the folder of `path` (as the virtual tables name it).
  void Add(std::string_view path, TDataDirectory& directory);

  // The folder of `path` (UTF-8; a Windows-form or native path): one added,
  // or, with an engine of its own, the folder opened on first use.
  // KALDOR_OSENOENT (raised as an engine error) when there is none.
  TSqlFolder& Folder(std::string_view path);

  // The engine session the folders belong to.
  TDataSession& Session() { return *session_; }

  // The last engine error a virtual table handed to SQLite as a message
  // (UTF-8), kept so that the caller who gets that message can raise the
  // engine error itself.
  void KeepError(std::exception_ptr error, std::string message);
  // Raises the kept error when SQLite's `message` is its message; forgets
  // it either way.
  void RethrowKept(std::string_view message);

  // The transaction steps, called by the virtual tables of `folder`; each
  // raises the engine's errors.
  void Begin(TSqlFolder& folder);
  void Sync(TSqlFolder& folder);
  void Commit(TSqlFolder& folder);
  void Rollback(TSqlFolder& folder);

 private:
  std::unique_ptr<TDataEngine> engine_;
  std::unique_ptr<TDataSession> own_session_;
  TDataSession* session_;
  std::vector<std::unique_ptr<TSqlFolder>> folders_;
  // The folders this object opened, given back when it goes.
  std::vector<TDataDirectory*> opened_;
  std::exception_ptr kept_error_;
  std::string kept_message_;
};

}  // namespace orn::engine
