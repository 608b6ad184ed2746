/*
 * Appends index definitions, has the dataset refill them only while they are out of date, and
 * searches them for an index that can give a wanted field order. The search prefers an index with
 * exactly those fields over one that merely starts with them.
 */
#include "framework/index_defs.h"

#include <memory>

#include "framework/dataset.h"

namespace orn::framework {
namespace {

// Whether `index` can give the order of `fields`: exactly its fields, or
// (when not `exact`) their leading part up to a separator.
bool OrdersBy(const TIndexDef& index, std::u16string_view fields, bool exact) {
  std::u16string_view own = index.Fields();
  if (exact) return SameText(own, fields);
  // The index must have more fields after `fields`. For "Name", the index "Name;City" passes
  // because own[4] is ';', while "Names" fails and so does "Name" alone.
  if (own.size() <= fields.size() || own[fields.size()] != u';') return false;
  return SameText(own.substr(0, fields.size()), fields);
}

}  // namespace

TIndexDef& TIndexDefs::Add(std::u16string name, std::u16string fields, TIndexOptions options,
                           std::u16string desc_fields) {
  return Append(std::make_unique<TIndexDef>(std::move(name), std::move(fields), options, std::move(desc_fields)));
}

void TIndexDefs::Update() {
  if (Updated()) return;
  DataSet().UpdateIndexDefs();
  SetUpdated(true);
}

const TIndexDef* TIndexDefs::GetIndexForFields(std::u16string_view fields, bool case_insensitive) {
  Update();
  if (fields.empty()) return nullptr;
  // Two passes, so that an exact match anywhere in the list wins over a leading-part match that
  // comes earlier in it.
  for (bool exact : {true, false}) {
    for (int i = 0; i < Count(); ++i) {
      const TIndexDef& index = Items(i);
      const TIndexOptions options = index.Options();
      if (options.Contains(TIndexOption::ixDescending) || options.Contains(TIndexOption::ixExpression)) {
        continue;
      }
      if (case_insensitive && !options.Contains(TIndexOption::ixCaseInsensitive)) continue;
      if (OrdersBy(index, fields, exact)) return &index;
    }
  }
  return nullptr;
}

}  // namespace orn::framework
