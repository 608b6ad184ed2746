// Frees a cursor's internal BLOB values (those a write opened for itself)
// when a record is done with, whether or not it got through. Used on the
// cursor's thread.
#pragma once

#include "engine/cursor/cursor.h"

namespace orn::engine {

class TInternalBlobs {
 public:
  explicit TInternalBlobs(TDataCursor& cursor) : cursor_(cursor) {}
  ~TInternalBlobs() { cursor_.FreeAllBlobs(false); }
  TInternalBlobs(const TInternalBlobs&) = delete;
  TInternalBlobs& operator=(const TInternalBlobs&) = delete;

 private:
  TDataCursor& cursor_;
};

}  // namespace orn::engine
