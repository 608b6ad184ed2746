#include "components/kaldor_session.h"

#include "components/kaldor_engine.h"
#include "framework/exception.h"

namespace orn::components {
namespace {

TKALDOREngine& RequireEngine() {
  TKALDOREngine* engine = Engine();
  if (engine == nullptr) framework::DatabaseError(u"There is no engine component");
  return *engine;
}

}  // namespace

TKALDORSession::TKALDORSession(framework::TComponent* owner) : TComponent(owner) {
  RequireEngine().AddSession(*this);
}

TKALDORSession::~TKALDORSession() {
  Destroying();
  if (active_) Deactivate();
  if (TKALDOREngine* engine = Engine()) engine->RemoveSession(*this);
}

void TKALDORSession::SetSessionName(std::u16string_view value) { session_name_ = value; }

void TKALDORSession::SetActive(bool value) {
  if (ComponentState().Contains(framework::TComponentStateFlag::csLoading)) {
    loaded_active_ = value;
    return;
  }
  if (value == active_) return;
  if (value) {
    Activate();
  } else {
    Deactivate();
  }
}

void TKALDORSession::Loaded() {
  TComponent::Loaded();
  if (loaded_active_) SetActive(true);
}

void TKALDORSession::Activate() {
  RequireEngine().SetActive(true);
  if (on_startup_) on_startup_(this);
  active_ = true;
}

void TKALDORSession::Deactivate() {
  active_ = false;
  if (on_shutdown_) on_shutdown_(this);
}

}  // namespace orn::components
