// The session component: the component face of an engine session
// (TDataSession). It carries the settings the engine applies per session,
// supplies the engine with passwords, and groups the database components
// attached to it: datasets find their session by name, and through it find,
// or create, the database component they need and connect it.
//
// Every session component registers itself with the engine component, so
// that FindSession, GetSession and DeactivateSessions reach it; the
// component layer makes the default session "Default", which an empty
// session name means. Activating a session activates the engine component
// and, for any other session, the default session first; the engine session
// lives from activation to deactivation. Remote sessions keep their settings
// but cannot open databases in this build (the engine refuses with KALDOR_REMOTECONNECT).
//
// A session component is used by one thread at a time (the GUI thread). The
// engine component frees every session still registered when its last use
// goes, owned ones included: a session made without owner may be left to it.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/database/data_session.h"
#include "framework/component.h"

namespace orn::components {

class TKALDORDatabase;
class TKALDORSession;

enum class TSessionType { stLocal, stRemote };
using engine::TLockProtocol;

// Asked for a missing table password; the handler typically calls
// AddPassword and sets `continue_` to have the engine look again.
using TPasswordEvent = std::function<void(TKALDORSession* sender, bool& continue_)>;

// Asked for the credentials of a remote login.
using TLoginEvent =
    std::function<void(TKALDORSession* sender, std::u16string& user_name, std::u16string& password, bool& continue_)>;

// A notification of the remote connection. Remote sessions are not part of
// this build; their notifications carry only the sender until they are.
using TRemoteEvent = std::function<void(TKALDORSession* sender)>;

class TKALDORSession : public framework::TComponent {
 public:
  // Makes an inactive session with every default and registers it with the
  // engine component. Raises "There is no engine component" before the
  // component layer's start-up, and "This auto-session already exists" when
  // `owner` holds an auto-named session.
  explicit TKALDORSession(framework::TComponent* owner);

  // Deactivates the session, gives back its auto-session number and
  // unregisters it. The database components attached to it move to the
  // default session disconnected (those of the default session itself keep
  // no session). Handlers run from here must not raise.
  ~TKALDORSession() override;

  // Renaming an auto-named session makes its session name again.
  void SetName(std::u16string_view name) override;

  // Always "4.27 Build 4"; assigning is ignored.
  std::u16string EngineVersion() const;
  void SetEngineVersion(std::u16string_view) {}

  // True while the engine session exists. Setting it true: a remote session
  // under a server engine raises "Cannot activate a remote session with the
  // server engine"; the engine component is activated, OnStartup called; an
  // empty SessionName raises "Session name is missing"; the default session
  // is activated first; then a new engine session is made and configured
  // with the settings below. Setting it false: the session's temporary
  // database components are destroyed and the others disconnected, last
  // first; the engine session is freed (an attached one only forgotten);
  // OnShutdown is called. While a stored form is being read the value is
  // only remembered for Loaded.
  bool Active() const { return data_session_ != nullptr; }
  void SetActive(bool value);

  // The engine session while active, else nullptr.
  engine::TDataSession* EngineSession() const { return data_session_; }

  // True when the engine session was handed over by AttachEngineSession.
  bool Attached() const { return attached_; }

  // Wraps an engine session the engine already has: keeps it as this
  // session's engine session (not freed on deactivation), takes over its
  // name, private directory, change detection, buffer flushing, lock retry
  // count and wait time, lock protocol and progress steps, and installs the
  // password hook. The hook it replaces answers for this component while
  // it has no OnPassword handler, and comes back when the component lets
  // the engine session go (deactivation or destruction). Attaching the
  // engine session already attached does nothing; an active session is
  // deactivated first.
  void AttachEngineSession(engine::TDataSession& session);

  // The name datasets and databases find the session by. Assigning the
  // current name does nothing; otherwise an auto-named session raises
  // "Cannot perform this operation on the active auto-session", an active
  // one "Cannot perform this operation on an active session", and a name
  // another session has "Session name '<name>' already exists".
  const std::u16string& SessionName() const { return session_name_; }
  void SetSessionName(std::u16string_view value);

  // True names the session "<Name>_<n>", n being the lowest free session
  // number plus one, and gives that name to the database components and
  // datasets of the same owner (also to those added to it later). Requires
  // an inactive session that is the only session component of its owner
  // ("The active auto-session can be the only active session"). False gives
  // the number back; the name stays.
  bool AutoSessionName() const { return auto_session_name_; }
  void SetAutoSessionName(bool value);

  // Settings handed to the engine session at once while active, else at
  // activation.
  bool ForceBufferFlush() const { return force_buffer_flush_; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return strict_change_detection_; }
  void SetStrictChangeDetection(bool value);
  std::uint8_t LockRetryCount() const { return lock_retry_count_; }
  void SetLockRetryCount(std::uint8_t value);
  std::uint16_t LockWaitTime() const { return lock_wait_time_; }
  void SetLockWaitTime(std::uint16_t value);
  TLockProtocol LockProtocol() const { return lock_protocol_; }
  void SetLockProtocol(TLockProtocol value);
  const std::u16string& PrivateDir() const { return private_dir_; }
  void SetPrivateDir(std::u16string_view value);

