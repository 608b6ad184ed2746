/*
 * Maps an engine session onto a session component that datasets and database components find by
 * name. Activate makes and configures an engine TDataSession from the stored settings, and
 * Deactivate closes or destroys the attached databases before ReleaseEngineSession frees it, or
 * only hands back an attached one. Auto-naming takes a session number from the engine, builds
 * "<Name>_<n>" through SetSessionName and pushes that name to the owner's databases and datasets.
 * OpenDatabase and CloseDatabase share a per-database ref_count_ that decides when a temporary
 * database is deleted.
 */
#include "components/kaldor_session.h"

#include <cstdint>
#include <string>

#include "components/component_messages.h"
#include "components/database_names.h"
#include "components/engine_text.h"
#include "components/kaldor_database.h"
#include "components/kaldor_db_dataset.h"
#include "components/kaldor_engine.h"
#include "engine/database/data_engine.h"
#include "platform/codepage.h"

namespace orn::components {
namespace {

using framework::TComponentStateFlag;

TKALDOREngine& RequireEngine() {
  TKALDOREngine* engine = Engine();
  if (engine == nullptr) RaiseComponentError(TComponentMessage::kNoEngine);
  return *engine;
}

// `owner`, once it is known to hold no auto-named session.
framework::TComponent* CheckNoAutoSession(framework::TComponent* owner) {
  if (TKALDORSession::AutoSessionOf(owner) != nullptr) {
    RaiseComponentError(TComponentMessage::kDuplicateAutoSession);
  }
  return owner;
}

// The number goes through std::to_string and is then widened to UTF-16; for example 42 gives
// u"42".
std::u16string DecimalText(std::uintmax_t number) { return platform::AnsiToUtf16(std::to_string(number)); }

}  // namespace

TKALDORSession::TKALDORSession(framework::TComponent* owner) : TComponent(CheckNoAutoSession(owner)) {
  RequireEngine().AddSession(*this);
}

TKALDORSession::~TKALDORSession() {
  Destroying();
  // A destructor cannot report: whatever deactivating raises, the engine
  // session goes.
  try {
    SetActive(false);
  } catch (...) {
    ReleaseEngineSession();
  }
  SetAutoSessionName(false);
  while (!databases_.empty()) databases_.back()->SessionDestroyed(*this);
  // The engine component may already be gone at teardown, so it is looked up again rather than
  // required.
  if (TKALDOREngine* engine = Engine()) engine->RemoveSession(*this);
}

TKALDORSession* TKALDORSession::AutoSessionOf(const framework::TComponent* owner) {
  if (owner == nullptr) return nullptr;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    auto* session = dynamic_cast<TKALDORSession*>(owner->Components(i));
    if (session != nullptr && session->AutoSessionName()) return session;
  }
  return nullptr;
}

void TKALDORSession::SetName(std::u16string_view name) {
  TComponent::SetName(name);
  if (!auto_session_name_) return;
  MakeAutoSessionName();
  if (!ComponentState().Contains(TComponentStateFlag::csLoading)) UpdateOwnerSessionNames();
}

std::u16string TKALDORSession::EngineVersion() const { return EngineVersionText(); }

void TKALDORSession::SetActive(bool value) {
  // While a stored form is read, the value is kept, and Loaded applies it after the names are
  // settled.
  if (ComponentState().Contains(TComponentStateFlag::csReading)) {
    loaded_active_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    Activate();
  } else {
    Deactivate();
  }
}

void TKALDORSession::Loaded() {
  TComponent::Loaded();
  // Name propagation was skipped during loading by SetName and SetAutoSessionName, so it happens
  // here once the owner's children exist.
  if (auto_session_name_) UpdateOwnerSessionNames();
  if (loaded_active_) SetActive(true);
}

