#include "components/component_layer.h"

#include <memory>

#include "components/component_messages.h"
#include "components/kaldor_engine.h"
#include "components/kaldor_session.h"

namespace orn::components {

void StartComponentLayer() {
  if (Engine() != nullptr) RaiseComponentError(TComponentMessage::kLayerStarted);
  auto engine = std::make_unique<TKALDOREngine>(nullptr);
  auto session = std::make_unique<TKALDORSession>(nullptr);
  session->SetSessionName(u"Default");
  // From here the engine's last use frees the session and the layer's
  // shutdown frees the engine.
  engine->SetDefaultSession(session.release());
  engine.release();
}

void StopComponentLayer() {
  // The layer's engine component is the one without owner.
  TKALDOREngine* engine = Engine();
  if (engine != nullptr && engine->Owner() == nullptr) delete engine;
}

}  // namespace orn::components
