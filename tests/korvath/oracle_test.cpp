// Layout agreement with a real COBOL compiler. For every copybook in data/copybooks, the real
// korvath binary writes a .mtd file and tests/tools/cobol_layout.py (GnuCOBOL underneath)
// measures every data item; offset, length and occurrence count are compared item by item.
//
// Intended differences, each with its reason:
// - REDEFINES: KORVATH leaves a redefining description and its members out of the layout, so
//   those items are taken out of the compiler's list before the two are aligned. Where a
//   redefinition is longer than what it redefines, both make room for the longer one.
// - OCCURS ... DEPENDING ON: the compiler measures a variable table at its maximum, KORVATH
//   lays it out at its minimum; items after one, and the groups holding one, differ by exactly
//   (maximum - minimum) x element length (times the tables around it). The table's own count
//   is compared with KORVATH's maximum.
// - Records after the first 01: the compiler starts each at offset 0, KORVATH lays them out
//   one after another; offsets are compared relative to their own 01 record.
// - COMP-6 is no mainframe usage; KORVATH lays it out as character data: its own length
//   differs, and everything after it and around it by exactly that.
// Everything else, SYNC alignment included, must agree exactly. Of the reference copybooks, those the compiler refuses
// are not here, nor are a free-format one (KORVATH reads fixed format only) and one whose
// text runs past column 72 (KORVATH drops columns 73 on, as the fixed format does).

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "mtd/mtd_format.h"
#include "tools/korvath/copybook_reader.h"

namespace korvath {
namespace {

namespace fs = std::filesystem;

const fs::path kCopybooks = fs::path(KORVATH_TEST_DATA) / "copybooks";

struct OracleCase {
  std::string file;                        // relative to kCopybooks
  std::vector<std::string> korvathInputs;  // names in the same folder; empty: the file itself
  std::vector<std::string> members;        // COPY members, put beside the copybook
  std::vector<std::string> oracleArgs;
  // Text neither reads as descriptions: the compiler refuses it, KORVATH ends with exit 103
  // and writes no data file.
  bool refusedByBoth = false;
};

// CTest lists each case under its printed parameter: the file name, not 80 bytes of hex.
void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.file; }

std::vector<OracleCase> allCases() {
  std::vector<OracleCase> cases;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(kCopybooks, ec)) {
    if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
    // COPY members are laid out inside the copybooks that copy them.
    if (entry.path().parent_path().filename() == "members") continue;
    OracleCase c;
    c.file = fs::relative(entry.path(), kCopybooks).string();
    if (c.file == "cb2xml/xcopy.cbl") {
      // Its two COPY members lie beside it, where both look them up.
      c.members = {"xcpy1.cbl", "xcpy2.cbl"};
      c.oracleArgs = {"-I", (kCopybooks / "cb2xml").string()};
    }
    if (c.file == "korvath/copy_replacing.cpy") {
      // Members beside it for KORVATH, in members/ for the compiler.
      c.members = {"members/ADDRMEM.cpy", "members/ZIPMEM.cpy"};
      c.oracleArgs = {"-I", (kCopybooks / "korvath" / "members").string()};
    }
    if (c.file == "carddemo/CUSTREC.cpy") {
      // Tabs in its sequence area, written for a tab of one column: with tab stops every 8
      // columns, as compilers and KORVATH expand them, its PICTURE strings run past column 72.
      c.refusedByBoth = true;
    }
    cases.push_back(c);
  }
  std::sort(cases.begin(), cases.end(),
            [](const OracleCase& a, const OracleCase& b) { return a.file < b.file; });
  return cases;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Runs a shell command; its exit status and standard output.
std::pair<int, std::string> run(const std::string& command) {
  std::string out;
  std::FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return {-1, out};
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

bool haveOracle() {
  const std::string python = KORVATH_PYTHON;
  return !python.empty() && run("command -v cobc >/dev/null 2>&1").first == 0 &&
         run(quote(python) + " -c 'pass' >/dev/null 2>&1").first == 0;
}

struct OracleItem {
  int level = 0;
  std::string name;
  int64_t ofs = 0;
  int64_t len = 0;
  int64_t occurs = 0;
  std::string record;
  std::string path;
  std::string redefines;
  std::string where;  // file:line
};

std::vector<std::string> splitTabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

std::vector<OracleItem> parseOracle(const std::string& out) {
  std::vector<OracleItem> items;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    const auto f = splitTabs(line);
    if (f.size() < 9) continue;
    OracleItem it;
    it.level = std::stoi(f[0]);
    it.name = f[1];
    it.ofs = std::stoll(f[2]);
    it.len = std::stoll(f[3]);
    it.occurs = std::stoll(f[4]);
    it.record = f[5];
    it.path = f[6];
    it.redefines = f[7];
    it.where = f[8];
    items.push_back(it);
  }
  return items;
}

bool isAncestor(const OracleItem& a, const OracleItem& b) {
  return a.record == b.record && b.path.size() > a.path.size() &&
         b.path.compare(0, a.path.size() + 1, a.path + ".") == 0;
}

// The data descriptions of a copybook as KORVATH reads them, by the line each starts on.
std::map<long, std::vector<std::string>> descriptionsByLine(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  CopybookReader reader(std::string(std::istreambuf_iterator<char>(in), {}));
  std::map<long, std::vector<std::string>> out;
  Statement s;
  while (reader.next(s)) {
    const auto split = splitStatement(s.text);
    if (split && split->level >= 1 && split->level <= 49) out[s.line].push_back(s.text);
  }
  return out;
}

// Where KORVATH differs from the compiler on purpose, one entry grows or shrinks by delta
// bytes (per occurrence of its enclosing tables): a variable table, laid out at its minimum
// but measured by the compiler at its maximum; a COMP-6 item, laid out as character data.
enum Cause { kDepending, kUsage, kCauseCount };
const char* const kCauseNames[] = {"OCCURS DEPENDING ON", "COMP-6"};

struct Growth {
  std::size_t at;  // entry index
  int64_t delta;
  Cause cause;
};

struct Totals {
  int files = 0;
  int items = 0;
  int agree = 0;
  int redefinesSkipped = 0;
  int intended[kCauseCount] = {};
};
Totals& totals() {
  static Totals t;
  return t;
}

class SummaryPrinter : public ::testing::Environment {
 public:
  void TearDown() override {
    const Totals& t = totals();
    if (t.files == 0) return;
    std::cout << "Layout comparison with the COBOL compiler: " << t.files << " files, " << t.items
              << " items compared, " << t.agree << " agree exactly";
    for (int c = 0; c < kCauseCount; ++c) {
      std::cout << ", " << t.intended[c] << " differ by " << kCauseNames[c];
    }
    std::cout << "; " << t.redefinesSkipped << " REDEFINES items not laid out\n";
  }
};
const auto* const kSummary = ::testing::AddGlobalTestEnvironment(new SummaryPrinter);

class OracleTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(OracleTest, LayoutAgreesWithTheCompiler) {
  if (!haveOracle()) GTEST_SKIP() << "cobc (GnuCOBOL) or python3 not found: comparison skipped";
  const OracleCase& c = GetParam();
  const fs::path source = kCopybooks / c.file;
  const fs::path folder = source.parent_path();

