/*
 * Supplies one constant version string.
 */
#include "plugin/trace.h"

namespace veskor {

// Stamped when this file is compiled; callers never free it.
const char* versionTrace() { return "trace V1.0 release version (" __DATE__ " " __TIME__ ")"; }

}  // namespace veskor
