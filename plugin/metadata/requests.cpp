// The names a request tries and the per-thread memories of requests and list answers (see
// requests.h).
#include "plugin/metadata/requests.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "al3/segment.h"
#include "plugin/broker.h"
#include "plugin/metadata.h"
#include "plugin/metadata/lists.h"

namespace veskor {
namespace metadata {
namespace {

constexpr int kSelectorItems = 20;  // items of a version selector examined
constexpr size_t kSelectorItemSize = al3::kVersionItemSize;

bool isVersionCharacter(uint8_t c) { return c >= 0x21 && c <= 0x7F; }
bool isVersionDigit(uint8_t c) { return c >= 0x31 && c <= 0x7F; }

// The name selected by the version selector, without a version character.
void appendSelectedVersion(const ListSet* lists, const char* selector, std::string_view code,
                           FileName& name) {
  if (selector == nullptr || lists == nullptr || !lists->standards.present()) return;
  const std::optional<std::string> standard = lists->standards.findStandardNumber(code);
  if (!standard) return;
  const std::string_view text(selector);
  for (int item = 0; item < kSelectorItems; ++item) {
    // The item's five characters; those past the terminator read as 0.
    char chars[kSelectorItemSize] = {};
    const size_t at = item * kSelectorItemSize;
    for (size_t k = 0; k < kSelectorItemSize && at + k < text.size(); ++k) chars[k] = text[at + k];
    if (!isVersionCharacter(static_cast<uint8_t>(chars[0]))) return;
    if (std::string_view(chars, 3) != *standard) continue;
    const std::string_view version(chars + 3, 2);
    const std::optional<char> group = lists->standards.findGroupVersion(*standard, version, code);
    if (group && isVersionDigit(static_cast<uint8_t>(*group))) {
      name.append(*group);
    } else if (isVersionDigit(static_cast<uint8_t>(version[0]))) {
      name.append(version);
    }
    return;
  }
}

// What one of the lists gave this thread for a key, with the serial of the lists it came
// from: most segments repeat a few names, and the lists are searched again only for a key,
// or lists, not seen before. A key or answer too long is not kept.
template <size_t kKeySize, size_t kValueSize>
class ListAnswers {
 public:
  static_assert(kKeySize <= UINT8_MAX && kValueSize <= UINT8_MAX);
  // The answer kept for key from the lists of `serial`, or none (serial 0: no lists).
  std::optional<std::string_view> find(uint64_t serial, std::string_view key) const {
    const Entry& e = entries_[slotOf(key)];
    if (serial == 0 || e.lists != serial || e.keyLength != key.size() ||
        std::memcmp(e.key, key.data(), key.size()) != 0) {
      return std::nullopt;
    }
    return std::string_view(e.value, e.valueLength);
  }
  void remember(uint64_t serial, std::string_view key, std::string_view value) {
    if (key.size() > kKeySize || value.size() > kValueSize) return;
    Entry& e = entries_[slotOf(key)];
    e.lists = serial;
    e.keyLength = static_cast<uint8_t>(key.size());
    e.valueLength = static_cast<uint8_t>(value.size());
    std::memcpy(e.key, key.data(), key.size());
    std::memcpy(e.value, value.data(), value.size());
  }

 private:
  static constexpr size_t kEntries = 64;
  static constexpr size_t kHashedBytes = 16;  // the start tells keys apart well enough
  struct Entry {
    uint64_t lists = 0;  // ListSet::serial; 0: nothing kept
    uint8_t keyLength = 0;
    uint8_t valueLength = 0;
    char key[kKeySize];
    char value[kValueSize];
  };
  static size_t slotOf(std::string_view key) {
    uint64_t words[kHashedBytes / 8] = {};
    std::memcpy(words, key.data(), std::min(key.size(), kHashedBytes));
    const uint64_t hash =
        (words[0] * 0x9E3779B97F4A7C15ull) ^ (words[1] * 0xC2B2AE3D27D4EB4Full) ^ key.size();
    return static_cast<size_t>((hash ^ (hash >> 29)) * 0x9E3779B97F4A7C15ull >> 58) % kEntries;
  }
  std::array<Entry, kEntries> entries_{};
};

// The bytes of a version selector that appendSelectedVersion reads, at most.
constexpr size_t kSelectorBytes = size_t{kSelectorItems} * kSelectorItemSize;
// Segment codes longer than this are not remembered.
constexpr size_t kRememberedCodeSize = 8;

// The names an acquisition tries for a request (selector, code, version character), as this
// thread worked them out before (KeptNames): segments repeat a few requests, and the first
// name is worked out again only for a request not seen before, or over other lists. The
// selector and the lists count only where the version character does not give the version.
class KeptRequests {
 public:
  struct Request {
    uint64_t code = 0;               // its bytes
    uint64_t shape = 0;              // the version character, the code's length, the selector's
    uint64_t lists = 0;              // ListSet::serial, where the selector counts
    const char* selector = nullptr;  // where the selector counts: its bytes (not kept)
    size_t selectorLength = 0;
  };
  // false: a request not kept (a code longer than kRememberedCodeSize).
  static bool make(const char* selector, std::string_view code, char16_t v, Request& r) {
    static_assert(kRememberedCodeSize <= sizeof r.code);
    if (code.size() > kRememberedCodeSize) return false;
    for (size_t i = 0; i < code.size(); ++i) {
      r.code |= uint64_t{static_cast<uint8_t>(code[i])} << (8 * i);
    }
    r.shape = uint64_t{v} | uint64_t{code.size()} << 16;
    if (v <= 0x30) {
      if (selector == nullptr) {
        r.shape |= uint64_t{1} << 24;
      } else {
        r.selector = selector;
        r.selectorLength = strnlen(selector, kSelectorBytes);
        r.shape |= uint64_t{r.selectorLength} << 32;
        r.lists = currentListsSerial();
      }
    }
    return true;
  }
  KeptNames* find(const Request& r) {
    Entry& e = entries_[slotOf(r)];
    if (!e.used || e.code != r.code || e.shape != r.shape || e.lists != r.lists ||
        std::memcmp(e.selector, r.selector == nullptr ? "" : r.selector, r.selectorLength) != 0) {
      return nullptr;
    }
    return &e.answer;
  }
  KeptNames* remember(const Request& r, const TriedName& first) {
    Entry& e = entries_[slotOf(r)];
    e.code = r.code;
    e.shape = r.shape;
    e.lists = r.lists;
    if (r.selectorLength > 0) std::memcpy(e.selector, r.selector, r.selectorLength);
    e.answer = KeptNames{first, {}, 0};
    e.used = true;
    return &e.answer;
  }

