#include "components/kaldor_engine.h"

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "components/engine_text.h"
#include "components/kaldor_session.h"
#include "engine/core/data_engine.h"
#include "platform/codepage.h"

namespace orn::components {

using framework::TComponentStateFlag;

// The process-wide engine state that every handle refers to.
struct TKALDOREngine::TShared {
  TShared();

  std::vector<TKALDOREngine*> handles;  // live handles in creation order, at most two
  std::unique_ptr<engine::TDataEngine> data_engine;

  // Property values kept by the component; the engine holds converted copies.
  std::u16string engine_signature = u"KALDOR_TAG";
  std::u16string lock_file_name = u"kaldor.lck";
  std::array<std::u16string, kExtensionSlots> extensions;
  bool filter_record_counts = true;
  TServerSettings server;
  std::optional<bool> loaded_active;  // Active as stored in the form being loaded

  TCryptoInitEvent on_crypto_init;
  TEncryptBlockEvent on_encrypt_block;
  TDecryptBlockEvent on_decrypt_block;
  TCryptoResetEvent on_crypto_reset;
  TCompressEvent on_compress;
  TDecompressEvent on_decompress;
  TTextIndexFilterEvent on_text_index_filter;
  TTextIndexTokenFilterEvent on_text_index_token_filter;
  std::array<TTriggerEvent, 6> triggers;  // before/after insert, update, delete
  std::array<TErrorEvent, 3> errors;      // insert, update, delete
  std::array<TServerEvent, 12> server_events;
  framework::TNotifyEvent on_startup;
  framework::TNotifyEvent on_shutdown;

  // Guards the session list, the default session and the session numbers.
  // Recursive, because a session that is deactivated under it may call back.
  mutable std::recursive_mutex lock;
  std::vector<TKALDORSession*> sessions;  // registration order
  TKALDORSession* default_session = nullptr;
  std::vector<bool> session_numbers;      // in use
};

namespace {

// The engine's own copy of each table file extension, by slot.
constexpr std::array<std::string engine::TEngineSettings::*, 12> kExtensionSettings = {
    &engine::TEngineSettings::TableDataExtension,        &engine::TEngineSettings::TableIndexExtension,
    &engine::TEngineSettings::TableBlobExtension,        &engine::TEngineSettings::TableDataBackupExtension,
    &engine::TEngineSettings::TableIndexBackupExtension, &engine::TEngineSettings::TableBlobBackupExtension,
    &engine::TEngineSettings::TableDataUpgradeExtension, &engine::TEngineSettings::TableIndexUpgradeExtension,
    &engine::TEngineSettings::TableBlobUpgradeExtension, &engine::TEngineSettings::TableDataTempExtension,
    &engine::TEngineSettings::TableIndexTempExtension,   &engine::TEngineSettings::TableBlobTempExtension,
};

enum TServerEventSlot {
  kServerStart, kServerStop, kServerLogEvent, kServerLogCount, kServerLogRecord, kServerConnect,
  kServerReconnect, kServerLogin, kServerLogout, kServerDisconnect, kServerScheduledEvent, kServerProcedure,
};

// Stores `event` and installs on the engine a hook that calls it with the
// engine component (the first of `handles`) as sender; an empty event
// removes the hook.
template <class Event, class Hook>
void InstallHook(Event& stored, Event event, Hook& hook, const std::vector<TKALDOREngine*>& handles) {
  stored = std::move(event);
  if (!stored) {
    hook = nullptr;
    return;
  }
  hook = [&stored, &handles](auto&&... args) { stored(handles.front(), std::forward<decltype(args)>(args)...); };
}

}  // namespace

// Owned by the handles together: the last one to go deletes it.
TKALDOREngine::TShared* TKALDOREngine::process_ = nullptr;

TKALDOREngine::TShared::TShared() : data_engine(std::make_unique<engine::TDataEngine>()) {
  data_engine->LoadLocales();
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    extensions[i] = platform::AnsiToUtf16(data_engine->Settings().*kExtensionSettings[i]);
  }
  engine::TDataEngine::SetCurrent(data_engine.get());
}

