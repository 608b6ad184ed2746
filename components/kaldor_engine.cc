/*
 * Implements the engine component as handles onto one process-wide TShared state. The first
 * constructor creates that state with its data engine, and a later handle shares it. The last
 * destructor stops the engine, frees the sessions and deletes the state. Property setters write
 * through to the shared settings and the TDataEngine, and refuse changes while it is active. Event
 * setters store std::function events in TShared and install engine hooks that forward to them with
 * the first handle as sender; trigger and write-error hooks wrap each call in a TEventScope. The
 * session list, default session, session numbers and wrapper map share one recursive lock.
 */
#include "components/kaldor_engine.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "components/component_messages.h"
#include "components/engine_text.h"
#include "components/kaldor_database.h"
#include "components/kaldor_record.h"
#include "components/kaldor_session.h"
#include "engine/base/error_codes.h"
#include "engine/cursor/cursor.h"
#include "engine/database/data_directory.h"
#include "engine/database/data_engine.h"
#include "engine/database/data_session.h"
#include "platform/codepage.h"
#include "platform/mutex.h"

namespace orn::components {

using framework::TComponentStateFlag;

// The process-wide engine state that every handle refers to.
struct TKALDOREngine::TShared {
  TShared();

  // The front entry is the sender of every forwarded hook and the component Engine() returns;
  // AcquireUse refuses a third entry.
  std::vector<TKALDOREngine*> handles;  // live handles in creation order, at most two
  std::unique_ptr<engine::TDataEngine> data_engine;

  // Property values kept by the component; the engine holds converted copies.
  std::u16string engine_signature = u"KALDOR_TAG";
  std::u16string lock_file_name = u"kaldor.lck";
  // Filled from the engine's default settings by the constructor, then kept in UTF-16 with a
  // leading dot by SetExtension.
  std::array<std::u16string, kExtensionSlots> extensions;
  bool filter_record_counts = true;
  TServerSettings server;
  // Set by SetActive while a form is loading and taken, once, by Loaded; a later value during the
  // same load replaces an earlier one.
  std::optional<bool> loaded_active;  // Active as stored in the form being loaded

  TCryptoInitEvent on_crypto_init;
  TEncryptBlockEvent on_encrypt_block;
  TDecryptBlockEvent on_decrypt_block;
  TCryptoResetEvent on_crypto_reset;
  TCompressEvent on_compress;
  TDecompressEvent on_decompress;
  TTextIndexFilterEvent on_text_index_filter;
  TTextIndexTokenFilterEvent on_text_index_token_filter;
  TKALDORFunctions functions;
  TCustomFunctionEvent on_custom_function;
  // Indexed by the TTriggerKind value cast to size_t, as SetTrigger and RunTrigger both do.
  std::array<TTriggerEvent, 6> triggers;  // before/after insert, update, delete
  // Slot 0 is insert, 1 update and 2 every other write kind, as RunWriteError maps them.
  std::array<TErrorEvent, 3> errors;      // insert, update, delete
  // Indexed by TServerEventSlot; the events are only stored here.
  std::array<TServerEvent, 12> server_events;
  framework::TNotifyEvent on_startup;
  framework::TNotifyEvent on_shutdown;

  // Guards the session list, the default session, the session numbers and
  // the map of event wrappers.
  // Recursive, because a session that is deactivated under it may call back.
  mutable platform::RecursiveMutex lock;
  std::vector<TKALDORSession*> sessions ORN_GUARDED_BY(lock);  // registration order
  TKALDORSession* default_session ORN_GUARDED_BY(lock) = nullptr;
  // Index is the session number; the vector only grows, and a freed number is reset to false
  // rather than removed.
  std::vector<bool> session_numbers ORN_GUARDED_BY(lock);  // in use

  // The wrappers the trigger and error events hand to their handlers, made
  // once per engine session (and, within it, per engine database) and kept
  // until the engine stops. Between hook calls they hold no engine object.
  struct TEventWrappers {
    std::unique_ptr<TKALDORSession> session;
    std::map<engine::TDataDirectory*, TKALDORDatabase*> databases;  // owned by `session`
    // Attachment happens when this goes from 0 to 1 and deactivation when it returns to 0, so
    // nested hook calls share one attachment.
    int calls = 0;                                                  // hook calls under way
  };
  // std::map never moves its nodes on insert, so a reference to an entry handed to a TEventScope
  // stays valid while other sessions add theirs.
  std::map<engine::TDataSession*, TEventWrappers> event_wrappers ORN_GUARDED_BY(lock);
  class TEventScope;

