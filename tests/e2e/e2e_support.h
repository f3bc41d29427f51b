// End-to-end fixtures: a metadata directory written with the shared .mtd writer and list
// files, the real Veskor.lil loaded once per process by the host through its export, and
// the messages and expected trees the tests share.
#ifndef ACORD_TESTS_E2E_E2E_SUPPORT_H_
#define ACORD_TESTS_E2E_E2E_SUPPORT_H_

#include <stdlib.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/include/plugin_api.h"
#include "host/message.h"
#include "host/node.h"
#include "tests/plugin/metadata_test_files.h"
#include "tests/plugin/veskor_test_mtd.h"
#include "tests/plugin/codepage_text.h"

namespace e2e {

using core_test::field;
using core_test::group;
using core_test::headerGroup;
using core_test::Var;

// One segment definition: file name (code + version suffix), root name, length, members
// after the standard header. Every column of every segment is covered by a field, so a
// parsed segment written back gives its own bytes.
struct SegmentDef {
  std::string fileName;
  std::string rootName;
  int32_t length;
  std::vector<Var> members;
};

inline std::vector<SegmentDef> segmentDefs() {
  std::vector<Var> trg = {field("TranType", 10, 5), field("TranSeq", 15, 5, 1, 0x01),
                          field("Body", 20, 89), field("VERNO", 109, 2), field("Tail", 111, 9)};
  std::vector<Var> pin = {field("PolicyNo", 10, 12), field("Premium", 22, 9, 1, 0x01),
                          group("Coverage", 31, 8, 3,
                                {field("CovCode", 31, 3), field("CovLimit", 34, 5, 1, 0x01)}),
                          field("Gap", 55, 5, 1, 0, 0x01)};
  return {
      {"1MHG", "MessageHeader", 120,
       {field("SenderId", 10, 15), field("ReceiverId", 25, 15), field("MsgDate", 40, 8, 1, 0x01),
        field("Body", 48, 61), field("VERNO", 109, 2), field("Tail", 111, 9)}},
      {"2TRG", "TransactionHeader", 120, trg},
      {"2TRGA", "TransactionHeaderA", 120, trg},
      {"2TCG", "_2TCG", 140,
       {group("Standard", 10, 5, 24, {field("StdNo", 10, 3), field("StdVer", 13, 2)}),
        field("Spare", 130, 10)}},
      {"5PIN", "PolicyInfo", 60, pin},
      {"5PIN3", "PolicyInfo3", 60, pin},
      {"5DRV", "Driver", 40,
       {field("DriverName", 10, 20), field("Birth", 30, 8, 1, 0x01), field("Spare", 38, 2)}},
      {"3MTG", "MessageTrailer", 20, {field("SegCount", 10, 5, 1, 0x01), field("Spare", 15, 5)}},
  };
}

// The metadata directory of the process, and the plug-in loaded over it. ACORDMETADIR is
// set before the export runs, which reads the list files.
class Environment {
 public:
  // Made on first use; at exit the host goes first (deleting its contexts), then the
  // directory.
  static Environment& get() {
    static Environment env;
    return env;
  }
  host::Host& host() { return host_; }
  const std::string& dir() const { return dir_.path(); }
  const std::string& statFile() const { return statFile_; }

 private:
  Environment() {
    for (const SegmentDef& d : segmentDefs()) {
      std::vector<Var> all{headerGroup()};
      all.insert(all.end(), d.members.begin(), d.members.end());
      metadata_test::writeBytes(
          dir_.file(d.fileName + ".mtd"),
          core_test::segmentFile(d.rootName, d.length, all,
                                 core_test::standardImage(d.fileName.substr(0, 4), d.length)));
    }
    // Names the writer maps back to codes; _2TCG needs no line.
    metadata_test::writeText(dir_.file("SEGNAME.MTE"),
                             "1MHGMessageHeader\n2TRGTransactionHeader\n2TRGTransactionHeaderA\n"
                             "5PINPolicyInfo\n5PINPolicyInfo3\n5DRVDriver\n3MTGMessageTrailer\n");
    // Standard 910 version 05 uses group version 3 of 5PIN.
    metadata_test::writeText(dir_.file("STDFILE.MTE"), "910055PIN3");
    metadata_test::writeText(dir_.file("DEFFILE.MTE"), "5DRV  ");
    statFile_ = dir_.file("stats.bin");
    setenv("ACORDMETADIR", dir_.path().c_str(), 1);
    setenv("ACORD_STAT_FILE", statFile_.c_str(), 1);
    unsetenv("ACORD_IGNORE_FILLER");
    host_.loadPlugin(VESKOR_LIL);
  }