TKALDOREngine* Engine() {
  const TKALDOREngine::TShared* shared = TKALDOREngine::process_;
  return shared != nullptr && !shared->handles.empty() ? shared->handles.front() : nullptr;
}

TKALDORSession* DefaultSession() {
  TKALDOREngine* engine = Engine();
  return engine != nullptr ? engine->DefaultSession() : nullptr;
}

TKALDOREngine::TShared& TKALDOREngine::AcquireUse() {
  if (process_ == nullptr) {
    process_ = new TShared;
  } else if (process_->handles.size() >= 2) {
    framework::DatabaseError(u"An engine component already exists");
  }
  return *process_;
}

TKALDOREngine::TKALDOREngine(framework::TComponent* owner) : TKALDOREngine(owner, AcquireUse()) {}

TKALDOREngine::TKALDOREngine(framework::TComponent* owner, TShared& shared)
    : TComponent(owner), shared_(&shared) {
  shared_->handles.push_back(this);
}

TKALDOREngine::~TKALDOREngine() {
  Destroying();
  if (shared_->handles.size() == 1) {
    // A destructor cannot report: the engine and the sessions are freed
    // whether stopping succeeds or not.
    try {
      ApplyActive(false);
    } catch (...) {
    }
    while (true) {
      TKALDORSession* last = nullptr;
      {
        std::lock_guard lock(shared_->lock);
        if (shared_->sessions.empty()) break;
        last = shared_->sessions.back();
      }
      delete last;  // leaves the list through RemoveSession
    }
  }
  std::erase(shared_->handles, this);
  if (shared_->handles.empty()) {
    delete shared_;
    process_ = nullptr;
  }
}

bool TKALDOREngine::Active() const { return shared_->data_engine->Active(); }

engine::TDataEngine& TKALDOREngine::DataEngine() const { return *shared_->data_engine; }

void TKALDOREngine::SetActive(bool value) {
  if (ComponentState().Contains(TComponentStateFlag::csLoading)) {
    shared_->loaded_active = value;
    return;
  }
  ApplyActive(value);
}

void TKALDOREngine::ApplyActive(bool value) {
  engine::TDataEngine& engine = *shared_->data_engine;
  if (value == engine.Active()) return;
  if (value) {
    if (shared_->on_startup) shared_->on_startup(this);
    engine.Start(EngineText(shared_->lock_file_name));
  } else {
    DeactivateSessions();
    engine.Stop();
    if (shared_->on_shutdown) shared_->on_shutdown(this);
  }
}

void TKALDOREngine::Loaded() {
  TComponent::Loaded();
  if (std::optional<bool> value = std::exchange(shared_->loaded_active, std::nullopt)) ApplyActive(*value);
}

std::u16string TKALDOREngine::EngineVersion() const { return EngineVersionText(); }

void TKALDOREngine::CheckInactive() const {
  if (ComponentState().Contains(TComponentStateFlag::csLoading)) return;
  if (Active()) framework::DatabaseError(u"Cannot perform this operation when the engine is active");
}

const engine::TEngineSettings& TKALDOREngine::Settings() const { return shared_->data_engine->Settings(); }
engine::TEngineSettings& TKALDOREngine::MutableSettings() { return shared_->data_engine->Settings(); }
const TKALDOREngine::TServerSettings& TKALDOREngine::Server() const { return shared_->server; }
TKALDOREngine::TServerSettings& TKALDOREngine::MutableServer() { return shared_->server; }

const std::u16string& TKALDOREngine::EngineSignature() const { return shared_->engine_signature; }

void TKALDOREngine::SetEngineSignature(std::u16string_view value) {
  if (value == shared_->engine_signature) return;
  CheckInactive();
  shared_->engine_signature = value;
  shared_->data_engine->SetSignature(EngineText(value));
}

const std::u16string& TKALDOREngine::LockFileName() const { return shared_->lock_file_name; }

void TKALDOREngine::SetLockFileName(std::u16string_view value) {
  if (value == shared_->lock_file_name) return;
  CheckInactive();
  shared_->lock_file_name = value;
}

const std::u16string& TKALDOREngine::Extension(TExtensionSlot slot) const { return shared_->extensions[slot]; }