void TKALDORSession::Activate() {
  TKALDOREngine& engine = RequireEngine();
  const bool remote = session_type_ == TSessionType::stRemote;
  if (remote && engine.EngineType() == TEngineType::etServer) {
    RaiseComponentError(TComponentMessage::kRemoteOnServer);
  }
  engine.SetActive(true);
  if (on_startup_) on_startup_(this);
  if (session_name_.empty()) RaiseComponentError(TComponentMessage::kMissingSessionName);
  // A non-default session brings the default session up first; the default session skips this step
  // because it is the one returned.
  if (TKALDORSession* default_session = engine.DefaultSession(); default_session != this && default_session) {
    default_session->SetActive(true);
  }
  data_session_ = &engine.DataEngine().CreateSession();
  // Cleared before anything can throw, so a failing configuration lets Deactivate free the new
  // session instead of treating it as attached.
  attached_ = false;
  try {
    engine::TDataSession& s = *data_session_;
    std::u16string name = session_name_;
    name += u"_";
    // The engine-side name gets this object's address as a suffix; a session "Default" at address
    // 4096 becomes "Default_4096".
    name += DecimalText(reinterpret_cast<std::uintptr_t>(this));
    s.SetSessionName(EngineText(name));
    s.SetPrivateDir(EngineText(private_dir_));
    s.SetStrictChangeDetection(strict_change_detection_);
    s.SetForceBufferFlush(force_buffer_flush_);
    s.SetLockRetryCount(lock_retry_count_);
    s.SetLockWaitTime(lock_wait_time_);
    s.SetLockProtocol(lock_protocol_);
    s.SetProgressSteps(progress_steps_);
    s.SetPasswordHook([this] { return AskPassword(); });
    const std::u16string& server = remote_.RemoteHost.empty() ? remote_.RemoteAddress : remote_.RemoteHost;
    s.SetRemote(remote, remote ? EngineText(server) : std::string());
  } catch (...) {
    Deactivate();
    throw;
  }
}

void TKALDORSession::Deactivate() {
  // Last first; destroying a database takes it out of the list.
  for (std::size_t i = databases_.size(); i-- > 0;) {
    // A close or delete can shrink the list by more than one entry, so an index past the end is
    // skipped rather than read.
    if (i >= databases_.size()) continue;
    TKALDORDatabase* database = databases_[i];
    // A temporary database that is already being destroyed is only closed, so it is not deleted a
    // second time.
    if (database->Temporary() && !database->ComponentState().Contains(TComponentStateFlag::csDestroying)) {
      delete database;
    } else {
      database->Close();
    }
  }
  ReleaseEngineSession();
  if (on_shutdown_) on_shutdown_(this);
}

void TKALDORSession::ReleaseEngineSession() {
  // Clearing data_session_ first makes Active() false at once and makes a second call do nothing.
  engine::TDataSession* session = std::exchange(data_session_, nullptr);
  if (session == nullptr) return;
  if (std::exchange(attached_, false)) {
    // The engine session outlives this component: it must not keep calling
    // it. Its owner's hook comes back.
    session->SetPasswordHook(std::exchange(attached_hook_, nullptr));
    return;
  }
  session->Engine().FreeSession(session);
}

void TKALDORSession::AttachEngineSession(engine::TDataSession& session) {
  if (data_session_ == &session && attached_) return;
  // Releases any current engine session first, which frees an owned one or hands back a previously
  // attached one.
  SetActive(false);
  data_session_ = &session;
  attached_ = true;
  attached_hook_ = session.PasswordHook();
  // Takes over the engine session's settings, so the component's properties read back what the
  // engine session really uses.
  session_name_ = platform::AnsiToUtf16(session.SessionName());
  private_dir_ = platform::AnsiToUtf16(session.PrivateDir());
  strict_change_detection_ = session.StrictChangeDetection();
  force_buffer_flush_ = session.ForceBufferFlush();
  lock_retry_count_ = session.LockRetryCount();
  lock_wait_time_ = session.LockWaitTime();
  lock_protocol_ = session.LockProtocol();
  progress_steps_ = session.ProgressSteps();
  session.SetPasswordHook([this] { return AskPassword(); });
}

void TKALDORSession::CheckInactive() const {
  if (Active()) RaiseComponentError(TComponentMessage::kSessionActive);
}

engine::TDataSession& TKALDORSession::CheckActive() const {
  if (!Active()) RaiseComponentError(TComponentMessage::kSessionInactive);
  return *data_session_;
}

