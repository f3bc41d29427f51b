// What the C functions of plugin_api.h need from the rest of the host: the parser instance
// record behind a CciParser handle, and the registration sink that receives the factories
// and classes a plug-in creates while its export runs.
#ifndef ACORD_HOST_SUPPORT_H_
#define ACORD_HOST_SUPPORT_H_

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/include/plugin_api.h"
#include "host/tree.h"

// One parser instance. The host creates it with a context from the class's createContext
// and binds it to one message at a time.
struct CciParser {
  const ParserCallbackTable* table = nullptr;  // the class's copy, owned by the loader
  const void* parserClass = nullptr;           // the loader's record of the class
  void* context = nullptr;                     // owned by the plug-in
  host::Tree* tree = nullptr;                  // the bound message's tree
  host::Element* root = nullptr;               // the bound message's parser root
  uint8_t* input = nullptr;                    // the bound message's bytes (host-owned)
  int32_t inputSize = 0;
  bool writing = false;                        // set by the host while/after writeBuffer
  std::vector<uint8_t> output;                 // what writeBuffer appended
  host::NameCache names;                       // where the plug-in's names were found
};

namespace host {

// Receives cpiCreateParserFactory / cpiDefineParserClass while a plug-in's export runs on
// this thread. Both return a CCI_RC_* code.
class RegistrationSink {
 public:
  virtual int createFactory(std::u16string_view name, CciParserFactory** factory) = 0;
  virtual int defineClass(CciParserFactory* factory, std::u16string_view name,
                          const ParserCallbackTable& table) = 0;

 protected:
  ~RegistrationSink() = default;
};

// Installs `sink` for the calling thread and returns the one it replaces (null: none, and
// registration calls are refused).
RegistrationSink* setRegistrationSink(RegistrationSink* sink);

}  // namespace host

#endif  // ACORD_HOST_SUPPORT_H_
