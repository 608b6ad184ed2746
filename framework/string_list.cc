/*
 * Keeps the strings in a vector and checks every index argument, raising a list error before any
 * access. IndexOf scans linearly, honouring the case flag.
 */
#include "framework/string_list.h"

#include <utility>

#include "framework/exception.h"
#include "platform/codepage.h"

namespace orn::framework {

const std::string& TStringList::operator[](int index) const {
  // On an empty list the limit is -1, so every index is refused.
  CheckIndex(index, Count() - 1);
  return strings_[static_cast<size_t>(index)];
}

int TStringList::Add(std::string s) {
  strings_.push_back(std::move(s));
  return Count() - 1;
}

void TStringList::Insert(int index, std::string s) {
  // A limit of Count() lets inserting at the end act as an append; on an empty list only 0 passes.
  CheckIndex(index, Count());
  strings_.insert(strings_.begin() + index, std::move(s));
}

void TStringList::Delete(int index) {
  CheckIndex(index, Count() - 1);
  strings_.erase(strings_.begin() + index);
}

int TStringList::IndexOf(std::string_view s) const {
  for (int i = 0; i < Count(); ++i) {
    const std::string& item = strings_[static_cast<size_t>(i)];
    if (case_sensitive_ ? item == s : platform::AnsiCompareNoCase(item, s) == 0) return i;
  }
  return -1;
}

void TStringList::CheckIndex(int index, int limit) const {
  if (index < 0 || index > limit) ListIndexError(index);
}

}  // namespace orn::framework