void TKALDORSession::SetSessionName(std::u16string_view value) {
  if (value == session_name_) return;
  // making_auto_name_ is set only by MakeAutoSessionName, so that path alone may rename an
  // auto-named session.
  if (auto_session_name_ && !making_auto_name_) {
    RaiseComponentError(TComponentMessage::kAutoSessionActive);
  }
  CheckInactive();
  if (!value.empty()) {
    // An empty name skips the duplicate check, so several sessions may hold an empty name at once.
    TKALDORSession* other = RequireEngine().FindSession(value);
    if (other != nullptr && other != this) RaiseComponentError(TComponentMessage::kDuplicateSessionName, {value});
  }
  session_name_ = value;
}

void TKALDORSession::SetAutoSessionName(bool value) {
  if (value == auto_session_name_) return;
  if (!value) {
    auto_session_name_ = false;
    // The engine may already be gone during teardown; the number is then only forgotten.
    if (TKALDOREngine* engine = Engine()) engine->FreeSessionNumber(auto_number_);
    auto_number_ = -1;
    return;
  }
  CheckInactive();
  if (const framework::TComponent* owner = Owner()) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      framework::TComponent* other = owner->Components(i);
      // Any other session component under the same owner, auto-named or not, forbids auto-naming.
      if (other != this && dynamic_cast<TKALDORSession*>(other) != nullptr) {
        RaiseComponentError(TComponentMessage::kAutoSessionAlone);
      }
    }
  }
  auto_session_name_ = true;
  try {
    MakeAutoSessionName();
  } catch (...) {
    // Rolls back: auto_session_name_ is true here, so this call takes the false branch and returns
    // the session number.
    SetAutoSessionName(false);
    throw;
  }
  if (!ComponentState().Contains(TComponentStateFlag::csLoading)) UpdateOwnerSessionNames();
}

void TKALDORSession::MakeAutoSessionName() {
  // A number is taken only once and then reused on renames; number 0 with Name "Session1" gives
  // "Session1_1".
  if (auto_number_ < 0) auto_number_ = RequireEngine().AllocSessionNumber();
  std::u16string name = Name();
  name += u"_";
  name += DecimalText(static_cast<std::uintmax_t>(auto_number_) + 1);
  making_auto_name_ = true;
  try {
    SetSessionName(name);
  } catch (...) {
    making_auto_name_ = false;
    throw;
  }
  making_auto_name_ = false;
}

void TKALDORSession::UpdateOwnerSessionNames() {
  const framework::TComponent* owner = Owner();
  if (owner == nullptr) return;
  // Components of other kinds are passed over by FollowSessionName.
  for (int i = 0; i < owner->ComponentCount(); ++i) FollowSessionName(*owner->Components(i));
}

void TKALDORSession::FollowSessionName(framework::TComponent& component) {
  if (auto* database = dynamic_cast<TKALDORDatabase*>(&component)) {
    if (database->SessionName() != session_name_) database->SetSessionName(session_name_);
  } else if (auto* dataset = dynamic_cast<TKALDORDBDataSet*>(&component)) {
    if (dataset->SessionName() != session_name_) dataset->SetSessionName(session_name_);
  }
}

void TKALDORSession::Notification(framework::TComponent* component, framework::TOperation operation) {
  TComponent::Notification(component, operation);
  // Only insertions are handled, and only for an auto-named session whose non-null owner also owns
  // the new component.
  if (operation == framework::TOperation::opInsert && auto_session_name_ && component->Owner() == Owner() &&
      Owner() != nullptr) {
    FollowSessionName(*component);
  }
}

bool TKALDORSession::AskPassword() {
  // Without a handler the answer falls back to the replaced hook only for an attached engine
  // session; an owned session answers false.
  if (!on_password_) return attached_ && attached_hook_ ? attached_hook_() : false;
  bool continue_ = false;
  on_password_(this, continue_);
  return continue_;
}

void TKALDORSession::SetForceBufferFlush(bool value) {
  PassOn(force_buffer_flush_, value, &engine::TDataSession::SetForceBufferFlush);
}

