/* The plug-in support interface of the host: every operation a parser plug-in may call, the
 * callback table it registers, and the one entry point it exports. This is the only header a
 * plug-in includes.
 *
 * Conventions
 * -----------
 * - Every operation takes `int* rc` first. The host stores 0 there on success and a non-zero
 *   code on failure (CCI_RC_*). On failure a handle result is NULL and a numeric result is 0,
 *   unless the operation says otherwise (the value readers answer CCI_RC_BUFFER_TOO_SMALL
 *   together with the count they need).
 * - Elements, parsers and factories are opaque handles: pointers to incomplete structs that
 *   only the host dereferences. A handle the host hands out is never NULL; navigation that
 *   finds nothing ("none") answers NULL with *rc = 0. Passing NULL where a handle is expected
 *   fails with CCI_RC_INVALID_ARGUMENT.
 * - Ownership: the host owns every element, parser, factory and buffer. Elements live as long
 *   as their message; a plug-in never frees one. The plug-in owns its parser context (the
 *   `void*` returned by createContext) and frees it in deleteContext. Pointers and strings
 *   passed in are only read during the call; the host copies what it keeps (names, values,
 *   the callback table, exception texts).
 * - Text exchanged with the host is UTF-16 (`char16_t`). Names passed in (factory, class and
 *   element names, the exception catalog) end with a 0 unit. Values passed in are counted, not
 *   terminated. All lengths and counts of text are in characters (UTF-16 units), never bytes;
 *   byte buffers (bitstreams, single-byte text) are counted in bytes.
 * - Single-byte text is converted with cciMbsToUcs / cciUcsToMbs in a code page given by its
 *   CCSID (437, 850, 819, 1252, 37, 500, 1047, 273, 285, 297, ... : any single-byte code page
 *   the host knows). Both convert exactly `count` units one for one and add no terminator.
 * - The plug-in's own cpi navigation never makes the host call back into the plug-in: it sees
 *   the tree as it stands. The cni operations are node level and behave the same here.
 * - Threads: the host runs callbacks of different parsers on different threads at once, one
 *   callback per parser at a time. Operations on one message's elements must come from the
 *   thread that is running a callback for that message.
 * - cciThrowException raises a C++ exception of the host's own type; it never returns. It
 *   unwinds through the plug-in's frames back to the host, so a plug-in is built with
 *   exceptions enabled and must not catch what it does not recognise.
 */
#ifndef ACORD_HOST_PLUGIN_API_H_
#define ACORD_HOST_PLUGIN_API_H_

#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
#define CCI_EXTERN_C extern "C"
#else
#define CCI_EXTERN_C
#endif

/* Visibility of the host's operations (they are called across the shared-library boundary
 * even from code built with -fvisibility=hidden). */
#define CCI_API CCI_EXTERN_C __attribute__((visibility("default")))

/* Marks a plug-in's exported entry point: C linkage, default visibility. */
#define CCI_PLUGIN_EXPORT CCI_EXTERN_C __attribute__((visibility("default")))

#ifdef __cplusplus
#define CCI_NOEXCEPT noexcept
#else
#define CCI_NOEXCEPT
#endif

/* ---- opaque handles ------------------------------------------------------------------ */

typedef struct CciElement CciElement;             /* one element of a message tree */
typedef struct CciParser CciParser;               /* one parser instance (owns a context) */
typedef struct CciParserFactory CciParserFactory; /* a registered parser factory */

/* ---- return codes --------------------------------------------------------------------- */

#define CCI_RC_SUCCESS 0
#define CCI_RC_INVALID_ARGUMENT 1 /* NULL handle or buffer, negative count, bad flag value */
#define CCI_RC_WRONG_TYPE 2       /* the element has no value of the kind asked for */
#define CCI_RC_CONVERSION 3       /* unknown or unusable code page, or a conversion failure */
#define CCI_RC_REFUSED 4          /* the host will not do it (duplicate name, linked element) */
#define CCI_RC_NO_MEMORY 5
#define CCI_RC_BUFFER_TOO_SMALL 22 /* the result is the count needed, terminator included */

/* ---- element and value types ---------------------------------------------------------- */

#define CPI_ELEMENT_TYPE_NAME 0x01000000
#define CPI_ELEMENT_TYPE_VALUE 0x02000000
#define CPI_ELEMENT_TYPE_NAME_VALUE 0x03000000

#define CNI_VALUE_TYPE_NONE 0 /* the element carries no value */
#define CNI_VALUE_TYPE_INTEGER 2
#define CNI_VALUE_TYPE_CHARACTER 5