  metadata_test::TempDir dir_;
  std::string statFile_;
  host::Host host_;
};

using test_text::toCodePage;

inline std::span<const uint8_t> bytesOf(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

inline host::MessageProperties properties(int32_t ccsid = 437,
                                          std::u16string messageSet = u"ACORD") {
  host::MessageProperties p;
  p.messageSet = std::move(messageSet);
  p.codedCharSetId = ccsid;
  return p;
}

inline std::unique_ptr<host::Message> parse(const std::string& bytes, int32_t ccsid = 437) {
  return Environment::get().host().parse(u"ACORD", bytesOf(bytes), properties(ccsid));
}

// A segment of `length` characters: code and length, blanks, then text at each offset.
inline std::string seg(const std::string& code, int32_t length,
                       std::vector<std::pair<int32_t, std::string>> at = {}) {
  std::string s = core_test::standardImage(code, length);
  for (auto& [ofs, text] : at) s.replace(static_cast<size_t>(ofs), text.size(), text);
  return s;
}

// The message most tests use, as its segments (without the CR LF the bitstream puts
// between them):
//   1MHG  header of standard 910 version 05
//   2TRG  version character A (2TRGA.mtd)
//   2TCG  version list 91005 91102
//   5PIN  chosen by the list: 5PIN3.mtd
//   5DRV  x2
//   2TRG  no version character (2TRG.mtd)
//   5DRV
//   3MTG
inline std::vector<std::string> sampleSegments() {
  return {
      seg("1MHG", 120, {{10, "SENDER001"}, {25, "RECEIVER002"}, {40, "20261218"}, {109, "05"}}),
      seg("2TRG", 120, {{8, "A"}, {10, "NEWBS"}, {15, "00001"}, {109, "07"}}),
      seg("2TCG", 140, {{10, "9100591102"}}),
      seg("5PIN", 60, {{10, "POL-12345678"}, {22, "000123450"}, {31, "BI 00500PD 00250"}}),
      seg("5DRV", 40, {{10, "JANE DOE"}, {30, "19800101"}}),
      seg("5DRV", 40, {{10, "JOHN DOE"}, {30, "19790202"}}),
      seg("2TRG", 120, {{10, "ENDRS"}, {15, "00002"}}),
      seg("5DRV", 40, {{10, "MAX ROE"}, {30, "20000303"}}),
      seg("3MTG", 20, {{10, "00008"}}),
  };
}

inline std::string joined(const std::vector<std::string>& segments, const std::string& between) {
  std::string out;
  for (const std::string& s : segments) out += s + between;
  return out;
}

// The element tree of one segment by the decoding rules: one name element per group
// occurrence, one name-value element per field occurrence holding the field's columns.
inline void expectedMembers(const std::string& text, int64_t base, const std::vector<Var>& vars,
                            std::vector<host::Node>& out) {
  for (const Var& v : vars) {
    int32_t count = v.occ < 2 ? 1 : v.occ;
    for (int32_t k = 0; k < count; ++k) {
      host::Node n;
      n.name = std::u16string(v.name.begin(), v.name.end());
      if (v.members.empty()) {
        n.type = host::NodeType::kNameValue;
        std::string value = text.substr(static_cast<size_t>(base + v.ofs + int64_t{k} * v.leng),
                                        static_cast<size_t>(v.leng));
        n.value = std::u16string(value.begin(), value.end());
      } else {
        n.type = host::NodeType::kName;
        expectedMembers(text, base + int64_t{k} * v.leng, v.members, n.children);
      }
      out.push_back(std::move(n));
    }
  }
}

inline host::Node expectedSegment(const std::string& fileName, const std::string& text) {
  for (const SegmentDef& d : segmentDefs()) {
    if (d.fileName != fileName) continue;
    host::Node n;
    n.type = host::NodeType::kName;
    n.name = std::u16string(d.rootName.begin(), d.rootName.end());
    std::vector<Var> all{headerGroup()};
    all.insert(all.end(), d.members.begin(), d.members.end());
    expectedMembers(text, 0, all, n.children);
    return n;
  }
  return host::Node{};
}

inline host::Node tran(std::vector<host::Node> children) {
  host::Node n;
  n.name = u"Tran";
  n.children = std::move(children);
  return n;
}

// The parser root of the sample message, by the rules.
inline host::Node sampleTree() {
  std::vector<std::string> s = sampleSegments();
  host::Node root;
  root.name = u"ACORD";
  root.children.push_back(expectedSegment("1MHG", s[0]));
  root.children.push_back(tran({expectedSegment("2TRGA", s[1]), expectedSegment("2TCG", s[2]),
                                expectedSegment("5PIN3", s[3]), expectedSegment("5DRV", s[4]),
                                expectedSegment("5DRV", s[5])}));
  root.children.push_back(tran({expectedSegment("2TRG", s[6]), expectedSegment("5DRV", s[7])}));
  root.children.push_back(expectedSegment("3MTG", s[8]));
  return root;
}

// Element-by-element comparison; the path of the first difference, or "" when equal.
inline std::string difference(const host::Node& got, const host::Node& want,
                              const std::string& path = "") {
  std::string here = path + "/" + std::string(want.name.begin(), want.name.end());
  if (got.name != want.name) return here + ": name differs";
  if (got.type != want.type) return here + ": type differs";
  if (got.value != want.value) return here + ": value differs";
  if (got.children.size() != want.children.size()) return here + ": child count differs";
  for (size_t i = 0; i < want.children.size(); ++i) {
    std::string d = difference(got.children[i], want.children[i], here + "[" +
                                                                      std::to_string(i) + "]");
    if (!d.empty()) return d;
  }
  return "";
}

// Sends a management request through the loaded plug-in and returns its reply tree.
inline host::Node management(const std::string& request) {
  auto m = Environment::get().host().parse(u"ACORD", bytesOf(request),
                                           properties(437, u"SYSTMGMT"));
  return m->materialize();
}

// The "messages" counters of the statistics reply, by name.
inline std::map<std::string, int64_t> statistics() {
  host::Node reply = management("00000000STATS   ");
  std::map<std::string, int64_t> out;
  for (const host::Node& folder : reply.children) {
    for (const host::Node& section : folder.children) {
      for (const host::Node& f : section.children) {
        const std::u16string* text = std::get_if<std::u16string>(&f.value);
        if (text == nullptr) continue;
        out[std::string(f.name.begin(), f.name.end())] =
            std::stoll(std::string(text->begin(), text->end()));
      }
    }
  }
  return out;
}

}  // namespace e2e

#endif  // ACORD_TESTS_E2E_E2E_SUPPORT_H_
