// The test plug-in's context, shared with the tests so that they can look inside it.
//
// Its format: segments separated by '|'; a segment is a name, then optionally ':' and fields
// separated by ','; a field is "key=value". "A:x=1,y=2|B|C:z=" gives, under the parser root,
// the name elements A (fields x, y), B, C (field z with an empty value). A segment named
// "!ERR" raises an exception, and so does parseBuffer for the message set "RAISE". Single-byte text in the message's CodedCharSetId.
#ifndef ACORD_TESTS_HOST_TESTPLUGIN_H_
#define ACORD_TESTS_HOST_TESTPLUGIN_H_

#include <cstdint>
#include <string>

struct TestContext {
  int32_t serial = 0;           // 1 for the first context created by this load, 2 ...
  int32_t offset = 0;           // the last parseBuffer's offset
  int32_t boundMessages = 0;    // parseBuffer calls on this context
  int32_t writes = 0;           // writeBuffer calls on this context
  int32_t segmentsParsed = 0;   // segments parsed for the bound message
  int32_t ccsid = 0;            // the bound message's CodedCharSetId
  std::u16string working;       // the bound message as UTF-16 (built at first navigation)
  bool prepared = false;
  size_t position = 0;          // next unparsed character of `working`
};

// Message number, catalog and trace text of the "!ERR" exception.
inline constexpr uint32_t kTestErrorNumber = 0xcfff0042;
inline constexpr const char16_t* kTestCatalog = u"testcat";

#endif  // ACORD_TESTS_HOST_TESTPLUGIN_H_
