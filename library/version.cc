/*
 * Reports the library's version as the text its version header defines.
 */
#include "kaldor/version.h"

namespace orn {

const char* KaldorVersion() { return KALDOR_VERSION_STRING; }

}  // namespace orn
