// The session component: the component face of an engine session. So far it
// has a name, registers itself with the engine component (so that
// FindSession, GetSession and DeactivateSessions reach it) and has an Active
// flag that activates the engine first; engine sessions, databases,
// passwords and the other session settings build on this class.
//
// A session component is used by one thread at a time (the GUI thread). The
// engine component frees every session still registered when its last use
// goes, owned ones included: a session made without owner may be left to it.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "framework/component.h"

namespace orn::components {

class TKALDORSession : public framework::TComponent {
 public:
  // Makes a session and registers it with the engine component. Raises
  // "There is no engine component" before the component layer's start-up.
  explicit TKALDORSession(framework::TComponent* owner);

  // Deactivates the session (OnShutdown must not raise then) and
  // unregisters it.
  ~TKALDORSession() override;

  // The name datasets and databases find the session by; empty until set
  // (the component layer names the default session "Default").
  const std::u16string& SessionName() const { return session_name_; }
  void SetSessionName(std::u16string_view value);

  // True activates the engine component first, then calls OnStartup; false
  // calls OnShutdown after the session has been deactivated. While a stored
  // form is loading the value is only remembered and applied by Loaded.
  bool Active() const { return active_; }
  void SetActive(bool value);

  void SetOnStartup(framework::TNotifyEvent event) { on_startup_ = std::move(event); }
  void SetOnShutdown(framework::TNotifyEvent event) { on_shutdown_ = std::move(event); }

 protected:
  // Activates when the stored Active was true; an error passes on.
  void Loaded() override;

 private:
  void Activate();
  void Deactivate();

  std::u16string session_name_;
  bool active_ = false;
  bool loaded_active_ = false;
  framework::TNotifyEvent on_startup_;
  framework::TNotifyEvent on_shutdown_;
};

}  // namespace orn::components
