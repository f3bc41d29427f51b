// The trace module: the plug-in has no tracing facility; the module supplies its version text.
#ifndef ACORD_PLUGIN_TRACE_H_
#define ACORD_PLUGIN_TRACE_H_

namespace veskor {

// "trace V1.0 release version (" build date and time ")".
const char* versionTrace();

}  // namespace veskor

#endif  // ACORD_PLUGIN_TRACE_H_
