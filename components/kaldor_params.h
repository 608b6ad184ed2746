// The parameters of an SQL statement: named values a query component binds
// to the statement's parameters (":name", "@name" and "$name" by name,
// without regard to case; "?" and "?N" by position, the first being 1).
//
// Used from one thread at a time (the GUI thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orn::components {

// A parameter's value: null, an integer, a double, a text or bytes.
using TParamValue = std::variant<std::monostate, std::int64_t, double, std::u16string, std::vector<std::uint8_t>>;

struct TKALDORParam {
  std::u16string Name;
  TParamValue Value;
};

class TKALDORParams {
 public:
  std::size_t Count() const { return items_.size(); }
  TKALDORParam& operator[](std::size_t index) { return items_.at(index); }
  const TKALDORParam& operator[](std::size_t index) const { return items_.at(index); }

  // The parameter named `name` (without regard to case), or null.
  const TKALDORParam* FindParam(std::u16string_view name) const;

  // Sets the value of the parameter `name`, adding it when there is none.
  void SetValue(std::u16string_view name, TParamValue value);

  void Clear() { items_.clear(); }

 private:
  std::vector<TKALDORParam> items_;
};

}  // namespace orn::components