/* The exception type every plug-in rejection uses. */
#define CCI_EXCEPTION_TYPE_PARSER 3

/* ---- the callback table --------------------------------------------------------------- */

/* A new context for a parser instance, or NULL when memory is exhausted (the host then fails
 * the parser's creation). */
typedef void* (*CpiCreateContextFn)(CciParser* parser);
/* Frees the context; the host calls it once per context, when it retires the instance. */
typedef void (*CpiDeleteContextFn)(CciParser* parser, void* context);
/* Binds the context to a new message that starts `offset` bytes into the parser's buffer
 * (cpiBufferPointer / cpiBufferSize). Returns the bytes claimed from the offset on. */
typedef int32_t (*CpiParseBufferFn)(CciParser* parser, void* context, int32_t offset);
/* Extends the tree until the host's question about `element` can be answered. */
typedef void (*CpiParseNavigateFn)(CciParser* parser, void* context, CciElement* element);
/* Writes the parser's tree to the output (cpiAppendToBuffer); returns cpiBufferSize after. */
typedef int32_t (*CpiWriteBufferFn)(CciParser* parser, void* context);
/* Entries 9 to 14 are reserved and stay NULL. */
typedef void (*CpiUnusedFn)(void);
/* Entry 15: answers non-zero. */
typedef int32_t (*CpiAlwaysTrueFn)(CciParser* parser, void* context);

/* Fifteen entries in this order; cpiDefineParserClass copies the table. Entries 1 to 8 must
 * be set for a class the host can drive. */
typedef struct ParserCallbackTable {
  CpiCreateContextFn createContext;          /* 1 */
  CpiDeleteContextFn deleteContext;          /* 2 */
  CpiParseBufferFn parseBuffer;              /* 3 */
  CpiParseNavigateFn parseFirstChild;        /* 4: element is not complete-previous */
  CpiParseNavigateFn parseLastChild;         /* 5: element is not complete-next */
  CpiParseNavigateFn parsePreviousSibling;   /* 6: no previous sibling, parent not complete-previous */
  CpiParseNavigateFn parseNextSibling;       /* 7: no next sibling, parent not complete-next */
  CpiWriteBufferFn writeBuffer;              /* 8 */
  CpiUnusedFn unused9;                       /* 9 */
  CpiUnusedFn unused10;                      /* 10 */
  CpiUnusedFn unused11;                      /* 11 */
  CpiUnusedFn unused12;                      /* 12 */
  CpiUnusedFn unused13;                      /* 13 */
  CpiUnusedFn unused14;                      /* 14 */
  CpiAlwaysTrueFn alwaysTrue;                /* 15 */
} ParserCallbackTable;

/* ---- the plug-in's export ------------------------------------------------------------- */

/* The one symbol the host looks up in a plug-in (a .lil file). It registers the plug-in's
 * factory and classes with cpiCreateParserFactory / cpiDefineParserClass and returns the
 * factory, or NULL when it could not register. Called once per load. */
#define QEL_GET_PARSER_FACTORY_SYMBOL "qelGetParserFactory"
typedef CciParserFactory* (*qelGetParserFactoryFn)(void);
CCI_PLUGIN_EXPORT CciParserFactory* qelGetParserFactory(void);

/* ---- registration --------------------------------------------------------------------- */

/* A new factory named `name`. Fails with CCI_RC_REFUSED when a factory of that name exists
 * or the host is not loading a plug-in. */
CCI_API CciParserFactory* cpiCreateParserFactory(int* rc, const char16_t* name) CCI_NOEXCEPT;
/* Defines the parser class `className` of the factory with a copy of `table`. Fails with
 * CCI_RC_REFUSED when the class exists and CCI_RC_INVALID_ARGUMENT when entries 1-8 are not
 * all set. */
CCI_API void cpiDefineParserClass(int* rc, CciParserFactory* factory, const char16_t* className,
                                  const ParserCallbackTable* table) CCI_NOEXCEPT;

/* ---- the parser's bitstream ----------------------------------------------------------- */

/* While parsing: the message buffer the host bound (writable: the plug-in may patch bytes in
 * place). After writeBuffer started: the output appended so far. Never NULL on success, even
 * for an empty buffer. */
CCI_API uint8_t* cpiBufferPointer(int* rc, CciParser* parser) CCI_NOEXCEPT;
/* Size in bytes of the same buffer. */
CCI_API int32_t cpiBufferSize(int* rc, CciParser* parser) CCI_NOEXCEPT;
/* Appends `count` bytes to the output. Only while writeBuffer runs: CCI_RC_REFUSED before. */
CCI_API void cpiAppendToBuffer(int* rc, CciParser* parser, const void* bytes,
                               int32_t count) CCI_NOEXCEPT;

