// Field descriptions for the views: labels.tsv of the metadata directory, written by the ASC
// converter beside the .mtd files.
//
// Format: UTF-8 text, one description per line, FILE<TAB>ELEMENT<TAB>DESCRIPTION, where FILE
// is a .mtd file's name without extension and ELEMENT an entry's name. Lines end with LF (a CR
// before it is dropped); a line without two tabs is ignored; the description runs to the end
// of the line, tabs included. When a FILE and ELEMENT pair comes twice, the first line counts.
// Bytes that are not UTF-8 read as U+FFFD.
#ifndef ACORD_HOST_LABELS_H_
#define ACORD_HOST_LABELS_H_

#include <map>
#include <string>
#include <string_view>

namespace host {

inline constexpr const char* kLabelsFile = "labels.tsv";

class Labels {
 public:
  static Labels parse(std::string_view content);

  // The description of element of file; null when there is none.
  const std::u16string* find(std::string_view file, std::string_view element) const;
  size_t size() const { return labels_.size(); }

 private:
  std::map<std::string, std::u16string, std::less<>> labels_;  // FILE '\t' ELEMENT -> text
};

// UTF-8 -> UTF-16; every byte that does not start or continue a valid sequence (overlong
// forms, surrogates and values above U+10FFFF included) becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);

}  // namespace host

#endif  // ACORD_HOST_LABELS_H_
