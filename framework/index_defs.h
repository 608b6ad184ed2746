// Index definitions: the orders a dataset's source can present its records
// in, one definition an index (name, the fields it orders by, which of them
// descend, options). A dataset fills its TIndexDefs from its source
// (TDataSet::UpdateIndexDefs). Field lists name fields separated by ";".
// Used with its dataset, one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "framework/def_collection.h"
#include "framework/enum_set.h"

namespace orn::framework {

enum class TIndexOption : std::uint8_t {
  ixPrimary = 1 << 0,
  ixUnique = 1 << 1,
  ixDescending = 1 << 2,
  ixCaseInsensitive = 1 << 3,
  ixExpression = 1 << 4,
  ixNonMaintained = 1 << 5,
};

using TIndexOptions = TEnumSet<TIndexOption>;

class TIndexDef {
 public:
  TIndexDef(std::u16string name, std::u16string fields, TIndexOptions options, std::u16string desc_fields)
      : name_(std::move(name)), fields_(std::move(fields)), desc_fields_(std::move(desc_fields)), options_(options) {}

  // The index's name; the primary index of a source may have none.
  const std::u16string& Name() const { return name_; }
  // The fields the index orders by, in order.
  const std::u16string& Fields() const { return fields_; }
  // Those of Fields that order descending.
  const std::u16string& DescFields() const { return desc_fields_; }
  TIndexOptions Options() const { return options_; }

 private:
  std::u16string name_;
  std::u16string fields_;
  std::u16string desc_fields_;
  TIndexOptions options_;
};

class TIndexDefs : public TDefCollection<TIndexDef> {
 public:
  explicit TIndexDefs(TDataSet& dataset) : TDefCollection(dataset, u"TIndexDefs") {}

  // Appends a definition and returns it. Raises "Duplicate name '<name>' in
  // TIndexDefs" when the list has an index of that (non-empty) name.
  TIndexDef& Add(std::u16string name, std::u16string fields, TIndexOptions options, std::u16string desc_fields = {});

  // Unless the list is up to date, has the dataset fill it
  // (TDataSet::UpdateIndexDefs) and marks it up to date. What the dataset
  // raises passes on; the list then stays out of date.
  void Update();

  // After Update: the first index that orders by exactly `fields`, else the
  // first whose fields begin with them (compared without regard to case),
  // among the indexes that are neither descending nor expressions and, with
  // `case_insensitive`, that ignore case. nullptr when there is none.
  const TIndexDef* GetIndexForFields(std::u16string_view fields, bool case_insensitive);
};

}  // namespace orn::framework
