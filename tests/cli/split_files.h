// Files of messages for the tests of the splitter fed in pieces: hand-made segments and a
// generator of files made of the pieces that make the splitter look past a message's end
// (compressed runs, markers among the last bytes, broken length fields, control characters,
// padding).
#ifndef ACORD_TESTS_CLI_SPLIT_FILES_H_
#define ACORD_TESTS_CLI_SPLIT_FILES_H_

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>

#include "host/codepage.h"
#include "host/split.h"

namespace host::split_files {

using namespace std::string_literals;

inline ByteTable codePageTable(int32_t ccsid) {
  ByteTable table;
  for (size_t b = 0; b < table.size(); ++b) {
    uint8_t byte = static_cast<uint8_t>(b);
    if (!bytesToUtf16(ccsid, &byte, &table[b], 1)) table[b] = u'\uFFFD';
  }
  return table;
}

// ASCII characters in code page ccsid; bytes from 0x80 on (run markers, noise) stay as they
// are.
inline std::string encoded(const std::string& ascii, int32_t ccsid) {
  std::string out;
  for (char c : ascii) {
    uint8_t byte = static_cast<uint8_t>(c);
    const char16_t unit = static_cast<char16_t>(byte);
    if (byte < 0x80) utf16ToBytes(ccsid, &unit, &byte, 1);
    out += static_cast<char>(byte);
  }
  return out;
}

inline std::string segment(const std::string& code, size_t length, char fill = 'x') {
  std::string digits = std::to_string(length);
  std::string text = code + std::string(3 - digits.size(), '0') + digits;
  return text + std::string(length - text.size(), fill);
}

inline const std::string kMessage = segment("1MHG", 20) + segment("2TRG", 15) + segment("3MTG", 10);

// Files made of the pieces that make the splitter look past a message's end.
class Generator {
 public:
  explicit Generator(uint32_t seed) : random_(seed) {}

  std::string file() {
    std::string data;
    // What may come before a file's first segment: a byte order mark, blanks, line ends.
    if (chance(8)) data += "\xEF\xBB\xBF";
    if (chance(4)) data += pick({" ", "  \r\n", "\t"});
    const int pieces = below(6) + 1;
    for (int p = 0; p < pieces; ++p) {
      switch (below(10)) {
        case 0:
          data += brokenLength();
          break;
        case 1:
          data += noise(below(12) + 1);
          break;
        case 2:
          data += std::string(below(4) + 1, ' ');
          break;
        default:
          data += message();
          break;
      }
    }
    switch (below(5)) {
      case 0:
        data += padding();
        break;
      case 1:
        data += "\xFA"s + noise(below(3));
        break;  // a marker among the last bytes
      case 2:
        data +=
            "\xFA"
            "0";
        break;
      default:
        break;
    }
    return data;
  }

 private:
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  bool chance(int n) { return below(n) == 0; }
  std::string pick(std::initializer_list<const char*> choices) {
    return *(choices.begin() + below(static_cast<int>(choices.size())));
  }
  std::string noise(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
      out += chance(3) ? '\xFA' : static_cast<char>(below(256));
    }
    return out;
  }
  std::string padding() {
    std::string out;
    for (int i = below(6) + 1; i > 0; --i) out += pick({" ", "\0", "\r", "\n", "\x1A"}).front();
    if (out.empty()) out = " ";
    return out;
  }
  std::string brokenLength() {
    return pick({"1MHG0x9", "2TRG-20abcdefghijklm", "5BPI009abc", "1MH", "3MTG   "});
  }
  // A run of count copies of c: expands when count is above 4, takes away when below.
  static std::string run(int count, char c) {
    const char* hex = "0123456789ABCDEF";
    return "\xFA"s + hex[count / 16] + hex[count % 16] + c;
  }
  // One segment of the given length, its body partly written as a run now and then.
  std::string body(const std::string& code, size_t length) {
    std::string text = segment(code, length, static_cast<char>('a' + below(26)));
    if (length >= 16 && chance(3)) {
      // The last characters as a run: count copies stand for count characters.
      const int count = below(static_cast<int>(length) - 10) + 5;
      text = text.substr(0, length - count) + run(count, 'z');
    } else if (chance(8)) {
      // A run that adds nothing or takes away: the message may be read unexpanded.
      text += run(below(4), 'q');
    }
    return text;
  }
  std::string separator() { return chance(3) ? pick({"\r\n", "\n", "\r\n\x01"}) : ""; }
  std::string message() {
    std::string out = body("1MHG", static_cast<size_t>(below(40) + 10)) + separator() +
                      body("2TRG", static_cast<size_t>(below(40) + 10)) + separator();
    for (int s = below(4); s > 0; --s) {
      out +=
          body(pick({"5BPI", "6COM", "9ZZZ"}), static_cast<size_t>(below(60) + 10)) + separator();
    }
    return out + body("3MTG", static_cast<size_t>(below(10) + 10)) + separator();
  }

  std::mt19937 random_;
};

}  // namespace host::split_files

#endif  // ACORD_TESTS_CLI_SPLIT_FILES_H_
