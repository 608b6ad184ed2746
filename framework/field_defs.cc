/*
 * Appends field definitions, numbering them by position by default, and has the dataset refill the
 * list only while it is out of date.
 */
#include "framework/field_defs.h"

#include <memory>
#include <utility>

#include "framework/dataset.h"

namespace orn::framework {

TFieldDef& TFieldDefs::Add(std::u16string name, TFieldType data_type, int size, bool required, int field_no) {
  // With three definitions listed, a field_no of 0 becomes 4.
  if (field_no == 0) field_no = Count() + 1;
  return Append(std::make_unique<TFieldDef>(std::move(name), data_type, size, required, field_no));
}

void TFieldDefs::Update() {
  if (Updated()) return;
  DataSet().InitFieldDefs();
  SetUpdated(true);
}

}  // namespace orn::framework
