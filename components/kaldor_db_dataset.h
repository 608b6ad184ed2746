// The engine dataset that belongs to a database: it finds its database
// component by DatabaseName through the session named SessionName, and
// holds it while it needs it. Whoever needs the database sets one of the
// database-use flags (SetDatabaseUse); the first flag set obtains the
// database through the session (which connects it on demand and counts one
// more user), the last flag cleared gives it back. While held, the dataset
// is one of the database's datasets, so a database that disconnects closes
// it first.
//
// Used from one thread at a time (the GUI thread).
#pragma once

#include <bitset>
#include <string>
#include <string_view>

#include "components/kaldor_dataset.h"

namespace orn::components {

class TKALDORDatabase;

// Why a dataset needs its database.
enum class TDatabaseUse { dbfOpened, dbfFieldList, dbfProvider };

class TKALDORDBDataSet : public TKALDORDataSet {
 public:
  using TKALDORDataSet::TKALDORDataSet;

  // The name of the database component (or a directory path, for which the
  // session makes a temporary database). While a stored form is being read
  // the value is only stored. Otherwise "/" is taken as "\", and a change
  // raises "Cannot perform this operation on an open dataset" when open and
  // "Cannot perform this operation on an open database" while the dataset
  // holds its database.
  const std::u16string& DatabaseName() const { return database_name_; }
  void SetDatabaseName(std::u16string_view value);

  // The session's name; empty means the default session. Changes only
  // while closed.
  const std::u16string& SessionName() const { return session_name_; }
  void SetSessionName(std::u16string_view value);

  // The database component while held, else nullptr.
  TKALDORDatabase* Database() const { return database_; }

  // Sets or clears one reason for holding the database. Setting the first
  // obtains it: SessionName must name a session ("Session name '<name>' is
  // not valid"), and the session's OpenDatabase finds or makes the
  // database and connects it (its errors pass on, holding nothing).
  // Clearing the last gives it back to the session's CloseDatabase.
  void SetDatabaseUse(TDatabaseUse flag, bool value);
  bool DatabaseUse(TDatabaseUse flag) const { return database_use_.test(static_cast<std::size_t>(flag)); }

 protected:
  // Holds the database for opening, then opens.
  void OpenCursor() override;
  // Closes, then stops holding the database for opening.
  void CloseCursor() override;

  // Forgets a held database that is destroyed.
  void Notification(framework::TComponent* component, framework::TOperation operation) override;

  bool Reading() const { return ComponentState().Contains(framework::TComponentStateFlag::csReading); }

 private:
  void ObtainDatabase();
  void ReleaseDatabase();

  std::u16string database_name_;
  std::u16string session_name_;
  std::bitset<3> database_use_;
  TKALDORDatabase* database_ = nullptr;
  // The held database has begun to disconnect: its session's count of
  // users is reset anyway, so the dataset only leaves it.
  bool database_leaving_ = false;
};

}  // namespace orn::components