  // Installs the engine's trigger (write-error) hook while a trigger (error)
  // event is assigned, and removes it when none is.
  void UpdateWriteHooks();
  void RunTrigger(engine::TTriggerKind kind, engine::TDataSession& session, std::span<std::uint8_t> record,
                  engine::TDataCursor& cursor, engine::TDataDirectory& database);
  void RunWriteError(engine::TWriteKind kind, engine::TDataSession& session, TDataAction& action,
                     const std::exception& error, std::span<std::uint8_t> record, engine::TDataCursor& cursor,
                     engine::TDataDirectory& database);
  // Frees every event wrapper (none may be in use).
  void FreeEventWrappers();
};

// The wrappers of one hook call: the session wrapper attached to the writing
// cursor's engine session, the database wrapper attached to its engine
// database, and a record wrapper bound to the record. The attachments end
// with the outermost call on that engine session (a handler that writes
// runs the hooks again inside).
class TKALDOREngine::TShared::TEventScope {
 public:
  // Steps run in order: find or make the wrappers, count the call and attach, find or make the
  // database wrapper, bind the record; a failure after counting is undone by Release before
  // rethrowing.
  TEventScope(TShared& shared, engine::TDataSession& session, engine::TDataDirectory& database,
              engine::TDataCursor& cursor, std::span<std::uint8_t> record, bool writable)
      : wrappers_(WrappersOf(shared, session)) {
    // Only the outermost call attaches; a handler that writes again re-enters with calls already
    // above 0 and reuses the attachment.
    if (wrappers_.calls++ == 0) wrappers_.session->AttachEngineSession(session);
    try {
      // operator[] inserts a null entry the first time this engine database is seen, so one
      // database wrapper is made per engine session and engine database.
      TKALDORDatabase*& wrapper = wrappers_.databases[&database];
      if (wrapper == nullptr) wrapper = framework::Create<TKALDORDatabase>(*wrappers_.session);
      wrapper->AttachHandle(database);
      database_ = wrapper;
      // `writable` is true for before-insert, before-update and error calls, letting the handler's
      // field values reach the engine's record.
      record_.DataSet().Bind(cursor, record, writable);
    } catch (...) {
      Release();
      throw;
    }
  }

  // The record is unbound before Release, so its dataset lets go of the cursor before the session
  // wrapper is deactivated.
  ~TEventScope() {
    try {
      record_.DataSet().Unbind();
    } catch (...) {
      // The record's dataset only closes: nothing is lost.
    }
    Release();
  }

  TEventScope(const TEventScope&) = delete;
  TEventScope& operator=(const TEventScope&) = delete;

  TKALDORSession* Session() const { return wrappers_.session.get(); }
  TKALDORDatabase* Database() const { return database_; }
  TKALDORRecord* Record() { return &record_; }

 private:
  // The wrappers of `session`, made on its first hook call. Sessions of
  // other threads may look theirs up meanwhile; what is found is used by
  // this session's thread alone.
  static TEventWrappers& WrappersOf(TShared& shared, engine::TDataSession& session) {
    // The lock covers only the lookup or insert; the returned reference is then used without it,
    // which relies on the map's stable nodes.
    platform::MutexLock lock(shared.lock);
    TEventWrappers& wrappers = shared.event_wrappers[&session];
    // The session wrapper gets no owner: the map entry owns it until FreeEventWrappers.
    if (wrappers.session == nullptr) wrappers.session = std::make_unique<TKALDORSession>(nullptr);
    return wrappers;
  }

  // Example: a before-insert handler that inserts another record opens a nested scope, raising
  // calls to 2; its Release brings it to 1 and returns, and only the outer one reaches 0 and
  // deactivates.
  void Release() {
    if (--wrappers_.calls > 0) return;
    try {
      wrappers_.session->SetActive(false);  // lets the databases go, gives the password hook back
    } catch (...) {
      // Deactivating a wrapper only forgets what it was attached to.
    }
  }