  std::string command = quote(KORVATH_PYTHON) + " " + quote(KORVATH_ORACLE) +
                        " --format fixed --extended";
  for (const std::string& a : c.oracleArgs) command += " " + quote(a);
  const auto [oracleStatus, oracleOut] = run(command + " " + quote(source.string()) + " 2>/dev/null");
  if (c.refusedByBoth) {
    EXPECT_EQ(oracleStatus, 2) << "the compiler now accepts " << c.file;
  } else {
    ASSERT_EQ(oracleStatus, 0) << "the oracle does not handle " << c.file;
  }
  const std::vector<OracleItem> all = parseOracle(oracleOut);

  // KORVATH in a working directory of its own.
  char dirTemplate[] = "/tmp/korvath_oracle_XXXXXX";
  ASSERT_NE(mkdtemp(dirTemplate), nullptr);
  const fs::path work = dirTemplate;
  std::vector<std::string> inputs = c.korvathInputs;
  if (inputs.empty()) inputs = {source.filename().string()};
  std::string list;
  for (const std::string& in : inputs) {
    fs::copy_file(folder / in, work / in);
    list += (list.empty() ? "" : "+") + in;
  }
  for (const std::string& member : c.members) {
    fs::copy_file(folder / member, work / fs::path(member).filename());
  }
  const auto [korvathStatus, korvathOut] =
      run("cd " + quote(work.string()) + " && " + quote(KORVATH_BIN) + " " + quote(list) +
          " out.mtd");
  if (c.refusedByBoth) {
    EXPECT_EQ(korvathStatus, 103) << korvathOut;
    EXPECT_FALSE(fs::exists(work / "out.mtd"));
    fs::remove_all(work);
    return;
  }
  EXPECT_EQ(korvathStatus, 0) << korvathOut;
  mtd::MtdReader reader;
  ASSERT_TRUE(reader.readFile((work / "out.mtd").string())) << reader.problem().what;
  fs::remove_all(work);

  // Take the redefining items and their members out.
  std::vector<OracleItem> kept;
  std::vector<const OracleItem*> skippedRoots;
  for (std::size_t i = 0; i < all.size(); ++i) {
    const OracleItem& it = all[i];
    bool inside = false;
    for (const OracleItem* r : skippedRoots) inside = inside || isAncestor(*r, it);
    if (!it.redefines.empty() || inside) {
      ++totals().redefinesSkipped;
      if (!it.redefines.empty() && !inside) skippedRoots.push_back(&it);
      continue;
    }
    kept.push_back(it);
  }
  // A fragment without an 01 record: KORVATH makes one record FILLER of all its items, as
  // long as the space its items take.
  if (!kept.empty() && kept[0].level != 1 && reader.entryCount() > 0 &&
      reader.entry(0).lev == 1) {
    OracleItem record;
    record.level = 1;
    record.name = "FILLER";
    record.record = kept[0].record;
    record.where = kept[0].where;
    for (const OracleItem& it : kept) {
      if (it.record == record.record && it.path.find('.') == std::string::npos) {
        record.len = std::max(record.len, it.ofs + it.len * std::max<int64_t>(it.occurs, 1));
      }
    }
    kept.insert(kept.begin(), record);
  }
  ASSERT_EQ(static_cast<std::size_t>(reader.entryCount()), kept.size())
      << "KORVATH and the compiler do not see the same items in " << c.file;