void TKALDOREngine::SetExtension(TExtensionSlot slot, std::u16string_view value) {
  if (value.empty()) framework::DatabaseError(u"A table file extension cannot be empty");
  std::u16string extension;
  if (value.front() != u'.') extension = u".";
  extension += value;
  if (extension == shared_->extensions[slot]) return;
  CheckInactive();
  MutableSettings().*kExtensionSettings[slot] = EngineText(extension);
  shared_->extensions[slot] = std::move(extension);
}

bool TKALDOREngine::FilterRecordCounts() const { return shared_->filter_record_counts; }
void TKALDOREngine::SetFilterRecordCounts(bool value) { shared_->filter_record_counts = value; }

void TKALDOREngine::SetOnCryptoInit(TCryptoInitEvent event) {
  TShared& s = *shared_;
  s.on_crypto_init = std::move(event);
  s.data_engine->CryptoHooks().Init = nullptr;
  if (!s.on_crypto_init) return;
  s.data_engine->CryptoHooks().Init = [&s](const std::uint8_t* key, std::size_t key_length) {
    std::vector<std::uint8_t> context;
    s.on_crypto_init(s.handles.front(), key, key_length, context);
    return context;
  };
}

void TKALDOREngine::SetOnEncryptBlock(TEncryptBlockEvent event) {
  InstallHook(shared_->on_encrypt_block, std::move(event), shared_->data_engine->CryptoHooks().EncryptBlock,
              shared_->handles);
}

void TKALDOREngine::SetOnDecryptBlock(TDecryptBlockEvent event) {
  InstallHook(shared_->on_decrypt_block, std::move(event), shared_->data_engine->CryptoHooks().DecryptBlock,
              shared_->handles);
}

void TKALDOREngine::SetOnCryptoReset(TCryptoResetEvent event) {
  InstallHook(shared_->on_crypto_reset, std::move(event), shared_->data_engine->CryptoHooks().Reset,
              shared_->handles);
}

void TKALDOREngine::SetOnCompress(TCompressEvent event) {
  InstallHook(shared_->on_compress, std::move(event), shared_->data_engine->CompressionHooks().Compress,
              shared_->handles);
}

void TKALDOREngine::SetOnDecompress(TDecompressEvent event) {
  InstallHook(shared_->on_decompress, std::move(event), shared_->data_engine->CompressionHooks().Decompress,
              shared_->handles);
}

void TKALDOREngine::SetOnTextIndexFilter(TTextIndexFilterEvent event) {
  shared_->on_text_index_filter = std::move(event);
}
void TKALDOREngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent event) {
  shared_->on_text_index_token_filter = std::move(event);
}
void TKALDOREngine::SetBeforeInsertTrigger(TTriggerEvent event) { shared_->triggers[0] = std::move(event); }
void TKALDOREngine::SetAfterInsertTrigger(TTriggerEvent event) { shared_->triggers[1] = std::move(event); }
void TKALDOREngine::SetBeforeUpdateTrigger(TTriggerEvent event) { shared_->triggers[2] = std::move(event); }
void TKALDOREngine::SetAfterUpdateTrigger(TTriggerEvent event) { shared_->triggers[3] = std::move(event); }
void TKALDOREngine::SetBeforeDeleteTrigger(TTriggerEvent event) { shared_->triggers[4] = std::move(event); }
void TKALDOREngine::SetAfterDeleteTrigger(TTriggerEvent event) { shared_->triggers[5] = std::move(event); }
void TKALDOREngine::SetOnInsertError(TErrorEvent event) { shared_->errors[0] = std::move(event); }
void TKALDOREngine::SetOnUpdateError(TErrorEvent event) { shared_->errors[1] = std::move(event); }
void TKALDOREngine::SetOnDeleteError(TErrorEvent event) { shared_->errors[2] = std::move(event); }
void TKALDOREngine::SetOnServerStart(TServerEvent event) { shared_->server_events[kServerStart] = std::move(event); }
void TKALDOREngine::SetOnServerStop(TServerEvent event) { shared_->server_events[kServerStop] = std::move(event); }
void TKALDOREngine::SetOnServerLogEvent(TServerEvent event) {
  shared_->server_events[kServerLogEvent] = std::move(event);
}
void TKALDOREngine::SetOnServerLogCount(TServerEvent event) {
  shared_->server_events[kServerLogCount] = std::move(event);
}
void TKALDOREngine::SetOnServerLogRecord(TServerEvent event) {
  shared_->server_events[kServerLogRecord] = std::move(event);
}
void TKALDOREngine::SetOnServerConnect(TServerEvent event) {
  shared_->server_events[kServerConnect] = std::move(event);
}
void TKALDOREngine::SetOnServerReconnect(TServerEvent event) {
  shared_->server_events[kServerReconnect] = std::move(event);
}
void TKALDOREngine::SetOnServerLogin(TServerEvent event) { shared_->server_events[kServerLogin] = std::move(event); }
void TKALDOREngine::SetOnServerLogout(TServerEvent event) {
  shared_->server_events[kServerLogout] = std::move(event);
}
void TKALDOREngine::SetOnServerDisconnect(TServerEvent event) {
  shared_->server_events[kServerDisconnect] = std::move(event);
}
void TKALDOREngine::SetOnServerScheduledEvent(TServerEvent event) {
  shared_->server_events[kServerScheduledEvent] = std::move(event);
}
void TKALDOREngine::SetOnServerProcedure(TServerEvent event) {
  shared_->server_events[kServerProcedure] = std::move(event);
}
void TKALDOREngine::SetOnStartup(framework::TNotifyEvent event) { shared_->on_startup = std::move(event); }
void TKALDOREngine::SetOnShutdown(framework::TNotifyEvent event) { shared_->on_shutdown = std::move(event); }

