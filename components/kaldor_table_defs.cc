/*
 * Implements the extended definitions: the size check for field definitions, appending entries to
 * both lists, and an Update that goes through the dataset's plain list so that the table refills
 * both lists together.
 */
#include "components/kaldor_table_defs.h"

#include <memory>

#include "components/component_messages.h"
#include "framework/dataset.h"

namespace orn::components {
namespace {

// Unless `own` and the dataset's `plain` list are both up to date, has the
// dataset fill both again (it fills `own` along with `plain`).
template <class Plain, class Own>
void UpdateBoth(Plain& plain, Own& own) {
  // If either list is out of date, both are refilled.
  if (own.Updated() && plain.Updated()) return;
  // Clearing the plain flag makes its Update actually reread, which also fills the extended list;
  // only after that is the extended one marked.
  plain.SetUpdated(false);
  plain.Update();
  own.SetUpdated(true);
}

}  // namespace

using framework::TFieldType;

void TKALDORFieldDef::SetSize(int value) {
  size_ = value;
  // For example, ftString with 600 raises, and so does ftInteger with 4; any type with 0 passes.
  // The value is stored either way.
  if (data_type_ == TFieldType::ftUnknown || value == 0) return;
  switch (data_type_) {
    case TFieldType::ftString:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftGuid:
      if (value >= 1 && value <= 512) return;
      break;
    case TFieldType::ftBCD:
      if (value <= 32) return;
      break;
    default: break;
  }
  RaiseComponentError(TComponentMessage::kInvalidFieldSize);
}

TKALDORFieldDef& TKALDORFieldDefs::Add(std::u16string name, int field_no) {
  // The third definition added with 0 gets number 3.
  if (field_no == 0) field_no = Count() + 1;
  return Append(std::make_unique<TKALDORFieldDef>(std::move(name), field_no));
}

void TKALDORFieldDefs::Update() { UpdateBoth(DataSet().FieldDefs(), *this); }

TKALDORIndexDef& TKALDORIndexDefs::Add(TKALDORIndexDef definition) {
  return Append(std::make_unique<TKALDORIndexDef>(std::move(definition)));
}

void TKALDORIndexDefs::Update() { UpdateBoth(DataSet().IndexDefs(), *this); }

}  // namespace orn::components