  TEventWrappers& wrappers_;
  TKALDORDatabase* database_ = nullptr;
  TKALDORRecord record_;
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

// The enumerators' order gives the indices into server_events; there are 12, matching that array's
// size.
enum TServerEventSlot {
  kServerStart,
  kServerStop,
  kServerLogEvent,
  kServerLogCount,
  kServerLogRecord,
  kServerConnect,
  kServerReconnect,
  kServerLogin,
  kServerLogout,
  kServerDisconnect,
  kServerScheduledEvent,
  kServerProcedure,
};

// Stores `event` and installs on the engine a hook that calls it with the
// engine component (the first of `handles`) as sender; an empty event
// removes the hook.
template <class Event, class Hook>
void InstallHook(Event& stored, Event event, Hook& hook, const std::vector<TKALDOREngine*>& handles) {
  // The event is stored before the hook is touched, so the hook below always finds the current
  // value.
  stored = std::move(event);
  if (!stored) {
    hook = nullptr;
    return;
  }
  // The hook captures references into TShared, not copies, and reads handles.front() when the
  // engine calls it, so the sender is whichever handle is first at that moment.
  hook = [&stored, &handles](auto&&... args) { stored(handles.front(), std::forward<decltype(args)>(args)...); };
}

// A handler's failure as the writing cursor reports it: engine errors and
// silent aborts pass through; any other exception becomes the engine's
// trigger error on the table, carrying the exception's message.
void PassHandlerError(engine::TDataCursor& cursor) {
  // Must run inside a catch block: the bare rethrow below re-examines the exception being handled,
  // and a thrown type not derived from std::exception matches no clause and leaves unchanged.
  std::string message;
  try {
    throw;
  } catch (const engine::EKALDOREngineError&) {
    throw;
  } catch (const framework::EAbort&) {
    throw;
  } catch (const framework::Exception& e) {
    // A framework message is converted with EngineText, the conversion the other engine texts use.
    message = EngineText(e.Message());
  } catch (const std::exception& e) {
    // A standard what() is taken as UTF-8 and converted to the system code page the engine works
    // in.
    message = platform::Utf8ToAnsi(e.what());
  }
  engine::TErrorArgs args;
  args.TableName = cursor.TableName();
  args.Detail = message;
  // The converted text becomes the error's detail, with the cursor's table name, raised through
  // the engine that owns the cursor's directory.
  cursor.Directory().Engine().RaiseError(engine::KALDOR_TRIGGERERROR, args);
}

// Only a record about to be inserted or updated may be changed by its handler; after-triggers and
// before-delete see it read-only.
bool WritesAhead(engine::TTriggerKind kind) {
  return kind == engine::TTriggerKind::kBeforeInsert || kind == engine::TTriggerKind::kBeforeUpdate;
}

}  // namespace

// Each hook is installed only when it is absent, so reassigning one event keeps the existing
// lambda, which looks the event up when called; the lambdas capture this TShared.
void TKALDOREngine::TShared::UpdateWriteHooks() {
  engine::TWriteHooks& hooks = data_engine->WriteHooks();
  const auto assigned = [](const auto& event) { return static_cast<bool>(event); };
  if (!std::any_of(triggers.begin(), triggers.end(), assigned)) {
    hooks.Trigger = nullptr;
  } else if (!hooks.Trigger) {
    // The old-record span and the integer argument of the engine's hook are not passed on.
    hooks.Trigger = [this](engine::TTriggerKind kind, engine::TDataSession& session, std::span<const std::uint8_t>,
                           std::span<std::uint8_t> record, std::int32_t, engine::TDataCursor& cursor,
                           engine::TDataDirectory& database) { RunTrigger(kind, session, record, cursor, database); };
  }
  if (!std::any_of(errors.begin(), errors.end(), assigned)) {
    hooks.WriteError = nullptr;
  } else if (!hooks.WriteError) {
    hooks.WriteError = [this](engine::TWriteKind kind, engine::TDataSession& session, TDataAction& action,
                              const std::exception& error, std::span<std::uint8_t> record, std::int32_t,
                              engine::TDataCursor& cursor, engine::TDataDirectory& database) {
      RunWriteError(kind, session, action, error, record, cursor, database);
    };
  }
}

void TKALDOREngine::TShared::RunTrigger(engine::TTriggerKind kind, engine::TDataSession& session,
                                        std::span<std::uint8_t> record, engine::TDataCursor& cursor,
                                        engine::TDataDirectory& database) {
  // A copy, so a handler that reassigns its own trigger during the call does not destroy the
  // function being run.
  const TTriggerEvent event = triggers[static_cast<std::size_t>(kind)];
  // The hook stays installed while any trigger is set, so calls for kinds without a handler end
  // here.
  if (!event) return;
  try {
    // The scope ends before the catch block runs, so the wrappers are released before the error is
    // passed on.
    TEventScope scope(*this, session, database, cursor, record, WritesAhead(kind));
    event(handles.front(), scope.Session(), scope.Database(), platform::AnsiToUtf16(cursor.TableName()),
          scope.Record());
  } catch (...) {
    // Failures from building the scope as well as from the handler take this path.
    PassHandlerError(cursor);
  }
}

void TKALDOREngine::TShared::RunWriteError(engine::TWriteKind kind, engine::TDataSession& session, TDataAction& action,
                                           const std::exception& error, std::span<std::uint8_t> record,
                                           engine::TDataCursor& cursor, engine::TDataDirectory& database) {
  // Example: kUpdate gives slot 1; any kind other than insert or update falls to slot 2.
  const std::size_t slot = kind == engine::TWriteKind::kInsert ? 0 : kind == engine::TWriteKind::kUpdate ? 1 : 2;
  const TErrorEvent event = errors[slot];
  if (!event) return;
  // Handlers see every error as the framework's exception.
  const auto* framework_error = dynamic_cast<const framework::Exception*>(&error);
  // Built before the try so it outlives the handler call; a framework exception is passed as it is
  // and this copy stays empty.
  const framework::Exception plain(
      framework_error != nullptr ? std::u16string() : platform::AnsiToUtf16(platform::Utf8ToAnsi(error.what())));
  try {
    // Error records are always writable, so the handler can correct fields before a retry.
    TEventScope scope(*this, session, database, cursor, record, true);
    event(handles.front(), scope.Session(), scope.Database(), platform::AnsiToUtf16(cursor.TableName()), scope.Record(),
          framework_error != nullptr ? *framework_error : plain, action);
  } catch (...) {
    PassHandlerError(cursor);
  }
}

// Called when the engine stops and by the last destructor; each database wrapper is deleted before
// its session wrapper is reset.
void TKALDOREngine::TShared::FreeEventWrappers() {
  platform::MutexLock guard(lock);
  for (auto& [engine_session, wrappers] : event_wrappers) {
    for (auto& [engine_database, database] : wrappers.databases) delete database;
    wrappers.session.reset();
  }
  event_wrappers.clear();
}

// Owned by the handles together: the last one to go deletes it.
TKALDOREngine::TShared* TKALDOREngine::process_ = nullptr;

// Locales load first, then the twelve extensions are copied from the engine's default settings,
// converted to UTF-16, and the engine is made current.
TKALDOREngine::TShared::TShared() : data_engine(std::make_unique<engine::TDataEngine>()) {
  data_engine->LoadLocales();
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    extensions[i] = platform::AnsiToUtf16(data_engine->Settings().*kExtensionSettings[i]);
  }
  engine::TDataEngine::SetCurrent(data_engine.get());
}

