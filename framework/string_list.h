// An ordered list of single-byte strings in the system code page, such as the
// table names handed to a backup. Looking a string up ignores case by
// default (the code page's plain case mapping). A plain value: copy it
// freely; one thread at a time per list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orn::framework {

class TStringList {
 public:
  using value_type = std::string;
  using const_iterator = std::vector<std::string>::const_iterator;

  int Count() const { return static_cast<int>(strings_.size()); }

  // The string at `index`; raises EListError for an index outside
  // 0..Count()-1.
  const std::string& operator[](int index) const;

  // Appends `s` and returns its index.
  int Add(std::string s);

  // Puts `s` before the string at `index` (at the end for Count()); raises
  // EListError for an index outside 0..Count().
  void Insert(int index, std::string s);

  // Removes the string at `index`; raises EListError for an index outside
  // 0..Count()-1.
  void Delete(int index);

  // The index of the first string equal to `s`, or -1.
  int IndexOf(std::string_view s) const;

  void Clear() { strings_.clear(); }

  // Whether IndexOf compares with regard to case; false by default.
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool value) { case_sensitive_ = value; }

  const_iterator begin() const { return strings_.begin(); }
  const_iterator end() const { return strings_.end(); }

 private:
  void CheckIndex(int index, int limit) const;

  std::vector<std::string> strings_;
  bool case_sensitive_ = false;
};

}  // namespace orn::framework
