// Comparing the names a dataset is described with (fields, indexes) the way
// the engine compares names: without regard to case, in the system code
// page. Pure function; any thread.
#pragma once

#include <string_view>

namespace orn::framework {

// Whether `a` and `b` are equal without regard to case (the code page's
// plain case mapping). Names the code page cannot hold only match exactly.
bool SameText(std::u16string_view a, std::u16string_view b);

}  // namespace orn::framework
