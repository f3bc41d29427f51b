// The names an acquisition tries for a request (selector, code, version character), and the
// per-thread memories that spare most segments working them out: the names of the requests
// this thread saw, and the answers the segment names list gave it (findSegmentCode).
//
// Contract: every memory here is thread_local and used only by its own thread, so nothing
// here needs a lock or an atomic. What it keeps that came from the lists is keyed by the
// serial of the lists it came from (lists.h), so that after a reload it is worked out
// again; what comes from the version character alone is kept whatever the lists are. A
// RequestNames lives within one call of its thread (it points into that thread's memory).
#ifndef ACORD_PLUGIN_METADATA_REQUESTS_H_
#define ACORD_PLUGIN_METADATA_REQUESTS_H_

#include <cstdint>
#include <optional>
#include <string_view>

#include "plugin/metadata/names.h"

namespace veskor::metadata {

// The names an acquisition tries, in order: the selected one, the code with its default
// version, the bare code. The second is made only when the first was not found, so that a
// segment served by its first name does not search DEFFILE.MTE (and one whose version
// character names its file does not look at the lists at all).
class CandidateNames {
 public:
  static constexpr int kCount = 3;
  CandidateNames(const char* selector, std::string_view code, char16_t v);
  // The last name, which needs nothing worked out: the code, cut as a FileName cuts it (one
  // character more than a name may have).
  static std::string_view bare(std::string_view code) { return code.substr(0, kMaxFileName + 1); }
  std::string_view name(int i);

 private:
  std::string_view code_;
  FileName primary_;
  std::optional<FileName> withDefault_;  // made when first asked for
};

// A name an acquisition tries: nameKey of it, and whether isSafeFileName accepts it
// (the key is empty when it does not).
struct TriedName {
  SlotName key;
  bool safe = false;
};

// What this thread worked out for a request: the first name an acquisition tries and, once
// one was asked for, the second (the code with its default version), which comes from the
// lists whatever the version character is, and so is kept with their serial.
struct KeptNames {
  TriedName first;
  TriedName second;
  uint64_t secondLists = 0;  // ListSet::serial `second` came from; 0: not worked out
};

// The names an acquisition tries for one request, in order (CandidateNames), taken from what
// this thread remembers of the request where it can: the first one, and the second over the
// same lists. Whatever has to be worked out is worked out once and remembered.
class RequestNames {
 public:
  RequestNames(const char* selector, std::string_view code, char16_t v);
  // The key of the i-th name; false when that name cannot be a file's.
  bool key(int i, SlotName& key);

 private:
  TriedName made(int i);

  const char* selector_;
  std::string_view code_;
  char16_t v_;
  KeptNames* kept_ = nullptr;  // in the thread's memory, which nothing else changes meanwhile
  TriedName first_;            // where the request is not kept
  std::optional<CandidateNames> names_;
};

}  // namespace veskor::metadata

#endif  // ACORD_PLUGIN_METADATA_REQUESTS_H_