  // A value above 100 is ignored.
  std::uint16_t ProgressSteps() const { return progress_steps_; }
  void SetProgressSteps(std::uint16_t value);

  // Becomes KeepConnection of the database components the session creates
  // for datasets.
  bool KeepConnections() const { return keep_connections_; }
  void SetKeepConnections(bool value) { keep_connections_ = value; }

  // Changes only while inactive ("Cannot perform this operation on an active
  // session"; assigning the current value is accepted).
  TSessionType SessionType() const { return session_type_; }
  void SetSessionType(TSessionType value);

  // Remote settings, used by remote sessions only. Encryption, encryption
  // password, host, address, port, service, user and password change only
  // while inactive, like SessionType; the others at any time. A timeout
  // below 60 seconds becomes 60, a ping interval below 30 seconds 30.
  bool RemoteEncryption() const { return remote_.RemoteEncryption; }
  void SetRemoteEncryption(bool value) { SetInactiveOnly(remote_.RemoteEncryption, value); }
  const std::u16string& RemoteEncryptionPassword() const { return remote_.RemoteEncryptionPassword; }
  void SetRemoteEncryptionPassword(std::u16string_view value) {
    SetInactiveOnly(remote_.RemoteEncryptionPassword, std::u16string(value));
  }
  std::uint8_t RemoteCompression() const { return remote_.RemoteCompression; }
  void SetRemoteCompression(std::uint8_t value) { remote_.RemoteCompression = value; }
  const std::u16string& RemoteHost() const { return remote_.RemoteHost; }
  void SetRemoteHost(std::u16string_view value) { SetInactiveOnly(remote_.RemoteHost, std::u16string(value)); }
  const std::u16string& RemoteAddress() const { return remote_.RemoteAddress; }
  void SetRemoteAddress(std::u16string_view value) { SetInactiveOnly(remote_.RemoteAddress, std::u16string(value)); }
  std::int32_t RemotePort() const { return remote_.RemotePort; }
  void SetRemotePort(std::int32_t value) { SetInactiveOnly(remote_.RemotePort, value); }
  const std::u16string& RemoteService() const { return remote_.RemoteService; }
  void SetRemoteService(std::u16string_view value) { SetInactiveOnly(remote_.RemoteService, std::u16string(value)); }
  bool RemoteTrace() const { return remote_.RemoteTrace; }
  void SetRemoteTrace(bool value) { remote_.RemoteTrace = value; }
  const std::u16string& RemoteUser() const { return remote_.RemoteUser; }
  void SetRemoteUser(std::u16string_view value) { SetInactiveOnly(remote_.RemoteUser, std::u16string(value)); }
  const std::u16string& RemotePassword() const { return remote_.RemotePassword; }
  void SetRemotePassword(std::u16string_view value) { SetInactiveOnly(remote_.RemotePassword, std::u16string(value)); }
  std::uint16_t RemoteTimeout() const { return remote_.RemoteTimeout; }
  void SetRemoteTimeout(std::uint16_t value) { remote_.RemoteTimeout = std::max<std::uint16_t>(value, 60); }
  bool RemotePing() const { return remote_.RemotePing; }
  void SetRemotePing(bool value) { remote_.RemotePing = value; }
  std::uint16_t RemotePingInterval() const { return remote_.RemotePingInterval; }
  void SetRemotePingInterval(std::uint16_t value) { remote_.RemotePingInterval = std::max<std::uint16_t>(value, 30); }

  // Called when the engine needs a password the session lacks; without a
  // handler the engine is told not to look again.
  void SetOnPassword(TPasswordEvent event) { on_password_ = std::move(event); }

  // Called while the session is being activated, and after it has been
  // deactivated.
  void SetOnStartup(framework::TNotifyEvent event) { on_startup_ = std::move(event); }
  void SetOnShutdown(framework::TNotifyEvent event) { on_shutdown_ = std::move(event); }

  // Remote notifications, kept for the remote connection.
  void SetOnRemoteLogin(TLoginEvent event) { on_remote_login_ = std::move(event); }
  void SetOnRemoteTimeout(TRemoteEvent event) { remote_events_[kRemoteTimeout] = std::move(event); }
  void SetOnRemoteSendProgress(TRemoteEvent event) { remote_events_[kRemoteSendProgress] = std::move(event); }
  void SetOnRemoteReceiveProgress(TRemoteEvent event) { remote_events_[kRemoteReceiveProgress] = std::move(event); }
  void SetOnRemoteTrace(TRemoteEvent event) { remote_events_[kRemoteTrace] = std::move(event); }
  void SetOnRemoteReconnect(TRemoteEvent event) { remote_events_[kRemoteReconnect] = std::move(event); }
  void SetOnRemoteProcedureProgress(TRemoteEvent event) { remote_events_[kRemoteProcedureProgress] = std::move(event); }