 private:
  static constexpr size_t kEntries = 64;
  struct Entry {
    uint64_t code = 0;
    uint64_t shape = 0;
    uint64_t lists = 0;
    char selector[kSelectorBytes];  // shape's length of them
    KeptNames answer;
    bool used = false;
  };
  static size_t slotOf(const Request& r) {
    uint64_t start = 0;  // the selector's first bytes: selectors differ there
    if (r.selectorLength > 0) {
      std::memcpy(&start, r.selector, std::min(r.selectorLength, sizeof start));
    }
    const uint64_t h = (r.code * 0x9E3779B97F4A7C15ull) ^ (r.shape * 0xC2B2AE3D27D4EB4Full) ^
                       (start * 0x165667B19E3779F9ull) ^ r.lists;
    return static_cast<size_t>((h ^ (h >> 31)) * 0x9E3779B97F4A7C15ull >> 58) % kEntries;
  }
  std::array<Entry, kEntries> entries_{};
};

thread_local KeptRequests tKeptRequests;

// Segment codes by segment name, as the segment names list gave them.
thread_local ListAnswers<32, kRememberedCodeSize> tCodeAnswers;

}  // namespace

CandidateNames::CandidateNames(const char* selector, std::string_view code, char16_t v)
    : code_(code), primary_(code) {
  // The version character is converted first: conversion touches no shared state.
  if (v > 0x30) {
    char converted = 0;
    int rc = 0;
    broker::toMbsFast(rc, &v, &converted, 1, kCodePage437);
    if (rc == 0 && isVersionDigit(static_cast<uint8_t>(converted))) primary_.append(converted);
  } else if (selector != nullptr) {
    ListReader reader;
    if (reader.lists() != nullptr) {
      appendSelectedVersion(reader.lists(), selector, code, primary_);
    }
  }
}

std::string_view CandidateNames::name(int i) {
  if (i == 0) return primary_.view();
  if (i == 2) return bare(code_);
  if (!withDefault_) {
    withDefault_.emplace(code_);
    ListReader reader;
    if (reader.lists() != nullptr) {
      withDefault_->append(reader.lists()->defaults.findDefaultVersion(code_));
    }
  }
  return withDefault_->view();
}

RequestNames::RequestNames(const char* selector, std::string_view code, char16_t v)
    : selector_(selector), code_(code), v_(v) {
  KeptRequests::Request request;
  const bool keepable = KeptRequests::make(selector, code, v, request);
  KeptRequests& kept = tKeptRequests;
  kept_ = keepable ? kept.find(request) : nullptr;
  if (kept_ != nullptr) return;
  const TriedName first = made(0);
  if (keepable) {
    kept_ = kept.remember(request, first);
  } else {
    first_ = first;
  }
}

bool RequestNames::key(int i, SlotName& key) {
  TriedName name;
  if (i == 0) {
    name = kept_ != nullptr ? kept_->first : first_;
  } else if (i == 1 && kept_ != nullptr) {
    const uint64_t lists = currentListsSerial();
    if (lists == 0 || kept_->secondLists != lists) {
      kept_->second = made(1);
      kept_->secondLists = lists;
    }
    name = kept_->second;
  } else {
    name = made(i);
  }
  key = name.key;
  return name.safe;
}

TriedName RequestNames::made(int i) {
  if (i != 2 && !names_) names_.emplace(selector_, code_, v_);
  const std::string_view text = i == 2 ? CandidateNames::bare(code_) : names_->name(i);
  // A safe name is at most 12 characters and holds no NUL, so a stored name equals it
  // exactly when the zero-filled keys are equal; the free marker fills one byte more.
  TriedName name;
  name.safe = isSafeFileName(text);
  if (name.safe) name.key = nameKey(text);
  return name;
}

}  // namespace metadata

// The operations of plugin/metadata.h kept here, written over the parts above.
using metadata::currentListsSerial;
using metadata::ListReader;
using metadata::tCodeAnswers;

std::string findSegmentCode(std::string_view name) {
  if (auto kept = tCodeAnswers.find(currentListsSerial(), name)) return std::string(*kept);
  ListReader reader;
  if (reader.lists() == nullptr) return {};
  std::string code = reader.lists()->segmentNames.findSegmentCode(name);
  tCodeAnswers.remember(reader.lists()->serial, name, code);
  return code;
}

}  // namespace veskor
