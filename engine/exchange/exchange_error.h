// The failure of reading or writing table rows as text: a value a field
// cannot hold, a row or header that is not one, a key that names no record.
// Its message is UTF-8 text that names what was wrong; the import and export
// operations turn it into the engine's import or export error with the line
// it was on. Thrown and caught on the cursor's thread.
#pragma once

#include <stdexcept>

namespace orn::engine {

class ERowError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orn::engine
