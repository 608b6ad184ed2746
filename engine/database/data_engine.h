// The engine object: one per process, made and owned by the engine component,
// reached below the component layer through TDataEngine::Current(). It is the
// engine context (settings, limits, errors, shared open files, locales,
// hooks; engine_context.h) with the engine's sessions on top.
//
// Threads: any thread may use it; the session list has a lock of its own.
#pragma once

#include <memory>
#include <vector>

#include "engine/files/engine_context.h"
#include "platform/env.h"
#include "platform/mutex.h"

namespace orn::engine {

class TDataSession;

class TDataEngine : public TEngineContext {
 public:
  // See TEngineContext: `env` must outlive the engine.
  explicit TDataEngine(platform::Env* env = platform::Env::Default());

  // Frees every session (last made first), stops the engine and frees
  // everything it holds.
  ~TDataEngine() override;

  // The process's engine object, set by its owner; nullptr when none.
  static TDataEngine* Current();
  static void SetCurrent(TDataEngine* engine);

  // Sessions. CreateSession makes a session with the default settings and
  // keeps it; FreeSession frees a session of this engine with everything it
  // has open (nothing for one it does not know); FreeAllSessions frees them
  // all, last made first. Any thread: the list has a lock of its own.
  TDataSession& CreateSession() ORN_EXCLUDES(sessions_lock_);
  void FreeSession(TDataSession* session) ORN_EXCLUDES(sessions_lock_);
  void FreeAllSessions() ORN_EXCLUDES(sessions_lock_);

 private:
  platform::Mutex sessions_lock_;
  std::vector<std::unique_ptr<TDataSession>> sessions_ ORN_GUARDED_BY(sessions_lock_);
};

}  // namespace orn::engine