void TKALDORSession::SetStrictChangeDetection(bool value) {
  PassOn(strict_change_detection_, value, &engine::TDataSession::SetStrictChangeDetection);
}

void TKALDORSession::SetLockRetryCount(std::uint8_t value) {
  PassOn(lock_retry_count_, value, &engine::TDataSession::SetLockRetryCount);
}

void TKALDORSession::SetLockWaitTime(std::uint16_t value) {
  PassOn(lock_wait_time_, value, &engine::TDataSession::SetLockWaitTime);
}

void TKALDORSession::SetLockProtocol(TLockProtocol value) {
  PassOn(lock_protocol_, value, &engine::TDataSession::SetLockProtocol);
}

void TKALDORSession::SetProgressSteps(std::uint16_t value) {
  // A value above 100 is dropped without a change; for example, 150 leaves the previous steps in
  // place.
  if (value > 100) return;
  PassOn(progress_steps_, value, &engine::TDataSession::SetProgressSteps);
}

void TKALDORSession::SetPrivateDir(std::u16string_view value) {
  private_dir_ = value;
  // Unlike the PassOn settings, this one needs a conversion to engine text before it is handed
  // over.
  if (data_session_ != nullptr) data_session_->SetPrivateDir(EngineText(value));
}

void TKALDORSession::SetSessionType(TSessionType value) { SetInactiveOnly(session_type_, value); }

void TKALDORSession::AddPassword(std::u16string_view password) { CheckActive().AddPassword(EngineText(password)); }

void TKALDORSession::RemovePassword(std::u16string_view password) {
  CheckActive().RemovePassword(EngineText(password));
}

void TKALDORSession::RemoveAllPasswords() { CheckActive().RemoveAllPasswords(); }

void TKALDORSession::AddDatabase(TKALDORDatabase& database) {
  // Adding the same database twice keeps a single entry.
  if (std::find(databases_.begin(), databases_.end(), &database) == databases_.end()) {
    databases_.push_back(&database);
  }
}

void TKALDORSession::RemoveDatabase(TKALDORDatabase& database) { std::erase(databases_, &database); }

TKALDORDatabase* TKALDORSession::FindDatabase(std::u16string_view name) const {
  // The slashes in the searched name are converted once, before each attached database is compared
  // through SameDatabaseName.
  const std::u16string looked_for = ConvertSlashes(name);
  for (TKALDORDatabase* database : databases_) {
    if (SameDatabaseName(looked_for, database->DatabaseName())) return database;
  }
  return nullptr;
}

TKALDORDatabase& TKALDORSession::OpenDatabase(std::u16string_view name) {
  // The session is activated first so that the database has an engine session to connect through.
  SetActive(true);
  TKALDORDatabase* database = FindDatabase(name);
  if (database == nullptr) {
    // Created with the session as its owner; if setup throws, it is deleted before the error
    // passes on.
    database = framework::Create<TKALDORDatabase>(*this);
    try {
      database->SetTemporary(true);
      database->SetDatabaseName(name);
      if (session_type_ == TSessionType::stRemote) {
        database->SetRemoteDatabase(name);
      } else if (const std::u16string path = ConvertSlashes(name); IsPathName(path) && !IsMemoryName(path)) {
        database->SetDirectory(path);
      }
      database->SetKeepConnection(keep_connections_);
    } catch (...) {
      delete database;
      throw;
    }
  }
  database->Open();
  // Counted only after Open succeeds, so a failed connect leaves the user count unchanged.
  ++database->ref_count_;
  return *database;
}

void TKALDORSession::CloseDatabase(TKALDORDatabase* database) {
  if (database == nullptr) return;
  // Guarded so that an extra close never drives the count below zero.
  if (database->ref_count_ > 0) --database->ref_count_;
  if (database->ref_count_ > 0 || database->KeepConnection()) return;
  if (!database->Temporary()) {
    database->Close();
  } else if (!database->ComponentState().Contains(TComponentStateFlag::csDestroying)) {
    delete database;
  }
}

}  // namespace orn::components
