// Paths and include/exclude patterns from the input (fields split at zero bytes: the path,
// then patterns, a field "--" switching from include to exclude): no pattern may crash the
// matcher, no patterns take every file, an exclude never adds a file and an include only adds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/intake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      fields.emplace_back();
    } else {
      fields.back() += static_cast<char>(data[i]);
    }
  }
  const std::string& path = fields[0];
  std::vector<std::string> include;
  std::vector<std::string> exclude;
  bool excluding = false;
  for (size_t i = 1; i < fields.size(); ++i) {
    if (fields[i] == "--") {
      excluding = true;
    } else {
      (excluding ? exclude : include).push_back(fields[i]);
    }
  }
  if (!host::selectedByPatterns(path, {}, {})) std::abort();
  const bool taken = host::selectedByPatterns(path, include, exclude);
  const bool withoutExclude = host::selectedByPatterns(path, include, {});
  if (taken && !withoutExclude) std::abort();
  if (!include.empty()) {
    std::vector<std::string> fewer(include.begin(), include.end() - 1);
    if (!fewer.empty() && host::selectedByPatterns(path, fewer, {}) && !withoutExclude) {
      std::abort();
    }
  }
  return 0;
}