  // Passwords of encrypted tables, handed to the engine session as short
  // strings (at most 255 characters in the system code page). An inactive
  // session raises "Cannot perform this operation on an inactive session".
  void AddPassword(std::u16string_view password);
  void RemovePassword(std::u16string_view password);
  void RemoveAllPasswords();

  // The database components attached to this session, in the order they
  // were added. The database components keep this list themselves.
  const std::vector<TKALDORDatabase*>& Databases() const { return databases_; }
  void AddDatabase(TKALDORDatabase& database);
  void RemoveDatabase(TKALDORDatabase& database);

  // The first attached database component whose DatabaseName answers to
  // `name` ("/" standing for "\"): a path other than "Memory" matches
  // without regard to case, any other name exactly. nullptr when none.
  TKALDORDatabase* FindDatabase(std::u16string_view name) const;

  // For a dataset: activates the session, finds the database component of
  // that name or creates a temporary one owned by the session (its
  // DatabaseName the name; a path other than "Memory" also its Directory;
  // KeepConnection from KeepConnections), connects it and counts one more
  // user. Errors of the connect pass on.
  TKALDORDatabase& OpenDatabase(std::u16string_view name);

  // For a dataset: counts one user fewer; the last one disconnects a
  // database without KeepConnection, destroying a temporary one.
  void CloseDatabase(TKALDORDatabase* database);

  // The session component of `owner` that has AutoSessionName set, or
  // nullptr.
  static TKALDORSession* AutoSessionOf(const framework::TComponent* owner);

 protected:
  // Gives an auto-named session's name to the owner's database components
  // and datasets, then activates when the stored Active was true; an error
  // passes on.
  void Loaded() override;

  // A database component or dataset added to the owner of an auto-named
  // session takes the session's name at once.
  void Notification(framework::TComponent* component, framework::TOperation operation) override;

 private:
  struct TRemoteSettings {
    bool RemoteEncryption = false;
    std::u16string RemoteEncryptionPassword = u"quartzfield";
    std::uint8_t RemoteCompression = 0;
    std::u16string RemoteHost;
    std::u16string RemoteAddress = u"127.0.0.1";
    std::int32_t RemotePort = 12005;
    std::u16string RemoteService;
    bool RemoteTrace = false;
    std::u16string RemoteUser;
    std::u16string RemotePassword;
    std::uint16_t RemoteTimeout = 300;
    bool RemotePing = false;
    std::uint16_t RemotePingInterval = 60;
  };

  enum TRemoteEventSlot {
    kRemoteTimeout,
    kRemoteSendProgress,
    kRemoteReceiveProgress,
    kRemoteTrace,
    kRemoteReconnect,
    kRemoteProcedureProgress,
    kRemoteEventSlots
  };

  void Activate();
  void Deactivate();

  // Frees the engine session, or only forgets an attached one.
  void ReleaseEngineSession();

  // Raises "Cannot perform this operation on an active session" while active.
  void CheckInactive() const;

  // Raises "Cannot perform this operation on an inactive session" unless
  // active.
  engine::TDataSession& CheckActive() const;

  template <class T>
  void SetInactiveOnly(T& field, T value) {
    if (field == value) return;
    CheckInactive();
    field = std::move(value);
  }

  // Stores a setting and hands it to the engine session when there is one.
  template <class T>
  void PassOn(T& field, T value, void (engine::TDataSession::*apply)(T)) {
    field = value;
    if (data_session_ != nullptr) (data_session_->*apply)(value);
  }

  // "<Name>_<number + 1>", taking a session number when there is none.
  void MakeAutoSessionName();

  // Gives the session name to the owner's database components and datasets
  // that have another.
  void UpdateOwnerSessionNames();
  // Gives it to `component` when it is a database component or a dataset
  // of a database that has another.
  void FollowSessionName(framework::TComponent& component);

  // The engine's password hook: OnPassword's answer; without a handler the
  // replaced hook's answer for an attached engine session, else no.
  bool AskPassword();

  engine::TDataSession* data_session_ = nullptr;
  bool attached_ = false;
  // The password hook an attached engine session had before.
  engine::TDataSession::TPasswordHook attached_hook_;
  std::u16string session_name_;
  bool auto_session_name_ = false;
  bool making_auto_name_ = false;
  int auto_number_ = -1;
  bool loaded_active_ = false;
  bool force_buffer_flush_ = false;
  bool strict_change_detection_ = false;
  std::uint8_t lock_retry_count_ = 15;
  std::uint16_t lock_wait_time_ = 100;
  TLockProtocol lock_protocol_ = TLockProtocol::lpPessimistic;
  std::u16string private_dir_;
  std::uint16_t progress_steps_ = 20;
  bool keep_connections_ = true;
  TSessionType session_type_ = TSessionType::stLocal;
  TRemoteSettings remote_;
  std::vector<TKALDORDatabase*> databases_;
  TPasswordEvent on_password_;
  framework::TNotifyEvent on_startup_;
  framework::TNotifyEvent on_shutdown_;
  TLoginEvent on_remote_login_;
  std::array<TRemoteEvent, kRemoteEventSlots> remote_events_;
};

}  // namespace orn::components
