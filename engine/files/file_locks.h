// Scoped holders of base files' file locks: one file, or two taken in address
// order so that two threads copying in opposite directions cannot deadlock.
// Null files are skipped; the same file given twice is locked once.
#pragma once

#include <functional>
#include <utility>

#include "engine/files/base_file.h"

namespace orn::engine {

class TFileLocks {
 public:
  explicit TFileLocks(TBaseFile* a, TBaseFile* b = nullptr) {
    if (std::less<>()(b, a)) std::swap(a, b);
    first_ = a;
    second_ = a == b ? nullptr : b;
    if (first_) first_->EnterFileLock();
    if (second_) second_->EnterFileLock();
  }
  ~TFileLocks() {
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