TKALDOREngine* Engine() {
  const TKALDOREngine::TShared* shared = TKALDOREngine::process_;
  // Null when no state exists or no handle is left.
  return shared != nullptr && !shared->handles.empty() ? shared->handles.front() : nullptr;
}

TKALDORSession* DefaultSession() {
  TKALDOREngine* engine = Engine();
  return engine != nullptr ? engine->DefaultSession() : nullptr;
}

// With no state it is created; with one handle the state is shared; with two, a third handle
// raises before anything is made.
TKALDOREngine::TShared& TKALDOREngine::AcquireUse() {
  if (process_ == nullptr) {
    process_ = new TShared;
  } else if (process_->handles.size() >= 2) {
    RaiseComponentError(TComponentMessage::kDuplicateEngine);
  }
  return *process_;
}

// Delegates so AcquireUse runs before the TComponent base is constructed.
TKALDOREngine::TKALDOREngine(framework::TComponent* owner) : TKALDOREngine(owner, AcquireUse()) {}

TKALDOREngine::TKALDOREngine(framework::TComponent* owner, TShared& shared) : TComponent(owner), shared_(&shared) {
  shared_->handles.push_back(this);
}

TKALDOREngine::~TKALDOREngine() {
  Destroying();
  // Only the last remaining handle stops the engine and frees the sessions; an earlier one only
  // leaves the handle list.
  if (shared_->handles.size() == 1) {
    // A destructor cannot report: the engine and the sessions are freed
    // whether stopping succeeds or not.
    try {
      ApplyActive(false);
    } catch (...) {
    }
    shared_->FreeEventWrappers();
    while (true) {
      TKALDORSession* last = nullptr;
      {
        platform::MutexLock lock(shared_->lock);
        // The session is taken under the lock and deleted outside it; the loop ends only because
        // each deleted session removes itself from the list.
        if (shared_->sessions.empty()) break;
        last = shared_->sessions.back();
      }
      delete last;  // leaves the list through RemoveSession
    }
  }
  std::erase(shared_->handles, this);
  // The state goes with the last handle, and process_ is cleared so Engine() and the next
  // AcquireUse see no state.
  if (shared_->handles.empty()) {
    delete shared_;
    process_ = nullptr;
  }
}