void TKALDOREngine::AddSession(TKALDORSession& session) {
  std::lock_guard lock(shared_->lock);
  if (std::find(shared_->sessions.begin(), shared_->sessions.end(), &session) == shared_->sessions.end()) {
    shared_->sessions.push_back(&session);
  }
}

void TKALDOREngine::RemoveSession(TKALDORSession& session) {
  std::lock_guard lock(shared_->lock);
  std::erase(shared_->sessions, &session);
  if (shared_->default_session == &session) shared_->default_session = nullptr;
}

TKALDORSession* TKALDOREngine::DefaultSession() const {
  std::lock_guard lock(shared_->lock);
  return shared_->default_session;
}

void TKALDOREngine::SetDefaultSession(TKALDORSession* session) {
  std::lock_guard lock(shared_->lock);
  shared_->default_session = session;
}

TKALDORSession* TKALDOREngine::FindSession(std::u16string_view name) const {
  std::lock_guard lock(shared_->lock);
  if (name.empty()) return shared_->default_session;
  for (TKALDORSession* session : shared_->sessions) {
    if (session->SessionName() == name) return session;
  }
  return nullptr;
}

TKALDORSession& TKALDOREngine::GetSession(std::u16string_view name) const {
  TKALDORSession* session = FindSession(name);
  if (session == nullptr) framework::DatabaseErrorFmt(u"Session name '%s' is not valid", {name});
  return *session;
}

void TKALDOREngine::DeactivateSessions() {
  std::lock_guard lock(shared_->lock);
  const std::vector<TKALDORSession*>& sessions = shared_->sessions;
  // A deactivating session may leave the list: stay within its bounds.
  for (std::size_t i = sessions.size(); i-- > 0;) {
    if (i < sessions.size()) sessions[i]->SetActive(false);
  }
}

int TKALDOREngine::AllocSessionNumber() {
  std::lock_guard lock(shared_->lock);
  std::vector<bool>& used = shared_->session_numbers;
  auto free = std::find(used.begin(), used.end(), false);
  const auto number = static_cast<int>(free - used.begin());
  if (free == used.end()) {
    used.push_back(true);
  } else {
    *free = true;
  }
  return number;
}

void TKALDOREngine::FreeSessionNumber(int number) {
  std::lock_guard lock(shared_->lock);
  std::vector<bool>& used = shared_->session_numbers;
  if (number >= 0 && static_cast<std::size_t>(number) < used.size()) used[static_cast<std::size_t>(number)] = false;
}

}  // namespace orn::components
