// Serialisation of a message tree back into an ACORD bitstream.
#include "plugin/acordsub.h"

namespace veskor {

int32_t writeTree(CciParser*, ParserContext&) { return 0; }

}  // namespace veskor