bool TKALDOREngine::Active() const { return shared_->data_engine->Active(); }

engine::TDataEngine& TKALDOREngine::DataEngine() const { return *shared_->data_engine; }

void TKALDOREngine::SetActive(bool value) {
  // While loading, the value is only remembered; Loaded applies it once every property has been
  // read.
  if (ComponentState().Contains(TComponentStateFlag::csLoading)) {
    shared_->loaded_active = value;
    return;
  }
  ApplyActive(value);
}

void TKALDOREngine::ApplyActive(bool value) {
  engine::TDataEngine& engine = *shared_->data_engine;
  // Equal to the engine's state: nothing runs, not even the startup or shutdown events.
  if (value == engine.Active()) return;
  if (value) {
    // OnStartup runs before Start, so it can still change inactive-only settings, and it has
    // already run if Start then fails.
    if (shared_->on_startup) shared_->on_startup(this);
    engine.Start(EngineText(shared_->lock_file_name));
  } else {
    // Sessions are deactivated before the engine stops, and the wrappers freed after, once no
    // engine session can call a hook.
    DeactivateSessions();
    engine.Stop();
    // Every engine session is gone: so are the wrappers made for them.
    shared_->FreeEventWrappers();
    if (shared_->on_shutdown) shared_->on_shutdown(this);
  }
}

void TKALDOREngine::Loaded() {
  TComponent::Loaded();
  // exchange clears the stored value before applying it, so an ApplyActive that raises leaves
  // nothing pending for a later Loaded.
  if (std::optional<bool> value = std::exchange(shared_->loaded_active, std::nullopt)) ApplyActive(*value);
}

std::u16string TKALDOREngine::EngineVersion() const { return EngineVersionText(); }

void TKALDOREngine::CheckInactive() const {
  // During loading the check is skipped, so stored properties can be read in any order relative to
  // Active.
  if (ComponentState().Contains(TComponentStateFlag::csLoading)) return;
  if (Active()) RaiseComponentError(TComponentMessage::kEngineActive);
}

const engine::TEngineSettings& TKALDOREngine::Settings() const { return shared_->data_engine->Settings(); }
engine::TEngineSettings& TKALDOREngine::MutableSettings() { return shared_->data_engine->Settings(); }
const TKALDOREngine::TServerSettings& TKALDOREngine::Server() const { return shared_->server; }
TKALDOREngine::TServerSettings& TKALDOREngine::MutableServer() { return shared_->server; }

const std::u16string& TKALDOREngine::EngineSignature() const { return shared_->engine_signature; }

