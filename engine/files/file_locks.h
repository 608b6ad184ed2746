// Scoped holders of base files' file locks: one file, or two taken in address
// order so that two threads copying in opposite directions cannot deadlock.
// Null files are skipped; the same file given twice is locked once.
#pragma once

#include <functional>
#include <utility>

#include "engine/files/base_file.h"

namespace orn::engine {

// The analysis cannot follow which of the files (none, one or two) are
// locked, so it skips these two; each takes and gives back the same locks.
class TFileLocks {
 public:
  explicit TFileLocks(TBaseFile* a, TBaseFile* b = nullptr) ORN_NO_THREAD_SAFETY_ANALYSIS {
    if (std::less<>()(b, a)) std::swap(a, b);
    first_ = a;
    second_ = a == b ? nullptr : b;
    if (first_) first_->EnterFileLock();
    if (second_) second_->EnterFileLock();
  }
  ~TFileLocks() ORN_NO_THREAD_SAFETY_ANALYSIS {
    if (second_) second_->LeaveFileLock();
    if (first_) first_->LeaveFileLock();
  }
  TFileLocks(const TFileLocks&) = delete;
  TFileLocks& operator=(const TFileLocks&) = delete;

 private:
  TBaseFile* first_;
  TBaseFile* second_;
};

}  // namespace orn::engine
