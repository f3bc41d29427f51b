// A carrier's message whose segments are of older (shorter) and newer (longer) versions than
// the metadata, through the host and the real plug-in: rejected by default, parsed and
// written back byte for byte with ACORD_TOLERANT_LENGTHS set.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/e2e/e2e_support.h"

namespace {

using e2e::joined;
using e2e::parse;
using e2e::seg;

constexpr char kVariable[] = "ACORD_TOLERANT_LENGTHS";

// Sets the variable for the test's lifetime; the plug-in reads it at every reset.
class Mode {
 public:
  explicit Mode(const char* value) {
    if (value == nullptr) {
      unsetenv(kVariable);
    } else {
      setenv(kVariable, value, 1);
    }
  }
  ~Mode() { unsetenv(kVariable); }
};

// seg() of a given length field, then cut or filled to that many characters.
std::string carrier(const std::string& code, int32_t length,
                    std::vector<std::pair<int32_t, std::string>> at) {
  std::string s = seg(code, 999, std::move(at));
  std::string digits = std::to_string(length);
  s.replace(4, 3, std::string(3 - digits.size(), '0') + digits);
  s.resize(static_cast<size_t>(length));
  return s;
}

// The carrier's message:
//   1MHG  120, as the metadata
//   2TRG  100 of 120 (version A): Body cut to 80 characters, VERNO and Tail beyond the end
//   2TCG  140, as the metadata
//   5PIN   40 of 60: two Coverage occurrences start inside, the second cut in its code
//   5DRV   52 of 40: twelve characters more
//   5DRV   40
//   2TRG  120
//   5DRV   40
//   3MTG   26 of 20: six characters more
std::vector<std::string> carrierSegments() {
  return {
      seg("1MHG", 120, {{10, "SENDER001"}, {25, "RECEIVER002"}, {40, "20261218"}, {109, "05"}}),
      carrier("2TRG", 100, {{8, "A"}, {10, "NEWBS"}, {15, "00001"}, {20, "OLD BODY"}}),
      seg("2TCG", 140, {{10, "9100591102"}}),
      carrier("5PIN", 40, {{10, "POL-12345678"}, {22, "000123450"}, {31, "BI 00500PD 00250"}}),
      carrier("5DRV", 52, {{10, "JANE DOE"}, {30, "19800101"}, {40, "NEWFIELD1234"}}),
      seg("5DRV", 40, {{10, "JOHN DOE"}, {30, "19790202"}}),
      seg("2TRG", 120, {{10, "ENDRS"}, {15, "00002"}}),
      seg("5DRV", 40, {{10, "MAX ROE"}, {30, "20000303"}}),
      carrier("3MTG", 26, {{10, "00008"}, {20, "ABCDEF"}}),
  };
}

host::Node value(std::u16string name, std::u16string text) {
  host::Node n;
  n.type = host::NodeType::kNameValue;
  n.name = std::move(name);
  n.value = std::move(text);
  return n;
}

host::Node named(std::u16string name, std::vector<host::Node> children) {
  host::Node n;
  n.type = host::NodeType::kName;
  n.name = std::move(name);
  n.children = std::move(children);
  return n;
}

host::Node header(std::u16string code, std::u16string length, std::u16string version) {
  return named(u"Header", {value(u"Code", std::move(code)), value(u"Length", std::move(length)),
                           value(u"Fill1", u" "), value(u"Version", std::move(version)),
                           value(u"Fill2", u" ")});
}

// The tree by hand: shorter segments hold the fields that start inside them, longer ones
// every field and then the extra element.
host::Node carrierTree() {
  std::vector<std::string> s = carrierSegments();
  host::Node root;
  root.name = u"ACORD";
  root.children.push_back(e2e::expectedSegment("1MHG", s[0]));
  host::Node trg = named(
      u"TransactionHeaderA",
      {header(u"2TRG", u"100", u"A"), value(u"TranType", u"NEWBS"), value(u"TranSeq", u"00001"),
       value(u"Body", u"OLD BODY" + std::u16string(72, u' '))});
  host::Node pin = named(
      u"PolicyInfo3",
      {header(u"5PIN", u"040", u" "), value(u"PolicyNo", u"POL-12345678"),
       value(u"Premium", u"000123450"),
       named(u"Coverage", {value(u"CovCode", u"BI "), value(u"CovLimit", u"00500")}),
       named(u"Coverage", {value(u"CovCode", u"P")})});
  host::Node drv = named(u"Driver", {header(u"5DRV", u"052", u" "),
                                     value(u"DriverName", u"JANE DOE" + std::u16string(12, u' ')),
                                     value(u"Birth", u"19800101"),
                                     value(u"Spare", u"  "), value(u"Extra\u2026", u"NEWFIELD1234")});
  root.children.push_back(e2e::tran({trg, e2e::expectedSegment("2TCG", s[2]), pin, drv,
                                     e2e::expectedSegment("5DRV", s[5])}));
  root.children.push_back(
      e2e::tran({e2e::expectedSegment("2TRG", s[6]), e2e::expectedSegment("5DRV", s[7])}));
  root.children.push_back(named(u"MessageTrailer",
                                {header(u"3MTG", u"026", u" "), value(u"SegCount", u"00008"),
                                 value(u"Spare", u"     "), value(u"Extra\u2026", u"ABCDEF")}));
  return root;
}

std::string written(std::unique_ptr<host::Message> m) {
  std::vector<uint8_t> out = m->write();
  return std::string(out.begin(), out.end());
}

TEST(Tolerant, StrictModeRejectsTheFirstSegmentOfAnotherLength) {
  Mode off(nullptr);
  auto m = parse(joined(carrierSegments(), "\r\n"));
  try {
    m->materialize();
    FAIL() << "no exception";
  } catch (const host::ParseException& e) {
    EXPECT_EQ(e.messageNumber(), 0xcfff0018u);
    EXPECT_EQ(e.inserts(), (std::vector<std::string>{"100", "120", "2TRG", "122"}));
  }
  Mode zero("0");
  EXPECT_THROW(parse(joined(carrierSegments(), ""))->materialize(), host::ParseException);
}

TEST(Tolerant, TheModeGivesExactlyTheFieldsInsideEachSegment) {
  Mode on("1");
  host::Node got = parse(joined(carrierSegments(), "\r\n"))->materialize();
  EXPECT_EQ(e2e::difference(got, carrierTree()), "");
}

TEST(Tolerant, TheRoundTripIsByteForByte) {
  Mode on("1");
  const std::string bytes = joined(carrierSegments(), "");
  EXPECT_EQ(written(parse(bytes)), bytes);
  // Between segments the CR LF go, as for every message.
  EXPECT_EQ(written(parse(joined(carrierSegments(), "\r\n"))), bytes);
  // In code page 500 the extra characters come back in that code page too.
  const std::string ebcdic = e2e::toCodePage(bytes, 500);
  EXPECT_EQ(written(parse(ebcdic, 500)), ebcdic);
}

TEST(Tolerant, ATreeRebuiltByAConsumerWritesTheSameBytes) {
  Mode on("1");
  const std::string bytes = joined(carrierSegments(), "");
  host::Node tree = parse(bytes)->materialize();
  auto m = e2e::Environment::get().host().create(u"ACORD", e2e::properties());
  m->buildTree(tree);
  EXPECT_EQ(written(std::move(m)), bytes);
}

TEST(Tolerant, WrittenWithTheModeOffTheSegmentsTakeTheMetadatasLengths) {
  std::unique_ptr<host::Message> m;
  {
    Mode on("1");
    m = parse(joined(carrierSegments(), ""));
    m->materialize();
  }
  Mode off(nullptr);
  const std::string out = written(std::move(m));
  // 120 + 120 + 140 + 60 + 40 + 40 + 120 + 40 + 20: every segment as long as its metadata.
  EXPECT_EQ(out.size(), 700u);
}

}  // namespace
