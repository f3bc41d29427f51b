// Field descriptions and coded values for the views: labels.tsv and codes.tsv of the metadata
// directory, written by the ASC converter beside the .mtd files.
//
// labels.tsv: UTF-8 text, one field per line, in one of two layouts:
//   FILE<TAB>ELEMENT<TAB>DESCRIPTION<TAB>FORMAT<TAB>SPECIAL   a line of exactly four TABs
//   FILE<TAB>ELEMENT<TAB>DESCRIPTION                          any other line of two TABs or
//                                                             more (the older files)
// FILE is a .mtd file's name without extension and ELEMENT an entry's name. FORMAT and
// SPECIAL are the ASC line's format code ("N2", "S2", "A", "T") and special code ("DT", "TI",
// "PH", "Y/N"), trailing blanks cut, either of them possibly empty. In the older layout the
// description runs to the end of the line, TABs included, and the line has no codes.
//
// codes.tsv: UTF-8 text, one coded value per line, FILE<TAB>ELEMENT<TAB>VALUE<TAB>DESCRIPTION;
// the description runs to the end of the line, TABs included, and VALUE is compared with its
// trailing blanks cut.
//
// Both: lines end with LF (a CR before it is dropped); a line with too few TABs is ignored;
// when a key (FILE and ELEMENT; FILE, ELEMENT and VALUE) comes twice, the first line counts.
// Keys are compared byte for byte; descriptions are decoded, bytes that are not UTF-8 read as
// U+FFFD. Only a regular file of at most kMaxSideFileBytes is read; anything else reads as an
// empty file.
#ifndef ACORD_HOST_LABELS_H_
#define ACORD_HOST_LABELS_H_

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace host {

inline constexpr const char* kLabelsFile = "labels.tsv";
inline constexpr const char* kCodesFile = "codes.tsv";
inline constexpr uint64_t kMaxSideFileBytes = 64 * 1024 * 1024;

// What labels.tsv says of one field.
struct FieldLabel {
  std::u16string description;
  // The ASC line's format and special code as the line holds them ("N2", "DT"; empty when the
  // ASC line had blanks there). Both empty in a line of the older layout: see hasCodes.
  std::string format;
  std::string special;
  // True when the line had the two code columns: a field of an older file has no codes at
  // all, which is not the same as blank codes.
  bool hasCodes = false;
};

class Labels {
 public:
  static Labels parse(std::string_view content);
  // The file at path, read by the rules above; empty when it cannot be read.
  static Labels read(const std::string& path);

  // The description of element of file; null when there is none.
  const std::u16string* find(std::string_view file, std::string_view element) const;
  // Everything the line of element of file says; null when there is none.
  const FieldLabel* field(std::string_view file, std::string_view element) const;
  size_t size() const { return labels_.size(); }

 private:
  std::map<std::string, FieldLabel, std::less<>> labels_;  // FILE '\t' ELEMENT -> line
};

class Codes {
 public:
  static Codes parse(std::string_view content);
  // The file at path, read by the rules above; empty when it cannot be read.
  static Codes read(const std::string& path);

  // The description of one value of element of file, the value as UTF-8 or UTF-16 (the field's
  // characters; trailing blanks are cut before the lookup); null when there is none.
  const std::u16string* find(std::string_view file, std::string_view element,
                             std::string_view value) const;
  const std::u16string* find(std::string_view file, std::string_view element,
                             std::u16string_view value) const;
  // True when element of file has at least one described value.
  bool hasList(std::string_view file, std::string_view element) const;
  size_t size() const { return codes_.size(); }

 private:
  std::map<std::string, std::u16string, std::less<>> codes_;  // FILE '\t' ELEMENT '\t' VALUE
  std::set<std::string, std::less<>> lists_;                  // FILE '\t' ELEMENT
};

// UTF-8 -> UTF-16; every byte that does not start or continue a valid sequence (overlong
// forms, surrogates and values above U+10FFFF included) becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

}  // namespace host

#endif  // ACORD_HOST_LABELS_H_
