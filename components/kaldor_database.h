// The database component: names a database (a directory of tables),
// connects to it through its session component and offers transactions.
// While connected its Handle is the engine database (TDataDirectory) that
// the session's engine session opened; the engine session shares one engine
// database among all openers of a directory, so the component borrows it and
// gives it back on disconnect.
//
// Names and directories given to the component go through the engine's
// short strings (system code page, at most 255 characters) with every "/"
// turned into "\". While a stored form is being read the setters only store
// the values; the checks run when the component connects or is Loaded.
//
// Datasets register with the connection as kDataSet clients; a disconnect
// tells them (through their ConnectChangeEvent) before the engine database
// is given back.
//
// Used from one thread at a time (the GUI thread).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "framework/connection.h"
#include "framework/string_list.h"

namespace orn::engine {
class TDataDirectory;
}  // namespace orn::engine

namespace orn::components {

class TKALDORSession;
class TKALDORDatabase;
class TKALDORParams;
class TKALDORQuery;

// Reports of a long operation: the step under way and how far it got.
using TSteppedProgressEvent =
    std::function<void(TKALDORDatabase* sender, const std::u16string& step, std::uint16_t percent_done)>;
// One line of an operation's log.
using TLogEvent = std::function<void(TKALDORDatabase* sender, const std::u16string& log_message)>;

class TKALDORDatabase : public framework::TCustomConnection {
 public:
  // Attaches the new database to, in this order of preference, the
  // auto-named session of `owner`, `owner` itself when it is a session
  // component, or the default session, and takes that session's name.
  // Raises "There is no engine component" when there is no session.
  explicit TKALDORDatabase(framework::TComponent* owner);

  // Disconnects (handlers run from here must not raise) and leaves the
  // session.
  ~TKALDORDatabase() override;

  // Always "4.27 Build 4"; assigning is ignored.
  std::u16string EngineVersion() const;
  void SetEngineVersion(std::u16string_view) {}

  // The name datasets find the database by. Assigning the current name does
  // nothing; otherwise an open database raises "Cannot perform this
  // operation on an open database", a path as the name of a permanent
  // database "Database name '<name>' is not valid", and a name another
  // database of the session has "Database name '<name>' already exists"
  // (an unused temporary one of that name is destroyed instead).
  const std::u16string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(std::u16string_view value);

  // The disk directory; empty means the process's current directory.
  // Stored trimmed and without trailing "\" (a stored form's value is kept
  // as read). Assigning the current value does nothing; any other change of
  // an open database raises "Cannot perform this operation on an open
  // database".
  const std::u16string& Directory() const { return directory_; }
  void SetDirectory(std::u16string_view value);

  // The database's name on the server (remote sessions): trimmed, without
  // leading and trailing "\"; changes only while closed.
  const std::u16string& RemoteDatabase() const { return remote_database_; }
  void SetRemoteDatabase(std::u16string_view value);

  // Stay connected when the last dataset that opened the database through
  // the session closes (default true). Switching it off disconnects a
  // database no dataset uses.
  bool KeepConnection() const { return keep_connection_; }
  void SetKeepConnection(bool value);

  // Handed to the engine database when connecting: table files stay open
  // after their last cursor closes. Changes only while closed, even to the
  // same value.
  bool KeepTablesOpen() const { return keep_tables_open_; }
  void SetKeepTablesOpen(bool value);

  // The session the database belongs to; empty means the default session.
  // A change (only while closed) attaches to the session of that name when
  // there is one.
  const std::u16string& SessionName() const { return session_name_; }
  void SetSessionName(std::u16string_view value);

  // The session component; nullptr only after the default session was
  // destroyed before the database.
  TKALDORSession* Session() const { return session_; }

  // The engine database while connected, else nullptr.
  engine::TDataDirectory* Handle() const { return handle_; }

  // True for a database a session created for a dataset: it may carry a
  // path as its name, connects without one, and yields its name to a
  // permanent database.
  bool Temporary() const { return temporary_; }
  void SetTemporary(bool value) { temporary_ = value; }

  // Datasets that opened the database through the session; 0 after a
  // disconnect.
  int RefCount() const { return ref_count_; }

  // True when Handle was handed over by AttachHandle.
  bool Attached() const { return attached_; }

  // Connected with an active transaction.
  bool InTransaction() const;

  // Wraps an engine database the engine already has open: Handle, name and
  // directory are taken from it as they are; a disconnect only forgets it.
  void AttachHandle(engine::TDataDirectory& directory);

