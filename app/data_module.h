// The data module: the application's non-visual container of its database
// components, made from its stored form. It holds, in stream order, the
// table SetupLocations and the database ORNDB (the directory
// "C:\ORNTest\Data"). Loading it brings the database up: the table finishes
// loading first and opens, which connects ORNDB through the default session
// on demand; ORNDB's own stored Connected then finds nothing left to do.
// Destroying it disconnects ORNDB, which closes the table first. Needs the
// component layer started. GUI thread.
#pragma once

#include <memory>

#include "components/kaldor_database.h"
#include "components/kaldor_table.h"
#include "framework/component.h"
#include "framework/form_loader.h"

namespace orn::app {

class TDataModule1 : public framework::TComponent {
 public:
  explicit TDataModule1(framework::TComponent* owner) : TComponent(owner) {}

  // The stored components; valid once the module is loaded.
  components::TKALDORTable& SetupLocations() const;
  components::TKALDORDatabase& ORNDB() const;
};

// The stored form of the data module.
const framework::TStoredForm<TDataModule1>& DataModule1Form();

// Makes the data module and reads its stored form. Whatever loading raises
// (typically an engine error while the table opens) passes on, the partly
// built module destroyed.
std::unique_ptr<TDataModule1> CreateDataModule1();

}  // namespace orn::app
