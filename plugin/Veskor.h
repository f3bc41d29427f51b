// The plug-in's face to the broker: the parser context every parser instance owns, and the
// callbacks of the class "ACORD" that the export registers.
//
// Lifecycle of a context: createContext (reset, counted) -> parseBuffer (bound to a message,
// nothing parsed) -> first navigation callback (working copy built, framing validated) ->
// each navigation callback parses whole segments until the broker's question can be
// answered -> parseBuffer / writeBuffer again, or deleteContext. One context is used by one
// callback at a time; different contexts run on different threads at once.
#ifndef ACORD_PLUGIN_VESKOR_H_
#define ACORD_PLUGIN_VESKOR_H_

#include <cstdint>

#include "al3/segment.h"
#include "plugin_api.h"

namespace veskor {

class CallbackFrame;
struct Rejection;

// "910" + two version characters + NUL.
inline constexpr int kVersionSelectorSize =
    static_cast<int>(al3::kGroupStandard.size()) + al3::kGroupVersionLength + 1;
// The version list of a 2TCG segment, read as 5-character items.
inline constexpr int kVersionListLength = al3::kVersionListLength;

// One per parser instance; all fields are zero after resetContext. Owned by the broker's
// parser instance (created by createContext, freed by deleteContext). The context owns its
// working copy: it is released when the context is bound again, used for writing or deleted.
struct ParserContext {
  // Parse: the element under which the next segment element is added (the root or the open
  // Tran). Write: the element being written.
  CciElement* currentElement;
  CciElement* rootElement;         // cpiRootElement of the parser
  char16_t* workingCopy;           // workingLength UTF-16 characters, or null
  uint8_t* messageStart;           // the message's first byte in the broker's buffer
  int32_t bufferSize;              // the broker's buffer size in bytes, offset included
  int32_t workingLength;           // characters of the working copy (runs expanded)
  int32_t messageLength;           // bytes of the message: bufferSize - offset
  // Parse: index in the working copy of the next unparsed character.
  // Write: bytes appended to the output so far.
  int32_t position;
  int32_t codedCharSetId;          // code page of the message (default 437)
  int32_t encoding;                // numeric encoding (default 546)
  int32_t integerReversed;         // encoding has bit value 2 (recorded only)
  int32_t decimalReversed;         // encoding has bit value 0x20 (recorded only)
  int32_t ignoreFiller;            // ACORD_IGNORE_FILLER > 0 at the last reset
  int32_t isManagementMessage;     // MessageSet "SYSTMGMT"
  int32_t inTransaction;           // a Tran element is open
  int32_t mgmtNumber1;             // the two 4-digit numbers of a management message
  int32_t mgmtNumber2;
  uint32_t timerStartHigh;         // system time (100 ns) at the start of the callback,
  uint32_t timerStartLow;          //   high half first
  int32_t parseTime;               // ms spent in navigation callbacks for this message
  // Version selectors, code page 437 text: "910" + standard version + NUL.
  char headerVersion[kVersionSelectorSize];
  char transactionVersion[kVersionSelectorSize];
  // The version list of the transaction's 2TCG segment. One byte more than the list so that
  // the selector is always NUL-terminated, whatever the segment held.
  char versionList[kVersionListLength + 1];
  // While a navigation callback or writeBuffer runs: its frame (the metadata it holds, the
  // counts it adds to the statistics when it ends); null otherwise.
  CallbackFrame* frame;
  // The rejection of this message, once one was raised while navigating it: later
  // navigations raise it again and do nothing else. Owned; freed by a reset or deletion.
  Rejection* rejection;
  // ACORD_TOLERANT_LENGTHS > 0 at the last reset: a segment whose length differs from its
  // metadata's is parsed (and written back at its own length) instead of rejected.
  int32_t tolerantLengths;
  // ACORD_UNKNOWN_SEGMENTS "keep" (or a number above 0) at the last reset: a data segment
  // without metadata is kept as one element holding its characters (and written back from
  // it) instead of rejected.
  int32_t unknownSegments;
  // Parse: the elements made for this message so far, Tran elements included, counted
  // against the message's limit (see acordsub.h) before each segment is built.
  int64_t elementsMade;
};

// The callbacks of the table (entries 1-8 and 15). Called by the broker only; exceptions
// raised by the parser core pass through them unchanged.
void* createContext(CciParser* parser);
void deleteContext(CciParser* parser, void* context);
int32_t parseBuffer(CciParser* parser, void* context, int32_t offset);
void parseFirstChild(CciParser* parser, void* context, CciElement* element);
void parseLastChild(CciParser* parser, void* context, CciElement* element);
void parsePreviousSibling(CciParser* parser, void* context, CciElement* element);
void parseNextSibling(CciParser* parser, void* context, CciElement* element);
int32_t writeBuffer(CciParser* parser, void* context);
int32_t alwaysTrue(CciParser* parser, void* context);

// Contexts created and not yet deleted.
int32_t liveContextCount();

// "Veskor V1.0 Release version (" build date and time ")".
const char* versionVeskor();

}  // namespace veskor

#endif  // ACORD_PLUGIN_VESKOR_H_
