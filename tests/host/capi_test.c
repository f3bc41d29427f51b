/* The plug-in support API used from C, as a C plug-in would use it. capiExercise returns 0,
 * or the line of the first check that failed. The parser must be bound to a message whose
 * parser root has no children yet. */
#include <string.h>

#include "plugin_api.h"

/* Returns from the enclosing function at the first failure, so it fits only functions returning
   int. A line number is never 0, which keeps failure apart from the final return 0. The do/while
   makes it one statement, usable under an unbraced if. */
#define CHECK(condition) \
  do {                   \
    if (!(condition)) return __LINE__; \
  } while (0)

int capiExercise(CciParser* parser);
int capiNameValueChild(CciParser* parser);

int capiExercise(CciParser* parser) {
  /* Starts at a value that is not success, so the first check passes only if the call itself
     stores a return code. */
  int rc = -1;
  static const char16_t segmentName[] = {'S', 'e', 'g', 0};
  static const char16_t fieldName[] = {'F', '1', 0};
  /* No terminator here: the length travels as a separate count. */
  static const char16_t value[] = {'A', 'B', 'C'};
  char16_t buffer[8];
  unsigned char bytes[4];

  CciElement* root = cpiRootElement(&rc, parser);
  CHECK(rc == CCI_RC_SUCCESS && root != NULL);
  /* NULL is also the normal answer for "no such element"; only rc tells that apart from a failed
     call. */
  CHECK(cpiFirstChild(&rc, root) == NULL && rc == 0);

  CciElement* segment =
      cpiCreateAndInitializeElement(&rc, parser, CPI_ELEMENT_TYPE_NAME, segmentName, 1, 0);
  CHECK(rc == 0 && segment != NULL);
  cpiAddAsLastChild(&rc, root, segment);
  CHECK(rc == 0);
  CciElement* field =
      cpiCreateAndInitializeElement(&rc, parser, CPI_ELEMENT_TYPE_NAME_VALUE, fieldName, 1, 1);
  CHECK(rc == 0 && field != NULL);
  /* A count of 2 out of three characters stores "AB", so the value reads below need 2 + 1 = 3
     units with the terminator. */
  cpiSetCharacterValueFromBuffer(&rc, field, value, 2);
  CHECK(rc == 0);
  cpiAddAsLastChild(&rc, segment, field);
  CHECK(rc == 0);
  cpiSetElementCompletePrevious(&rc, segment, 1);
  cpiSetElementCompleteNext(&rc, segment, 1);
  CHECK(rc == 0);

  /* Navigation must hand back the very pointers that creation gave, through the cpi and cni calls
     alike. */
  CHECK(cpiFirstChild(&rc, root) == segment);
  CHECK(cniFirstChild(&rc, segment) == field);
  CHECK(cpiParent(&rc, field) == segment);
  CHECK(cpiNextSibling(&rc, field) == NULL && rc == 0);
  CHECK(cpiElementType(&rc, segment) == CPI_ELEMENT_TYPE_NAME);
  CHECK(cpiElementType(&rc, field) == CPI_ELEMENT_TYPE_NAME_VALUE);
  CHECK(cniElementValueType(&rc, field) == CNI_VALUE_TYPE_CHARACTER);
  CHECK(cniElementValueType(&rc, segment) == CNI_VALUE_TYPE_NONE);
  CHECK(cpiElementCompletePrevious(&rc, segment) == 1);
  /* Completing the segment leaves its parent's own flag unset. */
  CHECK(cpiElementCompleteNext(&rc, root) == 0);

  /* "Seg" needs 4 characters with its terminator. */
  CHECK(cpiElementName(&rc, segment, buffer, 3) == 4 && rc == CCI_RC_BUFFER_TOO_SMALL);
  /* Exactly enough room succeeds. The result is the needed size in both cases, so a caller can
     size its buffer from a failed call. */
  CHECK(cpiElementName(&rc, segment, buffer, 4) == 4 && rc == 0);
  CHECK(buffer[0] == 'S' && buffer[1] == 'e' && buffer[2] == 'g' && buffer[3] == 0);
  CHECK(cpiElementCharacterValue(&rc, field, buffer, 2) == 3 && rc == CCI_RC_BUFFER_TOO_SMALL);
  CHECK(cpiElementCharacterValue(&rc, field, buffer, 8) == 3 && rc == 0);
  CHECK(buffer[0] == 'A' && buffer[1] == 'B' && buffer[2] == 0);
  (void)cpiElementIntegerValue(&rc, field);
  /* The returned integer cannot signal the mismatch, so only rc is looked at. The next successful
     call must set rc back to 0. */
  CHECK(rc == CCI_RC_WRONG_TYPE);

  /* 0x81 is u-umlaut in 437 and 'a' in 500; exactly the count is written. */
  bytes[0] = 0x81;
  bytes[1] = 0x41;
  /* A sentinel just past the two converted units: it would be overwritten if the conversion added
     a terminator. */
  buffer[2] = '#';
  CHECK(cciMbsToUcs(&rc, bytes, buffer, 2, 437) == 2 && rc == 0);
  CHECK(buffer[0] == 0x00FC && buffer[1] == 'A' && buffer[2] == '#');
  memset(bytes, 0xEE, sizeof bytes);
  /* Sends the two units just decoded from 437 out in 500: U+00FC becomes 0xDC and 'A' becomes
     0xC1, while the third byte keeps its 0xEE fill. */
  CHECK(cciUcsToMbs(&rc, buffer, bytes, 2, 500) == 2 && rc == 0);
  CHECK(bytes[0] == 0xDC && bytes[1] == 0xC1 && bytes[2] == 0xEE);
  CHECK(cciMbsToUcs(&rc, bytes, buffer, 2, 77777) == 0 && rc == CCI_RC_CONVERSION);

  CHECK(cpiBufferPointer(&rc, parser) != NULL && rc == 0);
  return 0;
}

