// The base of the definition lists a dataset is described with (its field
// and index definitions): items in order, each named, no two with the same
// non-empty name (compared without regard to case), and a flag saying
// whether the list is up to date with what the dataset shows. Items keep
// their addresses until the list is cleared. Used with its dataset, one
// thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/exception.h"
#include "framework/same_text.h"

namespace orn::framework {

class TDataSet;

template <class T>
class TDefCollection {
 public:
  TDefCollection(const TDefCollection&) = delete;
  TDefCollection& operator=(const TDefCollection&) = delete;

  TDataSet& DataSet() const { return dataset_; }

  int Count() const { return static_cast<int>(items_.size()); }

  // The item at `index`; raises EListError for an index outside
  // 0..Count()-1.
  T& Items(int index) const {
    if (index < 0 || index >= Count()) ListIndexError(index);
    return *items_[static_cast<size_t>(index)];
  }

  // The position of the item named `name` (without regard to case), or -1;
  // an empty name finds nothing.
  int IndexOf(std::u16string_view name) const {
    if (name.empty()) return -1;
    for (int i = 0; i < Count(); ++i) {
      if (SameText(items_[static_cast<size_t>(i)]->Name(), name)) return i;
    }
    return -1;
  }

  void Clear() { items_.clear(); }

  // Whether the list reflects what the dataset shows. False at first; set
  // by the list's Update; cleared by whoever changes what the dataset shows
  // (another table).
  bool Updated() const { return updated_; }
  void SetUpdated(bool value) { updated_ = value; }

 protected:
  // `list_name` names the list in errors ("TFieldDefs").
  TDefCollection(TDataSet& dataset, std::u16string_view list_name) : dataset_(dataset), list_name_(list_name) {}
  ~TDefCollection() = default;

  // Appends `item` and returns it; raises "Duplicate name '<name>' in
  // <list>" when another item has its name.
  T& Append(std::unique_ptr<T> item) {
    if (IndexOf(item->Name()) >= 0) {
      DatabaseErrorFmt(u"Duplicate name '%s' in %s", {item->Name(), list_name_});
    }
    items_.push_back(std::move(item));
    return *items_.back();
  }

 private:
  TDataSet& dataset_;
  std::u16string list_name_;
  std::vector<std::unique_ptr<T>> items_;
  bool updated_ = false;
};

}  // namespace orn::framework
