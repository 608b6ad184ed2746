/*
 * Holds a database for the engine dataset through its session. SetDatabaseUse tracks reasons in a
 * three-bit set: the first reason set calls ObtainDatabase and clearing the last calls
 * ReleaseDatabase. OpenCursor and CloseCursor set and clear dbfOpened around the inherited open
 * and close. ObtainDatabase registers a callback that marks the database as leaving when it
 * disconnects, and ReleaseDatabase then skips the session's CloseDatabase.
 */
#include "components/kaldor_db_dataset.h"

#include <utility>

#include "components/component_messages.h"
#include "components/database_names.h"
#include "components/kaldor_database.h"
#include "components/kaldor_engine.h"
#include "components/kaldor_session.h"

namespace orn::components {

void TKALDORDBDataSet::SetDatabaseName(std::u16string_view value) {
  if (Reading()) {
    database_name_ = value;
    return;
  }
  // The comparison is made after conversion, so "a/b" against a stored "a\b" counts as no change.
  std::u16string name = ConvertSlashes(value);
  if (name == database_name_) return;
  CheckInactive();
  if (database_ != nullptr) RaiseComponentError(TComponentMessage::kDatabaseOpen);
  database_name_ = std::move(name);
  // Both definition lists are marked outdated, so they are read again from the new database.
  FieldDefs().SetUpdated(false);
  IndexDefs().SetUpdated(false);
}

void TKALDORDBDataSet::SetSessionName(std::u16string_view value) {
  if (Reading()) {
    session_name_ = value;
    return;
  }
  if (value == session_name_) return;
  CheckInactive();
  session_name_ = value;
}

void TKALDORDBDataSet::SetDatabaseUse(TDatabaseUse flag, bool value) {
  const auto bit = static_cast<std::size_t>(flag);
  // Setting a set flag or clearing a clear one returns here, so obtain and release stay paired.
  if (database_use_.test(bit) == value) return;
  if (value) {
    if (database_use_.none()) ObtainDatabase();
    database_use_.set(bit);
  } else {
    database_use_.reset(bit);
    if (database_use_.none()) ReleaseDatabase();
  }
}

void TKALDORDBDataSet::ObtainDatabase() {
  TKALDOREngine* engine = Engine();
  if (engine == nullptr) RaiseComponentError(TComponentMessage::kNoEngine);
  TKALDORSession& session = engine->GetSession(session_name_);
  // A database component of the default session that names this session
  // but has not joined it yet (it joins when it is Loaded) joins it now.
  if (!session_name_.empty() && !database_name_.empty() && session.FindDatabase(database_name_) == nullptr) {
    TKALDORSession* default_session = engine->DefaultSession();
    TKALDORDatabase* stray = default_session != nullptr ? default_session->FindDatabase(database_name_) : nullptr;
    // A database already in the target session is left alone.
    if (stray != nullptr && default_session != &session) stray->AttachSession(true);
  }
  TKALDORDatabase& database = session.OpenDatabase(database_name_);
  database_ = &database;
  database_leaving_ = false;
  SetConnection(&database);
  database.RegisterClient(
      *this, [this](framework::TCustomConnection*, bool connecting) { database_leaving_ = !connecting; },
      framework::TCustomConnection::ClientKind::kDataSet);
}

void TKALDORDBDataSet::ReleaseDatabase() {
  TKALDORDatabase* database = std::exchange(database_, nullptr);
  if (database == nullptr) return;
  SetConnection(nullptr);
  // The leaving flag is reset here, so the next obtain starts clean.
  if (!std::exchange(database_leaving_, false) && database->Session() != nullptr) {
    database->Session()->CloseDatabase(database);
  }
}

void TKALDORDBDataSet::OpenCursor() {
  SetDatabaseUse(TDatabaseUse::dbfOpened, true);
  TKALDORDataSet::OpenCursor();
}

void TKALDORDBDataSet::CloseCursor() {
  try {
    TKALDORDataSet::CloseCursor();
  } catch (...) {
    SetDatabaseUse(TDatabaseUse::dbfOpened, false);
    throw;
  }
  SetDatabaseUse(TDatabaseUse::dbfOpened, false);
}

void TKALDORDBDataSet::Notification(framework::TComponent* component, framework::TOperation operation) {
  TKALDORDataSet::Notification(component, operation);
  if (operation == framework::TOperation::opRemove && component == database_) {
    database_ = nullptr;
    // Every reason is dropped without ReleaseDatabase, because the database component is being
    // removed.
    database_use_.reset();
  }
}

}  // namespace orn::components
