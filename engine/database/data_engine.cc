#include "engine/database/data_engine.h"

#include <algorithm>
#include <atomic>

#include "engine/database/data_session.h"

namespace orn::engine {
namespace {

std::atomic<TDataEngine*> current_engine{nullptr};

}  // namespace

TDataEngine::TDataEngine(platform::Env* env) : TEngineContext(env) {}

TDataEngine::~TDataEngine() {
  // Sessions first: their databases close their files through the file
  // tables, which the context empties when it stops.
  FreeAllSessions();
  if (Current() == this) SetCurrent(nullptr);
}

TDataEngine* TDataEngine::Current() { return current_engine.load(); }

void TDataEngine::SetCurrent(TDataEngine* engine) { current_engine.store(engine); }

TDataSession& TDataEngine::CreateSession() {
  auto session = std::make_unique<TDataSession>(*this);
  platform::MutexLock lock(sessions_lock_);
  sessions_.push_back(std::move(session));
  return *sessions_.back();
}

// A session leaves the list under the lock and is freed after it, so that
// closing its databases never runs under the sessions lock.
void TDataEngine::FreeSession(TDataSession* session) {
  std::unique_ptr<TDataSession> freed;
  {
    platform::MutexLock lock(sessions_lock_);
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& s) { return s.get() == session; });
    if (it == sessions_.end()) return;
    freed = std::move(*it);
    sessions_.erase(it);
  }
}

void TDataEngine::FreeAllSessions() {
  while (true) {
    std::unique_ptr<TDataSession> freed;
    {
      platform::MutexLock lock(sessions_lock_);
      if (sessions_.empty()) return;
      freed = std::move(sessions_.back());
      sessions_.pop_back();
    }
  }
}

}  // namespace orn::engine
