#include "host/cli/inputs.h"

#include <algorithm>
#include <filesystem>

namespace acordhost {

namespace {

namespace fs = std::filesystem;

void addDirectory(const fs::path& directory, InputList& list, std::ostream& err) {
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(*it);
  }
  if (error) {
    err << "acordhost: cannot read directory " << directory.string() << ": " << error.message()
        << '\n';
    ++list.missing;
    return;
  }
  std::sort(entries.begin(), entries.end(),
            [](const fs::directory_entry& a, const fs::directory_entry& b) {
              return a.path().filename().string() < b.path().filename().string();
            });
  for (const fs::directory_entry& entry : entries) {
    std::error_code statusError;
    if (entry.is_symlink(statusError) && entry.is_directory(statusError)) continue;
    if (entry.is_directory(statusError)) {
      addDirectory(entry.path(), list, err);
    } else if (entry.is_regular_file(statusError)) {
      list.files.push_back(entry.path().string());
    }
  }
}

}  // namespace

InputList collectInputs(const std::vector<std::string>& arguments, std::ostream& err) {
  InputList list;
  for (const std::string& argument : arguments) {
    std::error_code error;
    fs::file_status status = fs::status(argument, error);
    if (!error && fs::is_directory(status)) {
      addDirectory(argument, list, err);
    } else if (!error && fs::exists(status)) {
      list.files.push_back(argument);
    } else {
      err << "acordhost: " << argument << ": no such file or directory\n";
      ++list.missing;
    }
  }
  return list;
}

}  // namespace acordhost