/* The one-call name-value element, where the host offers it (this host does): a complete,
 * owned name-value element linked as the last child, with the value when count > 0 and none
 * otherwise; failures make nothing and answer NULL. */
int capiNameValueChild(CciParser* parser) {
  int rc = -1;
  static const char16_t groupName[] = {'G', 0};
  static const char16_t fieldName[] = {'F', 'l', 'd', 0};
  static const char16_t value[] = {'x', 'y', 'z'};
  char16_t buffer[8];

  /* Tests the function's own address, since a host may lack this call; it has to come before the
     first use. */
  CHECK(cpiAddNameValueChild != NULL);
  CciElement* root = cpiRootElement(&rc, parser);
  CciElement* group =
      cpiCreateAndInitializeElement(&rc, parser, CPI_ELEMENT_TYPE_NAME, groupName, 1, 0);
  /* The checks below look only inside this group, so children already under the root do not
     disturb them. capiExercise does need an empty root, so on a shared parser it must run first. */
  cpiAddAsLastChild(&rc, root, group);
  CHECK(rc == 0);

  CciElement* first = cpiAddNameValueChild(&rc, parser, group, fieldName, value, 3);
  CHECK(rc == 0 && first != NULL);
  /* Same name and a valid value pointer, but count 0: the count alone decides that there is no
     value, and the duplicate name adds a second sibling. */
  CciElement* empty = cpiAddNameValueChild(&rc, parser, group, fieldName, value, 0);
  CHECK(rc == 0 && empty != NULL);
  CHECK(cpiFirstChild(&rc, group) == first && cpiLastChild(&rc, group) == empty);
  CHECK(cpiNextSibling(&rc, first) == empty && cpiPreviousSibling(&rc, empty) == first);
  CHECK(cpiParent(&rc, empty) == group);
  CHECK(cpiElementType(&rc, first) == CPI_ELEMENT_TYPE_NAME_VALUE);
  CHECK(cpiElementCompletePrevious(&rc, first) == 1 && cpiElementCompleteNext(&rc, first) == 1);
  CHECK(cpiElementName(&rc, first, buffer, 8) == 4 && rc == 0);
  CHECK(buffer[0] == 'F' && buffer[1] == 'l' && buffer[2] == 'd' && buffer[3] == 0);
  CHECK(cpiElementCharacterValue(&rc, first, buffer, 8) == 4 && rc == 0);
  CHECK(buffer[0] == 'x' && buffer[1] == 'y' && buffer[2] == 'z' && buffer[3] == 0);
  CHECK(cniElementValueType(&rc, empty) == CNI_VALUE_TYPE_NONE);

  CHECK(cpiAddNameValueChild(&rc, parser, NULL, fieldName, value, 3) == NULL);
  CHECK(rc == CCI_RC_INVALID_ARGUMENT);
  /* A NULL value is refused here because the count of 2 promises characters to read. */
  CHECK(cpiAddNameValueChild(&rc, parser, group, fieldName, NULL, 2) == NULL);
  CHECK(rc == CCI_RC_INVALID_ARGUMENT);
  CHECK(cpiAddNameValueChild(&rc, NULL, group, fieldName, value, 3) == NULL);
  CHECK(rc == CCI_RC_INVALID_ARGUMENT);
  /* The last child is unchanged, so none of the three refused calls linked anything to the group. */
  CHECK(cpiLastChild(&rc, group) == empty);
  return 0;
}