/* ---- navigation (never calls back into the plug-in) ---------------------------------- */

/* The parser's root element: the message's child under which the parser builds its tree. */
CCI_API CciElement* cpiRootElement(int* rc, CciParser* parser) CCI_NOEXCEPT;
CCI_API CciElement* cpiParent(int* rc, CciElement* element) CCI_NOEXCEPT;
CCI_API CciElement* cpiFirstChild(int* rc, CciElement* element) CCI_NOEXCEPT;
CCI_API CciElement* cpiLastChild(int* rc, CciElement* element) CCI_NOEXCEPT;
CCI_API CciElement* cpiNextSibling(int* rc, CciElement* element) CCI_NOEXCEPT;
CCI_API CciElement* cpiPreviousSibling(int* rc, CciElement* element) CCI_NOEXCEPT;
CCI_API CciElement* cniFirstChild(int* rc, CciElement* element) CCI_NOEXCEPT;
CCI_API CciElement* cniNextSibling(int* rc, CciElement* element) CCI_NOEXCEPT;

/* ---- reading an element --------------------------------------------------------------- */

/* CPI_ELEMENT_TYPE_NAME, _VALUE or _NAME_VALUE. */
CCI_API int32_t cpiElementType(int* rc, CciElement* element) CCI_NOEXCEPT;
/* CNI_VALUE_TYPE_INTEGER, _CHARACTER, or _NONE for an element without a value. */
CCI_API int32_t cniElementValueType(int* rc, CciElement* element) CCI_NOEXCEPT;
/* Copies the name and a 0 terminator into `buffer` of `length` characters and returns the
 * characters written, terminator included (1 for an element without a name). When `length`
 * is too small: *rc = CCI_RC_BUFFER_TOO_SMALL, nothing is written, and the result is the
 * count needed, terminator included. */
CCI_API int32_t cpiElementName(int* rc, CciElement* element, char16_t* buffer,
                               int32_t length) CCI_NOEXCEPT;
/* The character value, exactly as cpiElementName. CCI_RC_WRONG_TYPE when the element has no
 * character value. */
CCI_API int32_t cpiElementCharacterValue(int* rc, CciElement* element, char16_t* buffer,
                                         int32_t length) CCI_NOEXCEPT;
/* The integer value; CCI_RC_WRONG_TYPE (and 0) when the element has none. */
CCI_API int64_t cpiElementIntegerValue(int* rc, CciElement* element) CCI_NOEXCEPT;

/* ---- building the tree ---------------------------------------------------------------- */

/* A new, unlinked element of the parser's message. `ownedByParser` 1 makes this parser the
 * one the host calls to extend the element (0: no parser extends it); `complete` 1 creates it
 * complete-previous and complete-next, 0 with neither flag (a group still being filled).
 * `name` may be NULL or empty for an element without a name. */
CCI_API CciElement* cpiCreateAndInitializeElement(int* rc, CciParser* parser, int32_t type,
                                                  const char16_t* name, int32_t ownedByParser,
                                                  int32_t complete) CCI_NOEXCEPT;
/* Link an unlinked element of the same message; CCI_RC_REFUSED when it is already linked,
 * belongs to another message, or would become its own ancestor. */
CCI_API void cpiAddAsFirstChild(int* rc, CciElement* parent, CciElement* element) CCI_NOEXCEPT;
CCI_API void cpiAddAsLastChild(int* rc, CciElement* parent, CciElement* element) CCI_NOEXCEPT;
/* Links `newElement` as the next sibling of `element` (which must have a parent). */
CCI_API void cpiAddAfter(int* rc, CciElement* element, CciElement* newElement) CCI_NOEXCEPT;
/* Sets the character value to `count` characters (no terminator needed; 0 gives the empty
 * value). The two operations are the same here. */
CCI_API void cpiSetCharacterValueFromBuffer(int* rc, CciElement* element, const char16_t* value,
                                            int32_t count) CCI_NOEXCEPT;
CCI_API void cpiSetElementCharacterValue(int* rc, CciElement* element, const char16_t* value,
                                         int32_t count) CCI_NOEXCEPT;

/* Optional, and a host may lack it: one call that does what a parser does for most elements,
 * cpiCreateAndInitializeElement(parser, CPI_ELEMENT_TYPE_NAME_VALUE, name, 1, 1), then, when
 * `count` > 0, cpiSetCharacterValueFromBuffer(value, count), then cpiAddAsLastChild(parent).
 * The result is the new element, linked. Declared weak: a plug-in takes its address, which is
 * NULL under a host that does not offer it, and then makes the three calls itself. */
