/*
 * Implements the database component. The constructor picks a session and registers with it. The
 * setters normalise names through ShortText and ConvertSlashes, and only store them while a stored
 * form is read. DoConnect binds to the session by name, activates it and borrows a TDataDirectory
 * from its engine session. DoDisconnect closes the datasets first and then gives the directory
 * back, unless it was attached. The destructor and SessionDestroyed catch every error.
 * Transactions and Backup need a connection; Execute connects itself.
 */
#include "components/kaldor_database.h"

#include <memory>
#include <string>
#include <vector>

#include "components/component_messages.h"
#include "components/database_names.h"
#include "components/engine_text.h"
#include "components/kaldor_engine.h"
#include "components/kaldor_query.h"
#include "components/kaldor_session.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_session.h"
#include "framework/exception.h"
#include "platform/codepage.h"

namespace orn::components {
namespace {

// The session a new database of `owner` joins; nullptr when there is none.
TKALDORSession* SessionFor(framework::TComponent* owner) {
  // The auto-named session wins over `owner` itself. DefaultSession may give nullptr, which the
  // constructor reports as an error.
  if (TKALDORSession* session = TKALDORSession::AutoSessionOf(owner)) return session;
  if (auto* session = dynamic_cast<TKALDORSession*>(owner)) return session;
  return DefaultSession();
}

}  // namespace

TKALDORDatabase::TKALDORDatabase(framework::TComponent* owner) : TCustomConnection(owner) {
  session_ = SessionFor(owner);
  if (session_ == nullptr) RaiseComponentError(TComponentMessage::kNoEngine);
  // Taking the session's name lets a later AttachSession find the same session again.
  session_name_ = session_->SessionName();
  session_->AddDatabase(*this);
}

TKALDORDatabase::~TKALDORDatabase() {
  Destroying();
  // A destructor cannot report: a failed disconnect only forgets the engine
  // database, which its engine session frees in the end.
  try {
    Close();
  } catch (...) {
    handle_ = nullptr;
  }
  // session_ is nullptr once the database's default session was destroyed before it.
  if (session_ != nullptr) session_->RemoveDatabase(*this);
}

std::u16string TKALDORDatabase::EngineVersion() const { return EngineVersionText(); }

bool TKALDORDatabase::Reading() const { return ComponentState().Contains(framework::TComponentStateFlag::csReading); }

void TKALDORDatabase::SetDatabaseName(std::u16string_view value) {
  // For example, "data/sales" becomes "data\sales". Because the comparison below uses this
  // normalised form, reassigning an equivalent spelling does nothing.
  std::u16string name = ConvertSlashes(ShortText(value));
  if (Reading()) {
    database_name_ = std::move(name);
    return;
  }
  if (name == database_name_) return;
  CheckInactive();
  // A temporary database may carry a path as its name. An empty name passes here and is checked on
  // connect.
  if (!name.empty() && !temporary_ && IsPathName(name)) {
    RaiseComponentError(TComponentMessage::kInvalidDatabaseName, {name});
  }
  // This check may delete an unused temporary database of the same name.
  CheckDatabaseNameUnique(name);
  database_name_ = std::move(name);
}

void TKALDORDatabase::SetDirectory(std::u16string_view value) {
  std::u16string directory = ConvertSlashes(ShortText(value));
  if (Reading()) {
    directory_ = std::move(directory);
    return;
  }
  if (directory == directory_) return;
  CheckInactive();
  std::u16string_view stored = TrimText(directory);
  while (!stored.empty() && stored.back() == u'\\') stored.remove_suffix(1);
  directory_ = stored;
}

void TKALDORDatabase::SetRemoteDatabase(std::u16string_view value) {
  std::u16string name(StripBackslashes(ConvertSlashes(ShortText(value))));
  if (Reading()) {
    remote_database_ = std::move(name);
    return;
  }
  if (name == remote_database_) return;
  CheckInactive();
  remote_database_ = std::move(name);
}

void TKALDORDatabase::SetKeepConnection(bool value) {
  if (value == keep_connection_) return;
  keep_connection_ = value;
  // Switching the option off disconnects only when no dataset holds the database.
  if (!value && ref_count_ == 0 && Connected()) Close();
}

void TKALDORDatabase::SetKeepTablesOpen(bool value) {
  CheckInactive();
  keep_tables_open_ = value;
}

void TKALDORDatabase::SetSessionName(std::u16string_view value) {
  std::u16string name = ShortText(value);
  if (Reading()) {
    session_name_ = std::move(name);
    return;
  }
  if (name == session_name_) return;
  CheckInactive();
  session_name_ = std::move(name);
  // An unknown name keeps the current session. A name taken in the new session is cleared and the
  // error passes on.
  AttachSession(false);
}

bool TKALDORDatabase::InTransaction() const { return handle_ != nullptr && handle_->InTransaction(); }

// With attached_ set, DoDisconnect only forgets the handle. The name and directory come from the
// engine unchecked.
void TKALDORDatabase::AttachHandle(engine::TDataDirectory& directory) {
  handle_ = &directory;
  attached_ = true;
  database_name_ = platform::AnsiToUtf16(directory.DatabaseName());
  directory_ = platform::AnsiToUtf16(directory.Directory());
}

void TKALDORDatabase::CheckActive() const {
  if (handle_ == nullptr) RaiseComponentError(TComponentMessage::kDatabaseClosed);
}

void TKALDORDatabase::CheckInactive() const {
  if (handle_ != nullptr) RaiseComponentError(TComponentMessage::kDatabaseOpen);
}

void TKALDORDatabase::CheckDatabaseName() const {
  if (database_name_.empty() && !temporary_) RaiseComponentError(TComponentMessage::kMissingDatabaseName);
}

void TKALDORDatabase::CheckDatabaseNameUnique(std::u16string_view name) {
  if (name.empty() || session_ == nullptr) return;
  for (TKALDORDatabase* other : session_->Databases()) {
    // `name` is the looked-for side, so a path name is compared as a path.
    if (other == this || !SameDatabaseName(name, other->DatabaseName())) continue;
    if (!other->Temporary() || other->RefCount() > 0) {
      RaiseComponentError(TComponentMessage::kDuplicateDatabaseName, {name});
    }
    delete other;  // leaves the session's list; stop iterating it
    return;
  }
}

void TKALDORDatabase::AttachSession(bool activate) {
  TKALDOREngine* engine = Engine();
  // Without an engine component, no session can be found.
  TKALDORSession* found = engine != nullptr ? engine->FindSession(session_name_) : nullptr;
  if (found == nullptr) {
    if (activate) RaiseComponentError(TComponentMessage::kInvalidSessionName, {session_name_});
    found = session_;
  }
  // Switching sessions moves the database from one session's list to the other's.
  if (found != session_) {
    if (session_ != nullptr) session_->RemoveDatabase(*this);
    session_ = found;
    session_->AddDatabase(*this);
  }
  try {
    CheckDatabaseNameUnique(database_name_);
  } catch (...) {
    // Without the clear, the database would keep a name that duplicates one in its new session.
    database_name_.clear();
    throw;
  }
  // Activating the session gives it the engine session that DoConnect needs.
  if (activate) session_->SetActive(true);
}

void TKALDORDatabase::SessionDestroyed(TKALDORSession& session) {
  try {
    Close();
  } catch (...) {
    // The dying session's engine session frees the engine database.
    handle_ = nullptr;
    attached_ = false;
    ref_count_ = 0;
  }
  session.RemoveDatabase(*this);
  session_ = nullptr;
  // A database of the destroyed default session stays without a session.
  if (&session == DefaultSession()) return;
  session_name_.clear();
  // With the name cleared, AttachSession binds to whatever session the engine finds for an empty
  // name; if none is found, the database keeps no session.
  try {
    AttachSession(false);
  } catch (...) {
    // The name was taken in the default session: it is cleared.
  }
}

void TKALDORDatabase::DoConnect() {
  if (handle_ != nullptr) return;
  CheckDatabaseName();
  // Raises for an unknown session name, and activates the session before its engine session is
  // read.
  AttachSession(true);
  engine::TDataSession* data_session = session_->EngineSession();
  if (data_session == nullptr) RaiseComponentError(TComponentMessage::kSessionInactive);
  if (session_->SessionType() == TSessionType::stRemote) {
    // A remote session opens the server's name with an empty directory.
    handle_ = &data_session->OpenDirectory(EngineText(remote_database_), "", keep_tables_open_);
  } else {
    const std::string name = EngineText(StripBackslashes(database_name_));
    // For example, "\memory\" opens "memory" with an empty directory, so Directory is ignored.
    const std::u16string_view directory = IsMemoryName(database_name_) ? std::u16string_view() : directory_;
    handle_ = &data_session->OpenDirectory(name, EngineText(directory), keep_tables_open_);
  }
  // The handle came from the engine session, so the disconnect closes it there.
  attached_ = false;
}

void TKALDORDatabase::DoDisconnect() {
  // The datasets go first, last opened first, while the engine database is
  // still there for them to close their cursors on.
  CloseDataSets();
  if (handle_ == nullptr) return;
  if (attached_) {
    attached_ = false;
  } else if (session_ != nullptr && session_->EngineSession() != nullptr) {
    // When the engine session is already gone, the handle is only dropped.
    session_->EngineSession()->CloseDirectory(handle_);
  }
  handle_ = nullptr;
  ref_count_ = 0;
}

void TKALDORDatabase::Loaded() {
  TCustomConnection::Loaded();
  // With a stored Connected, binding is left to DoConnect, which attaches with activation.
  if (!StreamedConnected()) AttachSession(false);
}

void TKALDORDatabase::StartTransaction(const framework::TStringList* tables) {
  CheckActive();
  if (InTransaction()) {
    RaiseComponentError(TComponentMessage::kTransactionActive, {database_name_});
  }
  std::vector<std::string> names;
  // A nullptr list leaves `names` empty, which covers all tables.
  if (tables != nullptr) names.assign(tables->begin(), tables->end());
  handle_->StartTransaction(names);
}

void TKALDORDatabase::Commit(bool force_flush) {
  CheckActive();
  EndTransaction(TTransactionEnd::kCommit, force_flush);
}

void TKALDORDatabase::Rollback() {
  CheckActive();
  EndTransaction(TTransactionEnd::kRollback);
}

bool TKALDORDatabase::Backup(std::u16string_view backup_name, std::u16string_view backup_description,
                             std::uint8_t compression, const framework::TStringList& table_names) {
  CheckActive();
  engine::TDataDirectory& directory = *handle_;
  // The engine takes a context pointer with each handler, so the lambdas capture nothing and get
  // this component back through `context`.
  directory.SetProgressHandler(this, [](void* context, const std::string& step, std::uint16_t percent_done) {
    auto* self = static_cast<TKALDORDatabase*>(context);
    if (self->on_backup_progress_) self->on_backup_progress_(self, platform::AnsiToUtf16(step), percent_done);
  });
  directory.SetLogHandler(this, [](void* context, const std::string& message) {
    auto* self = static_cast<TKALDORDatabase*>(context);
    if (self->on_backup_log_) self->on_backup_log_(self, platform::AnsiToUtf16(message));
  });
  // The hooks go whatever happens: between calls the engine database holds none.
  struct TRemoveHooks {
    engine::TDataDirectory& directory;
    ~TRemoveHooks() {
      directory.SetProgressHandler(nullptr, nullptr);
      directory.SetLogHandler(nullptr, nullptr);
    }
  } remove_hooks{directory};
  const std::vector<std::string> names(table_names.begin(), table_names.end());
  // The last two flags ask the engine for progress and log reports only when a handler is
  // assigned.
  return directory.Backup(EngineText(backup_name), EngineText(backup_description), compression, names,
                          static_cast<bool>(on_backup_progress_), static_cast<bool>(on_backup_log_));
}

void TKALDORDatabase::EndTransaction(TTransactionEnd end, bool force_flush) {
  if (!InTransaction()) RaiseComponentError(TComponentMessage::kNoTransaction, {database_name_});
  if (end == TTransactionEnd::kCommit) {
    // Commit options are set by name; only ForceFlush is given.
    handle_->Commit({.ForceFlush = force_flush});
  } else {
    handle_->Rollback();
  }
}

std::int32_t TKALDORDatabase::Execute(std::u16string_view sql, const TKALDORParams* params, TKALDORQuery* query) {
  // Connecting first makes connection errors raise before any query is built.
  SetConnected(true);
  std::unique_ptr<TKALDORQuery> own;
  if (query == nullptr) {
    // The query made for the call has no owner; the unique_ptr destroys it on return and on an
    // exception.
    own = std::make_unique<TKALDORQuery>(nullptr);
    query = own.get();
  }
  // The query is closed first so that its session, database and SQL can be changed, even for a
  // query the caller reuses.
  query->Close();
  query->SetSessionName(session_name_);
  query->SetDatabaseName(database_name_);
  query->SetSQL(sql);
  if (params != nullptr) query->Params() = *params;
  query->ExecSQL();
  // The count comes from the query's last ExecSQL.
  return query->RowsAffected();
}

}  // namespace orn::components