  // "Cannot perform this operation on a closed database" unless connected.
  void CheckActive() const;
  // "Cannot perform this operation on an open database" while connected.
  void CheckInactive() const;
  // "Database name is missing" for a permanent database without name.
  void CheckDatabaseName() const;
  // Raises "Database name '<name>' already exists" when another database
  // of the session that is permanent or in use answers to `name`; destroys
  // an unused temporary one instead.
  void CheckDatabaseNameUnique(std::u16string_view name);

  // Starts a transaction over `tables` (table names), or over all tables
  // for nullptr. Raises on a closed database and "Database '<name>' already
  // has an active transaction"; engine errors pass on.
  virtual void StartTransaction(const framework::TStringList* tables);

  // End the transaction, writing its changes (flushing the operating
  // system's buffers with `force_flush`) or dropping them. Raise on a closed
  // database and "Database '<name>' has no active transaction"; engine
  // errors pass on and keep the transaction.
  virtual void Commit(bool force_flush);
  virtual void Rollback();

  // Connects, then runs the SQL statements `sql` through `query` (closed
  // first, its session and database set to this component's, its SQL and,
  // when given, its parameters replaced by `params`) or through a query
  // made for the call, and answers the rows they inserted, changed or
  // deleted. The query's errors pass on (TKALDORQuery::ExecSQL).
  std::int32_t Execute(std::u16string_view sql, const TKALDORParams* params = nullptr, TKALDORQuery* query = nullptr);

  // Writes the tables `table_names` into the backup file `backup_name`
  // (compression 0 stores, 1 to 9 are zlib levels), raising OnBackupProgress
  // and OnBackupLog on this thread while it runs. Answers whether the backup
  // file was written completely; failures of the backup itself are a false
  // result and a log line. Raises on a closed database; an engine error that
  // escapes the backup passes on.
  bool Backup(std::u16string_view backup_name, std::u16string_view backup_description, std::uint8_t compression,
              const framework::TStringList& table_names);

  // The backup's events. The restore events are kept with the form but never
  // raised: the component offers no restore.
  const TSteppedProgressEvent& OnBackupProgress() const { return on_backup_progress_; }
  void SetOnBackupProgress(TSteppedProgressEvent event) { on_backup_progress_ = std::move(event); }
  const TLogEvent& OnBackupLog() const { return on_backup_log_; }
  void SetOnBackupLog(TLogEvent event) { on_backup_log_ = std::move(event); }
  const TSteppedProgressEvent& OnRestoreProgress() const { return on_restore_progress_; }
  void SetOnRestoreProgress(TSteppedProgressEvent event) { on_restore_progress_ = std::move(event); }
  const TLogEvent& OnRestoreLog() const { return on_restore_log_; }
  void SetOnRestoreLog(TLogEvent event) { on_restore_log_ = std::move(event); }

 protected:
  // Connect: checks the name, attaches to the session by SessionName
  // ("Session name '<name>' is not valid" when there is none), activates it
  // and has its engine session open the database on Directory (on no
  // directory for "Memory"). Engine errors pass on; the database then stays
  // closed.
  void DoConnect() override;

  // Gives the engine database back to the engine session (an attached one
  // is only forgotten); RefCount becomes 0.
  void DoDisconnect() override;
  bool GetConnected() const override { return handle_ != nullptr; }

  // Connects when the stored Connected was true; otherwise binds to the
  // session of the stored SessionName and checks the name. Errors pass on.
  void Loaded() override;

 private:
  friend class TKALDORSession;
  friend class TKALDORDBDataSet;  // attaches a database before obtaining it

  // Binds to the session named SessionName: with `activate` an unknown name
  // raises and the session is activated, without it an unknown name keeps
  // the current session. A name that is not unique in the new session is
  // cleared before the error passes on.
  void AttachSession(bool activate);

  // The session is being destroyed: disconnect, leave it, and move to the
  // default session unless it is the default session. Never raises.
  void SessionDestroyed(TKALDORSession& session);

  // Ends the active transaction (raising when there is none) by committing,
  // with a forced flush when `force_flush`, or by rolling back.
  enum class TTransactionEnd { kCommit, kRollback };
  void EndTransaction(TTransactionEnd end, bool force_flush = false);

  bool Reading() const;

  TKALDORSession* session_ = nullptr;
  engine::TDataDirectory* handle_ = nullptr;
  std::u16string database_name_;
  std::u16string directory_;
  std::u16string remote_database_;
  std::u16string session_name_;
  bool keep_connection_ = true;
  bool keep_tables_open_ = false;
  bool temporary_ = false;
  bool attached_ = false;
  std::int32_t ref_count_ = 0;
  TSteppedProgressEvent on_backup_progress_;
  TLogEvent on_backup_log_;
  TSteppedProgressEvent on_restore_progress_;
  TLogEvent on_restore_log_;
};

}  // namespace orn::components