CCI_API CciElement* cpiAddNameValueChild(int* rc, CciParser* parser, CciElement* parent,
                                         const char16_t* name, const char16_t* value,
                                         int32_t count) CCI_NOEXCEPT __attribute__((weak));

/* Optional, and a host may lack them (all three are declared weak, as cpiAddNameValueChild):
 * building a run of elements in one call, naming them by ids the host gave out.
 *
 * cpiNameTable: which set of names the ids of this parser's host belong to (never 0; every
 * parser of one host answers the same, and no other host ever answers it).
 * cpiNameId: the id of the 0-terminated `name` (NULL or empty: 0) in that set; it stays valid
 * for as long as the host lives. Fails with CCI_RC_REFUSED when the host keeps the name
 * another way (an id is then not to be had for it).
 * cpiAddElements: does the `count` steps in order under `parent`, which starts as the current
 * element: CPI_STEP_FIELD what cpiAddNameValueChild(current, name, value, count) does;
 * CPI_STEP_OPEN_GROUP cpiCreateAndInitializeElement(CPI_ELEMENT_TYPE_NAME, name, 1, 0),
 * cpiAddAsLastChild(current, it), cpiSetElementCompletePrevious(current, 1), and the new
 * element becomes current; CPI_STEP_CLOSE_GROUP cpiSetElementCompleteNext(current, 1), and
 * its parent becomes current. The result is the current element after the last step. Every
 * step is checked first (`table` must be this host's; a known id; a value when count > 0; no
 * close of `parent` itself): a failing call leaves the tree as it found it. */
#define CPI_STEP_FIELD 0
#define CPI_STEP_OPEN_GROUP 1
#define CPI_STEP_CLOSE_GROUP 2
typedef struct CpiElementStep {
  int32_t kind;          /* CPI_STEP_* */
  uint32_t nameId;       /* fields and groups: from cpiNameId */
  const char16_t* value; /* fields: the characters, NULL allowed when count is 0 */
  int32_t count;         /* fields: characters of value (0 or less: no value) */
} CpiElementStep;
CCI_API uint64_t cpiNameTable(int* rc, CciParser* parser) CCI_NOEXCEPT __attribute__((weak));
CCI_API uint32_t cpiNameId(int* rc, CciParser* parser, const char16_t* name) CCI_NOEXCEPT
    __attribute__((weak));
CCI_API CciElement* cpiAddElements(int* rc, CciParser* parser, CciElement* parent, uint64_t table,
                                   const CpiElementStep* steps, int32_t count) CCI_NOEXCEPT
    __attribute__((weak));
/* Optional as well (weak): cpiAddElements for a run whose values all lie in one buffer of
 * `valueCount` characters. A field step gives where its value starts in `values` instead of a
 * pointer, so that one list of steps, made once, serves every record of the same layout. A
 * field whose count > 0 and whose characters do not all lie in the buffer is unsound, as a
 * missing value is for cpiAddElements. */
typedef struct CpiElementStepAt {
  int32_t kind;    /* CPI_STEP_* */
  uint32_t nameId; /* fields and groups: from cpiNameId */
  int32_t offset;  /* fields: the value's first character, in values */
  int32_t count;   /* fields: characters of the value (0 or less: no value) */
} CpiElementStepAt;
CCI_API CciElement* cpiAddElementsAt(int* rc, CciParser* parser, CciElement* parent,
                                     uint64_t table, const CpiElementStepAt* steps, int32_t count,
                                     const char16_t* values, int32_t valueCount) CCI_NOEXCEPT
    __attribute__((weak));
/* Optional as well (all three weak): a run of cpiAddElementsAt steps checked and laid out
 * once, for a parser that builds the same layout over and over with other values.
 * cpiPrepareRun checks the steps as cpiAddElementsAt would (except the values' buffer, which
 * each use gives) and keeps them; the layout belongs to the caller until cpiFreeRun, may be
 * used by every parser of the host from any thread at once, and is refused (CCI_RC_REFUSED)
 * when `table` is not this host's or when the run is too large to lay out in one piece (use
 * cpiAddElementsAt then). cpiAddPreparedRun builds under `parent` exactly what
 * cpiAddElementsAt(parent, table, steps, count, values, valueCount) builds with the steps
 * the layout was made from; a value that would reach past valueCount is unsound
 * (CCI_RC_INVALID_ARGUMENT, nothing made). */
typedef struct CpiRunLayout CpiRunLayout;
CCI_API CpiRunLayout* cpiPrepareRun(int* rc, CciParser* parser, uint64_t table,
                                    const CpiElementStepAt* steps, int32_t count) CCI_NOEXCEPT
    __attribute__((weak));
