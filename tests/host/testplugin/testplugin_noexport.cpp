// A shared library that is no plug-in: it lacks the export the host looks for.
#include "plugin_api.h"

CCI_PLUGIN_EXPORT int notTheEntryPoint(void) { return 1; }
