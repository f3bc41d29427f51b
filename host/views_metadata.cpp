// The metadata directory as the views read it (ViewMetadata of views.h): the list files, the
// .mtd files loaded once and checked, labels.tsv and codes.tsv, and the choice of a segment's
// file as the plug-in makes it.
#include "views.h"

#include <atomic>
#include <cstdlib>

#include "al3/segment.h"
#include "mtd/file_io.h"

namespace host {

namespace {

// Files larger than these are no metadata the tools write; they are treated as missing.
constexpr uint64_t kMaxMtdBytes = 16 * 1024 * 1024;
// File names each thread remembers of one metadata directory (a dictionary has a few hundred).
constexpr size_t kMaxRememberedLayouts = 4096;

// Serials of metadata objects and of their layouts: never 0, never reused.
uint64_t nextSerial() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
constexpr uint64_t kMaxListBytes = 16 * 1024 * 1024;
// A layout that needs more is treated as damaged: no copybook nests deeper than 49 levels.
constexpr size_t kMaxEntries = 65536;
constexpr size_t kMaxNesting = 64;
// The plug-in's limits on the names it opens and on the version selector it examines.
constexpr size_t kMaxFileName = 12;
constexpr size_t kSelectorItems = 20;
constexpr size_t kSelectorItemSize = al3::kVersionItemSize;

bool isVersionCharacter(uint8_t c) { return c >= 0x21 && c <= 0x7F; }
bool isVersionDigit(uint8_t c) { return c >= 0x31 && c <= 0x7F; }

// Reads a regular file of at most limit bytes whole; false for anything else (a FIFO or a
// device put in its place is never read, a missing file is no error).
bool readRegularFile(const std::string& path, uint64_t limit, std::string& bytes) {
  std::string reason;
  return mtd::readRegularFile(path, limit, bytes, reason) == mtd::ReadStatus::kOk;
}

std::string joinPath(const std::string& directory, std::string_view name) {
  std::string path = directory;
  path.append(name);
  return path;
}

}  // namespace

namespace {

mtd::SegmentList readList(const std::string& directory, const char* name,
                          mtd::SegmentList::Kind kind) {
  std::string bytes;
  if (!readRegularFile(joinPath(directory, name), kMaxListBytes, bytes)) return {};
  return mtd::SegmentList::fromBytes(bytes, kind);
}

// Whether every walk over the entries by childFirst / childLast / siblingNext stays inside
// them, meets each entry at most once and nests no deeper than kMaxNesting.
bool soundEntries(const std::vector<mtd::MtdEntry>& entries) {
  const auto n = static_cast<int64_t>(entries.size());
  if (n == 0 || entries.size() > kMaxEntries) return false;
  std::vector<int32_t> enclosing;  // last indexes of the groups that contain entry i
  for (int32_t i = 0; i < n; ++i) {
    const mtd::MtdEntry& e = entries[static_cast<size_t>(i)];
    for (int32_t link : {e.childFirst, e.childLast, e.siblingNext}) {
      if (link < 0 || link >= n) return false;
    }
    if (e.childFirst != 0 && (e.childFirst != i + 1 || e.childFirst > e.childLast)) return false;
    while (!enclosing.empty() && enclosing.back() < i) enclosing.pop_back();
    const int32_t end = e.childFirst != 0 ? e.childLast : i;
    const int32_t limit = enclosing.empty() ? static_cast<int32_t>(n - 1) : enclosing.back();
    if (end > limit) return false;
    if (e.siblingNext != 0 && (e.siblingNext <= end || e.siblingNext > limit)) return false;
    if (e.childFirst != 0) {
      enclosing.push_back(end);
      if (enclosing.size() > kMaxNesting) return false;
    }
  }
  return true;
}

// The flags that type a field; an entry with none of them may be typed from labels.tsv.
constexpr uint8_t kTypeFlags =
    mtd::kNumeric | mtd::kSigned | mtd::kYesNo | mtd::kDate | mtd::kTime | mtd::kPhone;

// The entry a field is typed from, given its line of labels.tsv (views.h).
mtd::MtdEntry typingEntry(const mtd::MtdEntry& entry, const FieldLabel* line) {
  mtd::MtdEntry typing = entry;
  if (line == nullptr || !line->hasCodes || entry.type != mtd::kChar) return typing;
  const std::string_view special = line->special;
  if ((entry.flags1 & kTypeFlags) == 0) {
    const std::string_view format = line->format;
    // The column's trailing blanks were cut: a missing second character was a blank.
    mtd::applyFormatCodes(format.empty() ? ' ' : format[0], format.size() < 2 ? ' ' : format[1],
                          special, typing);
  } else if (special.substr(0, 2) == "PH") {
    typing.flags1 |= mtd::kPhone;
  }
  return typing;
}

bool isSafeFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileName) return false;
  for (char c : name) {
    if (c == '\0' || c == '/' || c == '\\') return false;
  }
  return true;
}

}  // namespace

std::string ViewMetadata::directoryFromEnvironment() {
  const char* value = std::getenv("ACORDMETADIR");
  return value != nullptr ? std::string(value) : std::string(mtd::kDefaultMetadataDirectory);
}

