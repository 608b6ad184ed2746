/*
 * Describes the data module's stored form once and loads new modules from it. The accessors look
 * the loaded components up by their stored names, so they only work after CreateDataModule1 has
 * returned.
 */
#include "app/data_module.h"

namespace orn::app {
namespace {

template <class T>
T& Stored(const TDataModule1& module, std::u16string_view name) {
  // The dynamic_cast to a reference throws std::bad_cast when the component found has another
  // type.
  return dynamic_cast<T&>(*module.FindComponent(name));
}

}  // namespace

components::TKALDORTable& TDataModule1::SetupLocations() const {
  return Stored<components::TKALDORTable>(*this, u"SetupLocations");
}

components::TKALDORDatabase& TDataModule1::ORNDB() const {
  return Stored<components::TKALDORDatabase>(*this, u"ORNDB");
}

const framework::TStoredForm<TDataModule1>& DataModule1Form() {
  // Built on first use by the lambda and then kept for the rest of the process.
  static const framework::TStoredForm<TDataModule1> form = [] {
    framework::TStoredForm<TDataModule1> stored(u"DataModule1");
    // The table is stored first: its after-loading step opens it, and that
    // connects the database before the database loads.
    stored.Add<components::TKALDORTable>(u"SetupLocations", [](components::TKALDORTable& table) {
      table.SetActive(true);
      table.SetAutoDisplayLabels(false);
      table.SetCopyOnAppend(false);
      // Names the database the table belongs to; it is the same name ORNDB gives itself below,
      // through which the table reaches ORNDB when it opens.
      table.SetDatabaseName(u"ORNDB");
      table.SetEngineVersion(u"4.27 Build 4");
      table.SetTableName(u"SetupLocations");
    });
    stored.Add<components::TKALDORDatabase>(u"ORNDB", [](components::TKALDORDatabase& database) {
      database.SetEngineVersion(u"4.27 Build 4");
      database.SetConnected(true);
      database.SetDatabaseName(u"ORNDB");
      database.SetDirectory(u"C:\\ORNTest\\Data");
      database.SetKeepTablesOpen(false);
      database.SetSessionName(u"Default");
    });
    return stored;
  }();
  return form;
}

// Whatever loading throws reaches main, which shows it in the Application Error box and exits with
// kStartupFailedExitCode.
std::unique_ptr<TDataModule1> CreateDataModule1() { return framework::LoadForm(DataModule1Form()); }

}  // namespace orn::app
