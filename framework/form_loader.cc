/*
 * Creates, names and reads each stored component in the reading states, then runs Loaded on the
 * root and on each component still owned by it.
 */
#include "framework/form_loader.h"

#include <algorithm>

namespace orn::framework {

void TFormReader::Read(TComponent& root, std::u16string_view name, const std::function<void()>& read_root,
                       const std::vector<TStoredComponent>& components) {
  using enum TComponentStateFlag;
  root.SetState(csLoading, true);
  root.SetState(csReading, true);
  root.SetName(name);
  read_root();

  // Pointers are kept in creation order so the Loaded pass can run in that same order once
  // everything is read.
  std::vector<TComponent*> loaded;
  for (const TStoredComponent& stored : components) {
    TComponent* component = stored.create(root);
    loaded.push_back(component);
    component->SetState(csLoading, true);
    component->SetState(csReading, true);
    component->SetName(stored.name);
    stored.read(*component);
    // Only csReading ends here; csLoading stays set through the Loaded pass.
    component->SetState(csReading, false);
  }
  root.SetState(csReading, false);

  root.Loaded();
  for (TComponent* component : loaded) {
    // A Loaded step may have destroyed a component read before it.
    const auto& owned = root.components_;
    if (std::find(owned.begin(), owned.end(), component) != owned.end()) component->Loaded();
  }
}

}  // namespace orn::framework