  const std::size_t n = kept.size();
  std::vector<mtd::MtdEntry> entries;
  for (std::size_t i = 0; i < n; ++i) entries.push_back(reader.entry(static_cast<int32_t>(i)));
  // a is an ancestor of i in KORVATH's tree: i lies in a's range of members.
  auto ancestor = [&](std::size_t a, std::size_t i) {
    return entries[a].childFirst != 0 && a < i && i <= static_cast<std::size_t>(entries[a].childLast);
  };
  auto occurrences = [&](std::size_t a) -> int64_t {
    return entries[a].max > 0 ? entries[a].max : entries[a].occ;
  };

  // Every intended difference, exactly.
  std::vector<Growth> growths;
  std::map<std::string, std::map<long, std::vector<std::string>>> statements;  // by file
  std::map<std::string, int> seenAt;  // items met so far at each file:line
  for (std::size_t i = 0; i < n; ++i) {
    const mtd::MtdEntry& e = entries[i];
    if (e.max > 0) growths.push_back({i, (e.max - e.occ) * e.leng, kDepending});
    const OracleItem& o = kept[i];
    const std::size_t colon = o.where.rfind(':');
    const std::string file = o.where.substr(0, colon);
    if (!statements.count(file)) statements[file] = descriptionsByLine(folder / file);
    const auto& onLine = statements[file][std::atol(o.where.c_str() + colon + 1)];
    const int k = seenAt[o.where]++;
    if (k < static_cast<int>(onLine.size()) && findKeyword(onLine[static_cast<std::size_t>(k)], "COMP-6")) {
      growths.push_back({i, o.len - e.leng, kUsage});
    }
  }

  int agree = 0;
  int intended[kCauseCount] = {};
  int64_t base = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const OracleItem& o = kept[i];
    const mtd::MtdEntry& e = entries[i];
    if (e.lev == 1) base = e.ofs;
    // A growth at g moves every later item of the record that is not inside g, and lengthens
    // every group that holds g; by as many times as the tables around g that are not around
    // the item repeat it.
    int64_t ofsDelta = 0;
    int64_t lenDelta = 0;
    bool ownLengthExcused = false;
    int cause = -1;
    for (const Growth& g : growths) {
      if (kept[g.at].record != o.record || g.at == i) {
        if (g.at == i && g.cause == kUsage) ownLengthExcused = true;
        continue;
      }
      if (ancestor(g.at, i) || (g.at > i && !ancestor(i, g.at))) continue;
      int64_t factor = 1;
      for (std::size_t a = 0; a < g.at; ++a) {
        if (ancestor(a, g.at) && a != i && !ancestor(a, i)) factor *= occurrences(a);
      }
      (ancestor(i, g.at) ? lenDelta : ofsDelta) += g.delta * factor;
      if (g.delta != 0 && cause < 0) cause = g.cause;
    }
    const int64_t occurs = e.max > 0 ? e.max : e.occ;
    const int64_t oracleOccurs = o.occurs == 0 ? 1 : o.occurs;
    const bool lengthAgrees = ownLengthExcused || e.leng + lenDelta == o.len;
    if (e.ofs - base + ofsDelta == o.ofs && lengthAgrees && occurs == oracleOccurs) {
      if (ofsDelta == 0 && lenDelta == 0 && !ownLengthExcused) {
        ++agree;
      } else {
        ++intended[ownLengthExcused ? kUsage : cause];
      }
      continue;
    }
    ADD_FAILURE() << c.file << " item " << i << " " << o.name << " (" << o.where
                  << "): compiler offset " << o.ofs << " length " << o.len << " occurs "
                  << o.occurs << ", KORVATH offset " << e.ofs - base << " length " << e.leng
                  << " occ " << e.occ << " max " << e.max << ", intended difference: offset "
                  << ofsDelta << " length " << lenDelta;
  }
  Totals& t = totals();
  ++t.files;
  t.items += static_cast<int>(kept.size());
  t.agree += agree;
  std::cout << c.file << ": " << kept.size() << " items, " << agree << " agree";
  for (int k = 0; k < kCauseCount; ++k) {
    t.intended[k] += intended[k];
    if (intended[k] > 0) std::cout << ", " << intended[k] << " differ by " << kCauseNames[k];
  }
  std::cout << "\n";
}

std::string caseName(const ::testing::TestParamInfo<OracleCase>& info) {
  std::string name;
  for (char ch : info.param.file) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Copybooks, OracleTest, ::testing::ValuesIn(allCases()), caseName);

}  // namespace
}  // namespace korvath
