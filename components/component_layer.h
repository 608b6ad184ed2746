// Start-up and shutdown of the component layer. Start-up runs before the
// application's first form is created: it makes the process-wide engine
// component and the default session "Default", neither of them active.
// Shutdown runs after the last form is gone: it frees the engine component,
// whose last use stops the engine and frees every session with it. GUI
// thread.
#pragma once

namespace orn::components {

// Creates the engine component without owner (Engine()) and the default
// session "Default" (DefaultSession()); activates nothing. Raises "The
// component layer has been started already" when an engine component
// exists.
void StartComponentLayer();

// Frees the engine component made by StartComponentLayer. When a form
// still holds a second engine component, the engine lives on until that one
// is destroyed. Does nothing when the layer was not started.
void StopComponentLayer();

// Starts the component layer for its lifetime (main() and tests).
class TComponentLayerScope {
 public:
  TComponentLayerScope() { StartComponentLayer(); }
  ~TComponentLayerScope() { StopComponentLayer(); }
  TComponentLayerScope(const TComponentLayerScope&) = delete;
  TComponentLayerScope& operator=(const TComponentLayerScope&) = delete;
};

}  // namespace orn::components