CCI_API CciElement* cpiAddPreparedRun(int* rc, CciParser* parser, CciElement* parent,
                                      const CpiRunLayout* layout, const char16_t* values,
                                      int32_t valueCount) CCI_NOEXCEPT __attribute__((weak));
CCI_API void cpiFreeRun(CpiRunLayout* layout) CCI_NOEXCEPT __attribute__((weak));
/* Optional as well: what cpiElementType, cniElementValueType and the value readers give, in
 * one call and without copying the value, and the id of the element's name in `table` (from
 * cpiNameTable) so that a parser can compare names as numbers. A character value's
 * characters (not terminated) stay valid until the element's value changes or its message
 * dies. */
#define CPI_NO_NAME_ID 0xFFFFFFFFu
typedef struct CpiElementView {
  int32_t type;          /* CPI_ELEMENT_TYPE_* */
  int32_t valueType;     /* CNI_VALUE_TYPE_* */
  const char16_t* text;  /* CNI_VALUE_TYPE_CHARACTER: the characters; else NULL */
  int32_t count;         /* CNI_VALUE_TYPE_CHARACTER: their count; else 0 */
  uint32_t nameId;       /* CPI_NO_NAME_ID when `table` is not the names of the element's
                          * message or its name has none there: compare the name itself */
  int64_t integer;       /* CNI_VALUE_TYPE_INTEGER: the value; else 0 */
} CpiElementView;
CCI_API void cpiViewElement(int* rc, CciElement* element, uint64_t table,
                            CpiElementView* view) CCI_NOEXCEPT __attribute__((weak));
/* Optional as well: the element's children as they stand (no parsing), in order, the first
 * `capacity` of them into children[] with their views into views[]. The result is how many
 * children it has: more than `capacity` means call again with room for all. */
CCI_API int32_t cpiViewChildren(int* rc, CciElement* parent, uint64_t table,
                                CpiElementView* views, CciElement** children,
                                int32_t capacity) CCI_NOEXCEPT __attribute__((weak));

/* ---- completion flags ----------------------------------------------------------------- */

/* `value` 1 sets the flag, 0 clears it; anything else is CCI_RC_INVALID_ARGUMENT. */
CCI_API void cpiSetElementCompletePrevious(int* rc, CciElement* element,
                                           int32_t value) CCI_NOEXCEPT;
CCI_API void cpiSetElementCompleteNext(int* rc, CciElement* element, int32_t value) CCI_NOEXCEPT;
/* 1 when set, else 0. */
CCI_API int32_t cpiElementCompletePrevious(int* rc, CciElement* element) CCI_NOEXCEPT;
CCI_API int32_t cpiElementCompleteNext(int* rc, CciElement* element) CCI_NOEXCEPT;

/* ---- code pages ----------------------------------------------------------------------- */

/* Converts exactly `count` bytes in code page `ccsid` to `count` UTF-16 units and returns
 * `count`; no terminator is added. Bytes the code page does not map become U+FFFD or the
 * code page's substitution character. Unknown CCSID: CCI_RC_CONVERSION and 0. */
CCI_API int32_t cciMbsToUcs(int* rc, const void* bytes, char16_t* buffer, int32_t count,
                            int32_t ccsid) CCI_NOEXCEPT;
/* Converts exactly `count` UTF-16 units to `count` bytes in code page `ccsid` and returns
 * `count`; no terminator is added. A unit the code page cannot carry (surrogates included,
 * one byte per unit) becomes its substitution byte. Unknown CCSID: CCI_RC_CONVERSION and 0. */
CCI_API int32_t cciUcsToMbs(int* rc, const char16_t* text, void* buffer, int32_t count,
                            int32_t ccsid) CCI_NOEXCEPT;

/* ---- exceptions ----------------------------------------------------------------------- */

/* Raises a host exception carrying every argument and does not return. `sourceFile`,
 * `function`, `traceText` and the inserts are single-byte text (code page 437) ending with
 * 0; `catalog` is UTF-16 ending with 0. The inserts follow `traceText` and end with a null
 * pointer: pass `(const char*)0` (in C++ `nullptr`), never a bare 0 in C. NULL texts count
 * as empty. `rc` is ignored. */
CCI_API __attribute__((noreturn, sentinel)) void cciThrowException(
    int* rc, int type, const char* sourceFile, int line, const char* function,
    const char16_t* catalog, uint32_t messageNumber, const char* traceText, ...);

#endif /* ACORD_HOST_PLUGIN_API_H_ */