void TKALDOREngine::SetEngineSignature(std::u16string_view value) {
  // An unchanged value returns before the active check, so reassigning it while active does not
  // raise.
  if (value == shared_->engine_signature) return;
  CheckInactive();
  shared_->engine_signature = value;
  shared_->data_engine->SetSignature(EngineText(value));
}

const std::u16string& TKALDOREngine::LockFileName() const { return shared_->lock_file_name; }

void TKALDOREngine::SetLockFileName(std::u16string_view value) {
  if (value == shared_->lock_file_name) return;
  CheckInactive();
  // Only stored here; ApplyActive passes it to the engine at the next start.
  shared_->lock_file_name = value;
}

const std::u16string& TKALDOREngine::Extension(TExtensionSlot slot) const { return shared_->extensions[slot]; }

void TKALDOREngine::SetExtension(TExtensionSlot slot, std::u16string_view value) {
  // The emptiness check comes first, so value.front() below is only read on a non-empty value.
  if (value.empty()) RaiseComponentError(TComponentMessage::kEmptyExtension);
  std::u16string extension;
  if (value.front() != u'.') extension = u".";
  extension += value;
  // Comparison happens after normalising: with ".dat" current, assigning "dat" or ".dat" does
  // nothing, even while active.
  if (extension == shared_->extensions[slot]) return;
  CheckInactive();
  // The engine's setting is written before the component's copy, so a failing conversion leaves
  // both unchanged.
  MutableSettings().*kExtensionSettings[slot] = EngineText(extension);
  shared_->extensions[slot] = std::move(extension);
}

bool TKALDOREngine::FilterRecordCounts() const { return shared_->filter_record_counts; }
// Not inactive-only: datasets read it whenever they count.
void TKALDOREngine::SetFilterRecordCounts(bool value) { shared_->filter_record_counts = value; }

void TKALDOREngine::SetOnCryptoInit(TCryptoInitEvent event) {
  TShared& s = *shared_;
  s.on_crypto_init = std::move(event);
  // The hook is cleared first, so an empty event leaves none installed.
  s.data_engine->CryptoHooks().Init = nullptr;
  if (!s.on_crypto_init) return;
  // The hook hands the event an empty context vector and returns whatever the event put in it as
  // the cipher's context.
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
  InstallHook(shared_->on_crypto_reset, std::move(event), shared_->data_engine->CryptoHooks().Reset, shared_->handles);
}

void TKALDOREngine::SetOnCompress(TCompressEvent event) {
  InstallHook(shared_->on_compress, std::move(event), shared_->data_engine->CompressionHooks().Compress,
              shared_->handles);
}

void TKALDOREngine::SetOnDecompress(TDecompressEvent event) {
  InstallHook(shared_->on_decompress, std::move(event), shared_->data_engine->CompressionHooks().Decompress,
              shared_->handles);
}

const TKALDORFunctions& TKALDOREngine::Functions() const { return shared_->functions; }
void TKALDOREngine::SetFunctions(const TKALDORFunctions& functions) { shared_->functions = functions; }
const TCustomFunctionEvent& TKALDOREngine::OnCustomFunction() const { return shared_->on_custom_function; }
void TKALDOREngine::SetOnCustomFunction(TCustomFunctionEvent event) { shared_->on_custom_function = std::move(event); }

void TKALDOREngine::SetOnTextIndexFilter(TTextIndexFilterEvent event) {
  shared_->on_text_index_filter = std::move(event);
}
void TKALDOREngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent event) {
  shared_->on_text_index_token_filter = std::move(event);
}
void TKALDOREngine::SetTrigger(engine::TTriggerKind kind, TTriggerEvent event) {
  shared_->triggers[static_cast<std::size_t>(kind)] = std::move(event);
  // The event is stored before the hooks are updated, so the check sees the new assignment.
  shared_->UpdateWriteHooks();
}

void TKALDOREngine::SetErrorEvent(std::size_t slot, TErrorEvent event) {
  // Slots 0, 1 and 2 are insert, update and delete, as the three public setters pass them.
  shared_->errors[slot] = std::move(event);
  shared_->UpdateWriteHooks();
}

