// The custom functions of the engine component (its Functions collection):
// each a name, a result type and the data types of its parameters, called
// from SQL statements and filter expressions, where the engine component's
// OnCustomFunction computes them (custom_functions.h).
//
// Plain values; used from the thread that owns the engine component.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/field_defs.h"

namespace orn::components {

struct TKALDORFunctionParam {
  framework::TFieldType DataType = framework::TFieldType::ftUnknown;
};

struct TKALDORFunction {
  std::u16string Name;
  framework::TFieldType ResultType = framework::TFieldType::ftUnknown;
  std::vector<TKALDORFunctionParam> Params;
};

class TKALDORFunctions {
 public:
  // Adds a function and answers it.
  TKALDORFunction& Add(std::u16string name, framework::TFieldType result_type,
                       std::vector<TKALDORFunctionParam> params = {});
  std::size_t Count() const { return items_.size(); }
  const TKALDORFunction& operator[](std::size_t index) const { return items_.at(index); }
  void Clear() { items_.clear(); }

 private:
  std::vector<TKALDORFunction> items_;
};

}  // namespace orn::components
