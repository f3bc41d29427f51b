// Small metadata directories for the cache's tests and benchmarks: a temporary directory
// with .mtd files written by the shared writer and list files built record by record.
#ifndef ACORD_TESTS_PLUGIN_METADATA_TEST_FILES_H_
#define ACORD_TESTS_PLUGIN_METADATA_TEST_FILES_H_

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "mtd/mtd_format.h"

namespace metadata_test {

// A fresh directory under the system's temporary directory, removed with its content.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "acord-mtd-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// The record used throughout: the root group, named after the file so that a holder can tell
// which file it got, with two fields "A" (3 bytes) and "B" (2 bytes); groupLength 5, init
// string "AAABB". With a 4-character name the file is laid out as
//   0 header, 32 entries (3 x 56), 200 names "NAME\0A\0B\0\0", 210 Unicode names (10 units),
//   230 init string, 235 end.
inline std::vector<uint8_t> recordFile(std::string_view rootName) {
  mtd::MtdNamesBuilder names;
  std::vector<mtd::MtdEntry> entries(3);
  auto name = [&](mtd::MtdEntry& e, std::string_view n) {
    const auto ofs = names.append(n);
    e.nameOfs = ofs.nameOfs;
    e.unicodeNameOfs = ofs.unicodeNameOfs;
  };
  entries[0].leng = 5;
  entries[0].childFirst = 1;
  entries[0].childLast = 2;
  entries[0].occ = 1;
  entries[0].lev = 1;
  name(entries[0], rootName);
  entries[1].leng = 3;
  entries[1].siblingNext = 2;
  entries[1].occ = 1;
  entries[1].lev = 5;
  name(entries[1], "A");
  entries[2].ofs = 3;
  entries[2].leng = 2;
  entries[2].siblingPrev = 1;
  entries[2].occ = 1;
  entries[2].lev = 5;
  name(entries[2], "B");
  const std::string init = "AAABB";
  return mtd::MtdWriter::build(entries, names,
                               {reinterpret_cast<const uint8_t*>(init.data()), init.size()});
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// dir/<name>.mtd holding recordFile(name).
inline void writeRecordFile(const TempDir& dir, std::string_view name) {
  writeBytes(dir.file(std::string(name) + ".mtd"), recordFile(name));
}

}  // namespace metadata_test

#endif  // ACORD_TESTS_PLUGIN_METADATA_TEST_FILES_H_
