/*
 * Looks parameters up by name with SameText in the order they were added, so the first match wins.
 * SetValue overwrites that match, or appends a parameter when none matches.
 */
#include "components/kaldor_params.h"

#include "framework/same_text.h"

namespace orn::components {

const TKALDORParam* TKALDORParams::FindParam(std::u16string_view name) const {
  for (const TKALDORParam& param : items_) {
    if (framework::SameText(param.Name, name)) return &param;
  }
  return nullptr;
}

void TKALDORParams::SetValue(std::u16string_view name, TParamValue value) {
  for (TKALDORParam& param : items_) {
    if (framework::SameText(param.Name, name)) {
      param.Value = std::move(value);
      return;
    }
  }
  items_.push_back({std::u16string(name), std::move(value)});
}

}  // namespace orn::components
