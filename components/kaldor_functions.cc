/*
 * Appends each function in the order given; Add returns a reference to the stored entry, which a
 * later Add or Clear may leave dangling.
 */
#include "components/kaldor_functions.h"

#include <utility>

namespace orn::components {

TKALDORFunction& TKALDORFunctions::Add(std::u16string name, framework::TFieldType result_type,
                                       std::vector<TKALDORFunctionParam> params) {
  items_.push_back({std::move(name), result_type, std::move(params)});
  return items_.back();
}

}  // namespace orn::components