ViewMetadata::ViewMetadata(std::string directory, bool withLabels)
    : directory_(std::move(directory)), withLabels_(withLabels), serial_(nextSerial()) {
  if (!directory_.empty() && directory_.back() != mtd::kPathSeparator) {
    directory_ += mtd::kPathSeparator;
  }
  using Kind = mtd::SegmentList::Kind;
  standards_ = readList(directory_, mtd::kStandardsFile, Kind::kStandards);
  defaults_ = readList(directory_, mtd::kDefaultsFile, Kind::kDefaults);
  segmentNames_ = readList(directory_, mtd::kSegmentNameFile, Kind::kSegmentNames);
  labels_ = Labels::read(joinPath(directory_, kLabelsFile));
  if (withLabels_) codes_ = Codes::read(joinPath(directory_, kCodesFile));
}

std::string ViewMetadata::findSegmentCode(std::string_view name) const {
  return segmentNames_.findSegmentCode(name);
}

const std::u16string* ViewMetadata::codeText(std::string_view file, std::string_view element,
                                             std::u16string_view value) const {
  return withLabels_ ? codes_.find(file, element, value) : nullptr;
}

void ViewMetadata::describeEntries(Layout& layout) const {
  const size_t n = layout.entries.size();
  layout.labels.assign(n, nullptr);
  layout.typing.assign(layout.entries.begin(), layout.entries.end());
  layout.coded.assign(n, false);
  for (size_t i = 0; i < n; ++i) {
    const std::string element = escapeText(layout.names[i], EscapeContext::kJson);
    layout.labels[i] = labels_.field(layout.file, element);
    layout.typing[i] = typingEntry(layout.entries[i], layout.labels[i]);
    layout.coded[i] = withLabels_ && codes_.hasList(layout.file, element);
  }
}

const ViewMetadata::Layout* ViewMetadata::load(std::string_view name) {
  struct Remembered {
    uint64_t metadata = 0;
    std::map<std::string, const Layout*, std::less<>> layouts;
  };
  thread_local Remembered remembered;
  if (remembered.metadata != serial_) {
    remembered.metadata = serial_;
    remembered.layouts.clear();
  }
  auto known = remembered.layouts.find(name);
  if (known != remembered.layouts.end()) return known->second;
  const Layout* layout = loadShared(name);
  // Names a run meets are a dictionary's segments: a bound keeps a hostile stream of names
  // from growing the memory of every thread.
  if (remembered.layouts.size() >= kMaxRememberedLayouts) remembered.layouts.clear();
  remembered.layouts.emplace(std::string(name), layout);
  return layout;
}

const ViewMetadata::Layout* ViewMetadata::loadShared(std::string_view name) {
  if (!isSafeFileName(name)) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = layouts_.find(name);
  if (found != layouts_.end()) return found->second.get();
  std::unique_ptr<Layout> layout;
  std::string bytes;
  if (readRegularFile(joinPath(directory_, std::string(name) + ".mtd"), kMaxMtdBytes, bytes)) {
    mtd::MtdReader reader;
    if (reader.load(std::vector<uint8_t>(bytes.begin(), bytes.end())) &&
        reader.entryCount() == reader.header().maxVars) {
      auto candidate = std::make_unique<Layout>();
      candidate->serial = nextSerial();
      candidate->file = std::string(name);
      for (int32_t i = 0; i < reader.entryCount(); ++i) {
        candidate->entries.push_back(reader.entry(i));
        candidate->names.push_back(reader.unicodeName(i));
      }
      if (auto image = reader.initString()) candidate->initString.assign(image->begin(), image->end());
      if (soundEntries(candidate->entries)) {
        describeEntries(*candidate);
        layout = std::move(candidate);
      }
    }
  }
  const Layout* kept = layout.get();
  layouts_.emplace(std::string(name), std::move(layout));
  return kept;
}

const ViewMetadata::Layout* ViewMetadata::resolve(std::string_view selector, std::string_view code,
                                                  char versionCharacter) {
  std::string primary(code);
  if (versionCharacter != 0) {
    primary += versionCharacter;
  } else if (standards_.present()) {
    if (std::optional<std::string> standard = standards_.findStandardNumber(code)) {
      for (size_t item = 0; item < kSelectorItems; ++item) {
        char chars[kSelectorItemSize] = {};
        const size_t at = item * kSelectorItemSize;
        for (size_t k = 0; k < kSelectorItemSize && at + k < selector.size(); ++k) {
          chars[k] = selector[at + k];
        }
        if (!isVersionCharacter(static_cast<uint8_t>(chars[0]))) break;
        if (std::string_view(chars, 3) != *standard) continue;
        const std::string_view version(chars + 3, 2);
        const std::optional<char> group = standards_.findGroupVersion(*standard, version, code);
        if (group && isVersionDigit(static_cast<uint8_t>(*group))) {
          primary += *group;
        } else if (isVersionDigit(static_cast<uint8_t>(version[0]))) {
          primary += version;
        }
        break;
      }
    }
  }
  const Layout* layout = load(primary);
  if (!layout) layout = load(std::string(code) + defaults_.findDefaultVersion(code));
  if (!layout) layout = load(code);
  return layout;
}

}  // namespace host
