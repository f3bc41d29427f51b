// The fields view's workbook from views built from the input (fields_view_fuzz.h, the input
// cut at each "\n--\n" into messages), written into a temporary directory that is removed
// after: adding and finishing must not crash; a finished workbook is there and non-empty, and
// one that failed leaves nothing behind.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fields_view_fuzz.h"
#include "host/views.h"
#include "host/xlsx.h"

namespace {

// Made on first use and removed at exit; kept out of static destruction, which runs before
// the exit handler registered while it is being made.
const std::string& scratchDirectory() {
  static const std::string* const directory = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fuzz_xlsx.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    auto* made = new std::string(pattern);
    std::atexit([] { std::filesystem::remove_all(scratchDirectory()); });
    return made;
  }();
  return *directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& directory = scratchDirectory();
  const std::string path = directory + "/out.xlsx";
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool labels = size > 0 && (data[0] & 0x40) != 0;
  host::ViewOptions options;
  options.labels = labels;
  std::string error;
  auto workbook = host::FieldsWorkbook::create(path, options, error);
  if (!workbook) std::abort();
  bool good = true;
  size_t start = 0;
  while (good) {
    const size_t end = std::min(input.find("\n--\n", start), input.size());
    fuzzview::Input in(data + start, end - start);
    bool ignored = false;
    good = workbook->add(fuzzview::view(in, ignored));
    if (end >= input.size()) break;
    start = end + 4;
  }
  if (good) good = workbook->finish();
  workbook.reset();
  struct stat st {};
  const bool there = ::stat(path.c_str(), &st) == 0;
  if (good && (!there || st.st_size == 0)) std::abort();
  if (!good && there) std::abort();
  // Nothing else may be left in the directory: temporary files go when the workbook does.
  std::filesystem::remove(path);
  if (!std::filesystem::is_empty(directory)) std::abort();
  return 0;
}