void TKALDOREngine::SetBeforeInsertTrigger(TTriggerEvent event) {
  SetTrigger(engine::TTriggerKind::kBeforeInsert, std::move(event));
}
void TKALDOREngine::SetAfterInsertTrigger(TTriggerEvent event) {
  SetTrigger(engine::TTriggerKind::kAfterInsert, std::move(event));
}
void TKALDOREngine::SetBeforeUpdateTrigger(TTriggerEvent event) {
  SetTrigger(engine::TTriggerKind::kBeforeUpdate, std::move(event));
}
void TKALDOREngine::SetAfterUpdateTrigger(TTriggerEvent event) {
  SetTrigger(engine::TTriggerKind::kAfterUpdate, std::move(event));
}
void TKALDOREngine::SetBeforeDeleteTrigger(TTriggerEvent event) {
  SetTrigger(engine::TTriggerKind::kBeforeDelete, std::move(event));
}
void TKALDOREngine::SetAfterDeleteTrigger(TTriggerEvent event) {
  SetTrigger(engine::TTriggerKind::kAfterDelete, std::move(event));
}
void TKALDOREngine::SetOnInsertError(TErrorEvent event) { SetErrorEvent(0, std::move(event)); }
void TKALDOREngine::SetOnUpdateError(TErrorEvent event) { SetErrorEvent(1, std::move(event)); }
void TKALDOREngine::SetOnDeleteError(TErrorEvent event) { SetErrorEvent(2, std::move(event)); }
// Server events are only stored; nothing here installs a hook for them.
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
void TKALDOREngine::SetOnServerLogout(TServerEvent event) { shared_->server_events[kServerLogout] = std::move(event); }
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
  platform::MutexLock lock(shared_->lock);
  // A session already in the list is not added twice.
  if (std::find(shared_->sessions.begin(), shared_->sessions.end(), &session) == shared_->sessions.end()) {
    shared_->sessions.push_back(&session);
  }
}

void TKALDOREngine::RemoveSession(TKALDORSession& session) {
  platform::MutexLock lock(shared_->lock);
  std::erase(shared_->sessions, &session);
  // The default session is cleared when it leaves, so DefaultSession never returns a removed
  // session.
  if (shared_->default_session == &session) shared_->default_session = nullptr;
}

TKALDORSession* TKALDOREngine::DefaultSession() const {
  platform::MutexLock lock(shared_->lock);
  return shared_->default_session;
}

void TKALDOREngine::SetDefaultSession(TKALDORSession* session) {
  platform::MutexLock lock(shared_->lock);
  shared_->default_session = session;
}

TKALDORSession* TKALDOREngine::FindSession(std::u16string_view name) const {
  platform::MutexLock lock(shared_->lock);
  // An empty name means the default session, even when that is null.
  if (name.empty()) return shared_->default_session;
  for (TKALDORSession* session : shared_->sessions) {
    if (session->SessionName() == name) return session;
  }
  return nullptr;
}

TKALDORSession& TKALDOREngine::GetSession(std::u16string_view name) const {
  TKALDORSession* session = FindSession(name);
  // The name is passed as the message argument.
  if (session == nullptr) RaiseComponentError(TComponentMessage::kInvalidSessionName, {name});
  return *session;
}

void TKALDOREngine::DeactivateSessions() {
  // The lock is recursive, so a session's SetActive may call back into the engine under it.
  platform::MutexLock lock(shared_->lock);
  // A deactivating session may leave the list: stay within its bounds.
  for (std::size_t i = shared_->sessions.size(); i-- > 0;) {
    // Example: with three sessions, deactivating index 2 may remove two of them; index 1 is then
    // out of bounds and skipped, and index 0 is still handled.
    if (i < shared_->sessions.size()) shared_->sessions[i]->SetActive(false);
  }
}

int TKALDOREngine::AllocSessionNumber() {
  platform::MutexLock lock(shared_->lock);
  std::vector<bool>& used = shared_->session_numbers;
  // Example: with [true, false, true] the result is 1; with [true, true, true] nothing is free, so
  // 3 is appended and returned.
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
  platform::MutexLock lock(shared_->lock);
  std::vector<bool>& used = shared_->session_numbers;
  // Negative or never-allocated numbers are ignored, and the vector is not shrunk.
  if (number >= 0 && static_cast<std::size_t>(number) < used.size()) used[static_cast<std::size_t>(number)] = false;
}

}  // namespace orn::components
