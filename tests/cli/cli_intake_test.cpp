// acordhost's intake end to end, with the real Veskor.lil and metadata the real talmek makes of
// samples/standard: ZIP and gzip files read as the files they hold, what precedes a file's
// first segment passed over, --include and --exclude over an inbox folder, the rejected
// segment named with its offset in the file, line ends after segments (write --segment-end,
// roundtrip's report), the summary line, and write over a stream of many trees.

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/cli/cli_run.h"
#include "tests/cli/cli_summary.h"
#include "tests/plugin/codepage_text.h"
#include "tests/plugin/veskor_test_mtd.h"

namespace {

namespace fs = std::filesystem;

using cli_test::quote;
using cli_test::Result;
using cli_test::withoutRate;

// A segment: code, the three-digit length, format blank, the version character, blanks to the
// 30 header columns, then the body.
std::string segment(const std::string& code, size_t length, char version,
                    const std::string& body) {
  std::string header = code + (length < 100 ? "0" : "") + std::to_string(length) + " " +
                       std::string(1, version);
  header.resize(30, ' ');
  std::string out = header + body;
  EXPECT_EQ(out.size(), length) << code;
  return out;
}

std::string pad(const std::string& text, size_t n) {
  std::string out = text;
  out.resize(n, ' ');
  return out;
}

// The four segments of one message over the demo standard's layouts; the 1MHG's receiver
// (columns 40-49) is blank.
const std::vector<std::string> kSegments = {
    segment("1MHG", 120, '1',
            pad("AGENCY", 10) + pad("", 10) + pad("020416", 8) + pad("1200", 4) +
                pad("000001", 6) + "N" + pad("Harbor Lane", 30) + pad("", 10) + "10" + "001" +
                pad("", 6)),
    segment("2TRG", 120, '1',
            "NBS" + pad("", 5) + "20020416" + "0001" + pad("", 15) + pad("ABC", 6) + pad("", 38) +
                "10" + pad("", 3) + pad("", 6)),
    segment("5BPI", 120, ' ',
            pad("PA1", 15) + pad("", 5) + pad("020416", 8) + pad("030416", 8) + "012" + " " + "N" +
                "0000011500+" + "+0000000000" + "0000000" + pad("", 20)),
    segment("3MTG", 60, '1', "00004" "001" "+000000011500" + pad("", 9)),
};

std::string joined(const std::string& end) {
  std::string out;
  for (const std::string& s : kSegments) out += s + end;
  return out;
}

const std::string kMessage = joined("");

// The same message with the 1MHG's ten blank receiver columns as one compressed run (0xFA,
// count 0A, a blank): 6 bytes shorter before expansion, so the 2TRG begins at byte 114 of
// the file and at character 120 of the working copy.
std::string compressedMessage(const std::string& thirdSegment) {
  std::string header = kSegments[0];
  EXPECT_EQ(header.substr(40, 10), std::string(10, ' '));
  header = header.substr(0, 40) + "\xFA" "0A " + header.substr(50);
  return header + kSegments[1] + thirdSegment + kSegments[3];
}

struct Member {
  std::string path;
  std::string data;
};

// A ZIP archive, or a gzip file of one member, made with the library's writer.
std::string makeArchive(const std::vector<Member>& members, bool zip) {
  struct archive* a = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(a);
  } else {
    archive_write_add_filter_gzip(a);
    archive_write_set_format_raw(a);
  }
  std::vector<char> buffer(1 << 20);
  size_t used = 0;
  archive_write_open_memory(a, buffer.data(), buffer.size(), &used);
  for (const Member& m : members) {
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, m.path.c_str());
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(m.data.size()));
    archive_write_header(a, entry);
    archive_write_data(a, m.data.data(), m.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return std::string(buffer.data(), used);
}

// Every occurrence of `from` in text replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

class IntakeRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/acordhost_intake_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = new fs::path(pattern);
    ASSERT_TRUE(cli_test::makeSampleMetadata(*dir_, ACORD_SAMPLES_DIR, ACORD_BIN_DIR, false));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
  }

  static void write(const std::string& name, const std::string& content) {
    fs::create_directories((*dir_ / name).parent_path());
    std::ofstream(*dir_ / name, std::ios::binary) << content;
  }

  // acordhost COMMAND in the test directory (file names as given), with the real plug-in and
  // the talmek metadata; standard input from `input`.
  static Result host(const std::string& command, const std::string& words,
                     const std::string& input = "/dev/null") {
    return cli_test::runShell("cd " + quote(dir_->string()) + " && " + quote(ACORDHOST_BINARY) +
                                  " " + command + " --plugin " + quote(VESKOR_LIL) +
                                  " --metadata meta " + words,
                              *dir_, input);
  }

  static fs::path* dir_;
};

fs::path* IntakeRun::dir_ = nullptr;

// Each message of the fields and nested views says where it came from: the file named, the
// archive member, its index and its byte offset in the file or member.
TEST_F(IntakeRun, ViewsNameEachMessagesSource) {
  const std::string two = kMessage + "\r\n" + kMessage;  // the second at kMessage.size() + 2
  write("src/two.zip", makeArchive({{"in/x.al3", kMessage}, {"y.al3", two}}, true));
  write("src/plain.al3", two);
  write("src/one.al3.gz", makeArchive({{"ignored", kMessage}}, false));
  const std::string second = std::to_string(kMessage.size() + 2);
  auto source = [](const std::string& file, const std::string& member, const std::string& message,
                   const std::string& offset) {
    return "{\"source\":{\"file\":\"" + file + "\",\"member\":" + member +
           ",\"message\":" + message + ",\"offset\":" + offset + "},";
  };
  const std::vector<std::string> expected = {
      source("src/one.al3.gz", "\"one.al3\"", "0", "0"),
      source("src/plain.al3", "null", "0", "0"),
      source("src/plain.al3", "null", "1", second),
      source("src/two.zip", "\"in/x.al3\"", "0", "0"),
      source("src/two.zip", "\"y.al3\"", "0", "0"),
      source("src/two.zip", "\"y.al3\"", "1", second),
  };
  for (const char* view : {"fields", "nested"}) {
    SCOPED_TRACE(view);
    const Result r = host("parse", std::string("--quiet --compact --view ") + view + " src");
    ASSERT_EQ(r.code, 0) << r.err;
    std::istringstream lines(r.out);
    std::string line;
    for (const std::string& start : expected) {
      ASSERT_TRUE(std::getline(lines, line));
      EXPECT_EQ(line.substr(0, start.size()), start);
    }
    EXPECT_FALSE(std::getline(lines, line)) << line;
  }
  // XML and CSV carry the same.
  const Result xml = host("parse", "--quiet --view fields --format xml src/two.zip");
  EXPECT_NE(xml.out.find("<message file=\"src/two.zip\" member=\"y.al3\" index=\"1\" offset=\"" +
                         second + "\">"),
            std::string::npos)
      << xml.out;
  const Result csv = host("parse", "--quiet --view fields --format csv src/two.zip");
  EXPECT_NE(csv.out.find("\r\nsrc/two.zip,y.al3,1," + second + ",1,5BPI,2,"), std::string::npos)
      << csv.out;
}

TEST_F(IntakeRun, ArchivesGiveTheTreesOfTheFilesTheyHold) {
  // Three files differing in their sender, once as files and once zipped under a name that
  // says nothing of the content.
  std::vector<Member> members;
  for (const char* name : {"a.al3", "b.al3", "c.al3"}) {
    std::string message = kMessage;
    message[30] = name[0];
    members.push_back({name, message});
    write(std::string("files/") + name, message);
  }
  write("three.dat", makeArchive(members, true));
  write("one.gz", makeArchive({{"one", kMessage}}, false));
  write("one.al3", kMessage);

  const Result files = host("parse", "files");
  const Result zipped = host("parse", "three.dat");
  ASSERT_EQ(files.code, 0) << files.err;
  ASSERT_EQ(zipped.code, 0) << zipped.err;
  // A list of three trees either way (an archive of several files prints a list).
  EXPECT_EQ(zipped.out, files.out);
  EXPECT_EQ(files.out.rfind("[\n", 0), 0u);

  // The CSV names each member ARCHIVE:MEMBER.
  const Result filesCsv = host("parse", "--format csv files");
  const Result zippedCsv = host("parse", "--format csv three.dat");
  ASSERT_EQ(zippedCsv.code, 0) << zippedCsv.err;
  EXPECT_EQ(zippedCsv.out, replaced(filesCsv.out, "files/", "three.dat:"));
  EXPECT_NE(zippedCsv.out.find("\r\nthree.dat:c.al3,0,3,3MTG,"), std::string::npos);

  // A gzip of one file is that file: one tree alone, its member named after the archive.
  const Result gzipped = host("parse", "one.gz");
  const Result plain = host("parse", "one.al3");
  ASSERT_EQ(gzipped.code, 0) << gzipped.err;
  EXPECT_EQ(gzipped.out, plain.out);
  EXPECT_EQ(gzipped.err, "");
  const Result gzippedCsv = host("parse", "--format csv one.gz");
  EXPECT_EQ(gzippedCsv.out,
            replaced(host("parse", "--format csv one.al3").out, "one.al3", "one.gz:one"));

  // roundtrip and bench read archives too.
  const Result roundtrip = host("roundtrip", "--quiet three.dat");
  EXPECT_EQ(roundtrip.code, 0) << roundtrip.err;
  EXPECT_EQ(roundtrip.out, "three.dat:a.al3: message 0: identical, 4 segments\n"
                           "three.dat:b.al3: message 0: identical, 4 segments\n"
                           "three.dat:c.al3: message 0: identical, 4 segments\n");
  const Result bench = host("bench", "--threads 1 --seconds 0.05 three.dat");
  EXPECT_EQ(bench.code, 0) << bench.err;
  EXPECT_NE(bench.out.find(", errors 0\n"), std::string::npos) << bench.out;

  // A damaged archive is a file that cannot be read.
  std::string damaged = makeArchive(members, true);
  damaged.resize(damaged.size() / 2);
  write("damaged.zip", damaged);
  const Result broken = host("parse", "damaged.zip");
  EXPECT_EQ(broken.code, 3);
  EXPECT_EQ(broken.err.rfind("acordhost: cannot read damaged.zip: archive: ", 0), 0u)
      << broken.err;
}

TEST_F(IntakeRun, GzipIsReadAsGzipAndItsChecksumsAndEndAreChecked) {
  // 512 zero bytes before a message are no empty tar: the member is rejected as the same bytes
  // unpacked are, and nothing is counted as read well.
  const std::string zeroed = std::string(512, '\0') + kMessage;
  write("zeroed.al3", zeroed);
  write("zeroed.gz", makeArchive({{"zeroed", zeroed}}, false));
  const Result plain = host("parse", "zeroed.al3");
  const Result gzipped = host("parse", "zeroed.gz");
  EXPECT_NE(plain.code, 0);
  EXPECT_EQ(gzipped.code, plain.code) << gzipped.err;
  EXPECT_EQ(gzipped.err, replaced(plain.err, "zeroed.al3", "zeroed.gz:zeroed"));

  // gzip's trailer is its CRC-32 and then the length, in the last eight bytes.
  const std::string good = makeArchive({{"m", kMessage}}, false);
  std::string badCrc = good;
  badCrc[badCrc.size() - 8] ^= 0x20;
  std::string badLength = good;
  badLength[badLength.size() - 1] ^= 0x01;
  struct Case {
    std::string file;
    std::string bytes;
    std::string reason;
  };
  const Case cases[] = {
      {"crc.gz", badCrc, "damaged gzip data: incorrect data check"},
      {"length.gz", badLength, "damaged gzip data: incorrect length check"},
      {"tail.gz", good + "garbage",
       "trailing data after the gzip stream: 7 bytes at offset " + std::to_string(good.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write(c.file, c.bytes);
    const Result run = host("parse", c.file);
    EXPECT_EQ(run.code, 3);
    EXPECT_EQ(run.err, "acordhost: cannot read " + c.file + ": archive: " + c.reason + "\n");
  }
}

TEST_F(IntakeRun, NamesFromArchivesAreEscapedWhereTheyArePrinted) {
  // A member whose name holds a line end and a terminal colour sequence, and whose message is
  // rejected: its one error line shows the name escaped.
  const std::string name = "x\nacordhost: forged line\x1B[31m.al3";
  const std::string shown = "x\\x0Aacordhost: forged line\\x1B[31m.al3";
  write("named.zip", makeArchive({{name, "1MHG"}}, true));
  const Result parse = host("parse", "named.zip");
  EXPECT_EQ(parse.code, 2);
  EXPECT_EQ(parse.err.rfind("acordhost: named.zip:" + shown + ": message 0", 0), 0u)
      << parse.err;
  EXPECT_EQ(parse.err.find('\x1B'), std::string::npos);
  EXPECT_EQ(std::count(parse.err.begin(), parse.err.end(), '\n'), 1) << parse.err;
  const Result roundtrip = host("roundtrip", "named.zip");
  EXPECT_EQ(roundtrip.err.rfind("acordhost: named.zip:" + shown + ": message 0", 0), 0u)
      << roundtrip.err;
  EXPECT_EQ(roundtrip.err.find('\x1B'), std::string::npos);
  // A file named so on the command line: its name is escaped too.
  const Result missing = host("parse", quote("no\x1B[2Jsuch"));
  EXPECT_EQ(missing.err, "acordhost: no\\x1B[2Jsuch: no such file or directory\n");
}

TEST_F(IntakeRun, WhatPrecedesTheFirstSegmentIsPassedOver) {
  write("noise-plain.al3", kMessage);
  const Result plain = host("parse", "noise-plain.al3");
  ASSERT_EQ(plain.code, 0) << plain.err;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"crlf", "\r\n"},
      {"blank-lines", "\r\n\r\n  \n"},
      {"bom", "\xEF\xBB\xBF"},
      {"bom-crlf", "\xEF\xBB\xBF\r\n"},
  };
  for (const auto& [name, noise] : cases) {
    SCOPED_TRACE(name);
    write("noise-" + name + ".al3", noise + kMessage);
    const Result parsed = host("parse", "noise-" + name + ".al3");
    EXPECT_EQ(parsed.code, 0) << parsed.err;
    EXPECT_EQ(parsed.out, plain.out);
    const Result roundtrip = host("roundtrip", "noise-" + name + ".al3");
    EXPECT_EQ(roundtrip.out, "noise-" + name + ".al3: message 0: identical, 4 segments\n");
  }
}

TEST_F(IntakeRun, IncludeAndExcludeChooseTheFilesOfAnInbox) {
  write("inbox/README", "Files of the week, as the carrier sent them.\n");
  write("inbox/a.al3", kMessage);
  write("inbox/old/b.AL3", kMessage);
  // Without patterns the README is parsed, and rejected.
  const Result all = host("parse", "--format csv inbox");
  EXPECT_EQ(all.code, 2);
  EXPECT_NE(all.err.find("acordhost: inbox/README: message 0 at byte offset 0: exception "),
            std::string::npos)
      << all.err;

  struct Case {
    std::string words;
    std::vector<std::string> files;
  };
  const std::vector<Case> cases = {
      {"--include '*.al3'", {"inbox/a.al3"}},
      {"--include '*.al3' --include '*.AL3'", {"inbox/a.al3", "inbox/old/b.AL3"}},
      {"--exclude README", {"inbox/a.al3", "inbox/old/b.AL3"}},
      {"--include 'old/*'", {"inbox/old/b.AL3"}},
      {"--exclude README --exclude 'old/*'", {"inbox/a.al3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const Result chosen = host("parse", "--format csv --summary " + c.words + " inbox");
    EXPECT_EQ(chosen.code, 0) << chosen.err;
    for (const std::string& file : c.files) {
      EXPECT_NE(chosen.out.find("\r\n" + file + ",0,0,1MHG,"), std::string::npos) << chosen.out;
    }
    EXPECT_EQ(chosen.out.find("README"), std::string::npos);
    EXPECT_EQ(withoutRate(chosen.err), "acordhost: summary: files " +
                                           std::to_string(c.files.size()) + ", messages " +
                                           std::to_string(c.files.size()) +
                                           ", rejected 0, tolerated 0, R MB/s\n");
  }
  // A file named itself is taken whatever the patterns say.
  const Result named = host("parse", "--include '*.al3' inbox/README");
  EXPECT_EQ(named.code, 2);
}

TEST_F(IntakeRun, MembersAreChosenByPatternsAndNestedArchivesOpened) {
  // inbox.zip: a README, a message, and a ZIP inside a ZIP holding another message and notes.
  const std::string inner = makeArchive({{"deep/b.al3", kMessage}, {"notes.txt", "n"}}, true);
  const std::string middle = makeArchive({{"inner.zip", inner}}, true);
  write("nest/inbox.zip",
        makeArchive({{"README.txt", "Read me first.\n"}, {"a.al3", kMessage}, {"more.zip", middle}},
                    true));
  // Without patterns the README and the notes are parsed, and rejected.
  const Result all = host("parse", "--format csv nest/inbox.zip");
  EXPECT_EQ(all.code, 2);
  EXPECT_NE(all.err.find("acordhost: nest/inbox.zip:README.txt: message 0 at byte offset 0: "),
            std::string::npos)
      << all.err;
  EXPECT_NE(all.err.find("acordhost: nest/inbox.zip:more.zip:inner.zip:notes.txt: message 0 "),
            std::string::npos)
      << all.err;

  struct Case {
    std::string words;
    std::vector<std::string> members;
  };
  const std::vector<Case> cases = {
      {"--exclude README.txt --exclude notes.txt", {"a.al3", "more.zip:inner.zip:deep/b.al3"}},
      {"--include '*.al3'", {"a.al3", "more.zip:inner.zip:deep/b.al3"}},
      {"--include 'deep/*'", {"more.zip:inner.zip:deep/b.al3"}},
      {"--include '*.al3' --exclude a.al3", {"more.zip:inner.zip:deep/b.al3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    for (const char* command : {"parse --format csv", "roundtrip"}) {
      const Result chosen = host(command, "--summary " + c.words + " nest/inbox.zip");
      EXPECT_EQ(chosen.code, 0) << chosen.err;
      if (std::string(command) == "roundtrip") continue;
      for (const std::string& member : c.members) {
        EXPECT_NE(chosen.out.find("\r\nnest/inbox.zip:" + member + ",0,0,1MHG,"),
                  std::string::npos)
            << chosen.out;
      }
      EXPECT_EQ(chosen.out.find("README"), std::string::npos);
      EXPECT_EQ(chosen.out.find("notes"), std::string::npos);
      EXPECT_EQ(withoutRate(chosen.err), "acordhost: summary: files " +
                                             std::to_string(c.members.size()) + ", messages " +
                                             std::to_string(c.members.size()) +
                                             ", rejected 0, tolerated 0, R MB/s\n");
    }
  }

  // A fourth level is refused, naming the archive too deep; the file cannot be read.
  write("nest/deep.zip", makeArchive({{"inbox.zip", makeArchive({{"x.zip", middle}}, true)}}, true));
  const Result deep = host("parse", "nest/deep.zip");
  EXPECT_EQ(deep.code, 3);
  EXPECT_EQ(deep.err, "acordhost: cannot read nest/deep.zip: archive: "
                      "nest/deep.zip:inbox.zip:x.zip:inner.zip: an archive nested more than 3 "
                      "levels deep\n");
}

TEST_F(IntakeRun, TheRejectedSegmentIsNamedByItsOffsetInTheFile) {
  // The 5BPI claims 130 characters where its metadata has 120. Before it: a byte order mark
  // and CR LF (5 bytes), a good message (120 + 120 + 120 + 60 = 420 bytes), then the
  // compressed message at byte 425, whose 5BPI is at character 240 of its working copy and at
  // byte 114 + 120 = 234 of the message: byte 425 + 234 = 659 of the file.
  std::string longer = kSegments[2];
  longer = longer.substr(0, 4) + "130" + longer.substr(7) + std::string(10, ' ');
  write("run.al3", "\xEF\xBB\xBF\r\n" + kMessage + compressedMessage(longer));
  for (const char* command : {"parse", "roundtrip"}) {
    SCOPED_TRACE(command);
    const Result result = host(command, "run.al3");
    EXPECT_EQ(result.code, 2);
    const std::string prefix =
        "acordhost: run.al3: message 1 at byte offset 425: exception 0xcfff0018 in parseMessage (";
    EXPECT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    const std::string suffix =
        "[inserts: \"130\" \"120\" \"5BPI\" \"240\"]; rejected segment 2 (5BPI) at byte offset 659\n"
        "acordhost: hint: a segment of another length than its metadata's: try --tolerant-lengths\n";
    ASSERT_GE(result.err.size(), suffix.size());
    EXPECT_EQ(result.err.substr(result.err.size() - suffix.size()), suffix) << result.err;
  }
  // An exception that names no segment's code and position (the framing of a whole file
  // holding two messages) gets no segment.
  write("two.al3", kMessage + kMessage);
  const Result whole = host("parse", "--whole two.al3");
  EXPECT_EQ(whole.code, 2);
  EXPECT_EQ(whole.err.find("rejected segment"), std::string::npos) << whole.err;
}

TEST_F(IntakeRun, AMessageThatWouldMakeTooManyElementsIsRefusedNamingTheSegment) {
  // A 10-character segment whose .mtd has 3,400 fields on its last column: with the sample
  // header, transaction and trailer the message has 120 + 120 + 10 + 60 = 310 bytes, so it
  // may make 8 x 310 = 2,480 elements, and the segment alone would make 3,401. The good
  // message after it is parsed as before.
  std::vector<core_test::Var> fields;
  for (int i = 0; i < 3400; ++i) fields.push_back(core_test::field("F" + std::to_string(i), 9, 1));
  const std::vector<uint8_t> mtd =
      core_test::segmentFile("Wide", 10, fields, core_test::standardImage("5WID", 10));
  write("meta/5WID.mtd", std::string(mtd.begin(), mtd.end()));
  write("wide.al3", kSegments[0] + kSegments[1] + "5WID010   " + kSegments[3] + kMessage);
  const Result result = host("parse", "wide.al3");
  EXPECT_EQ(result.code, 2);
  const std::string prefix =
      "acordhost: wide.al3: message 0 at byte offset 0: exception 0xcfff001c in parseMessage "
      "(acordsub:2420): Segment 5WID at offset 240 takes the message to ";
  ASSERT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
  size_t end = 0;
  const long total = std::stol(result.err.substr(prefix.size()), &end);
  EXPECT_GT(total, 3401);
  const std::string n = std::to_string(total);
  EXPECT_EQ(result.err.substr(prefix.size(), result.err.find('\n') + 1 - prefix.size()),
            n + " elements, more than its limit of 2480 for 310 bytes [inserts: \"5WID\" \"240\" \"" +
                n + "\" \"2480\" \"310\"]; rejected segment 2 (5WID) at byte offset 240\n");
  // The next message of the file is parsed: its tree is on standard output.
  EXPECT_NE(result.out.find("\"BasicPolicyInfo\""), std::string::npos) << result.out;
  fs::remove(*dir_ / "meta/5WID.mtd");
}

TEST_F(IntakeRun, UnknownManagementCommandIsNoSuccess) {
  // The plug-in answers a command it does not know with an empty reply.
  const Result unknown = host("mgmt", "STAT");
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.out, "{\n  \"name\": \"ACORD\",\n  \"type\": \"name\"\n}\n");
  EXPECT_EQ(unknown.err,
            "acordhost: mgmt STAT: not a command the plug-in of this system knows (STATS, "
            "DUMPSTAT, GETLEVEL, FLUSH, FLUSHALL, CACHSTAT, TRACEON, TRACEOFF, TRACSTAT); its "
            "reply is empty\n");
  EXPECT_EQ(host("mgmt", "STATS").code, 0);
}

TEST_F(IntakeRun, BenchFiguresThatCannotBeWrittenAreAFailure) {
  write("bench.al3", kMessage);
  const Result full = cli_test::runShell(
      "cd " + quote(dir_->string()) + " && " + quote(ACORDHOST_BINARY) + " bench --plugin " +
          quote(VESKOR_LIL) + " --metadata meta --seconds 0.05 --threads 1 bench.al3",
      *dir_, "/dev/null", "/dev/full");
  EXPECT_EQ(full.code, 3);
  EXPECT_EQ(full.err, "acordhost: cannot write standard output: No space left on device\n");
}

TEST_F(IntakeRun, SegmentEndsAreWrittenAndCompared) {
  write("plain.al3", kMessage);
  const Result tree = host("parse", "plain.al3");
  ASSERT_EQ(tree.code, 0) << tree.err;
  write("tree.json", tree.out);
  const std::vector<std::pair<std::string, std::string>> ends = {
      {"none", ""}, {"lf", "\n"}, {"crlf", "\r\n"}};
  for (const auto& [policy, end] : ends) {
    SCOPED_TRACE(policy);
    const Result written = host("write", "--segment-end " + policy + " tree.json");
    EXPECT_EQ(written.code, 0) << written.err;
    EXPECT_TRUE(written.out == joined(end)) << written.out;
  }
  // The default writes no ends.
  EXPECT_TRUE(host("write", "tree.json").out == kMessage);
  EXPECT_EQ(host("write", "--segment-end cr tree.json").code, 1);

  write("crlf.al3", joined("\r\n"));
  write("lf.al3", joined("\n"));
  // A file whose last line end is missing: the end after the trailer lies between messages.
  write("crlf-cut.al3", joined("\r\n").substr(0, joined("\r\n").size() - 2));
  const Result crlf = host("roundtrip", "crlf.al3 lf.al3 crlf-cut.al3 plain.al3 --quiet");
  EXPECT_EQ(crlf.code, 0) << crlf.err;
  EXPECT_EQ(crlf.out,
            "crlf.al3: message 0: identical, 4 segments (CR LF after each segment, written back)\n"
            "lf.al3: message 0: identical, 4 segments (LF after each segment, written back)\n"
            "crlf-cut.al3: message 0: identical, 4 segments (CR LF after each segment, written "
            "back)\n"
            "plain.al3: message 0: identical, 4 segments\n");
  EXPECT_EQ(crlf.err, "");

  // The line ends of an EBCDIC file are its code page's CR and LF (0x0D 0x25): round trip
  // reads them so, as write --segment-end writes them.
  for (int ccsid : {437, 500, 1047}) {
    for (const char* policy : {"crlf", "lf"}) {
      SCOPED_TRACE(std::to_string(ccsid) + " " + policy);
      const std::string end = std::string(policy) == "crlf" ? "\r\n" : "\n";
      const std::string name = "ends" + std::to_string(ccsid) + policy + ".al3";
      write(name, test_text::toCodePage(joined(end), ccsid));
      const std::string ccsidWord = "--ccsid " + std::to_string(ccsid) + " ";
      const Result back = host("roundtrip", ccsidWord + name);
      EXPECT_EQ(back.code, 0) << back.out << back.err;
      EXPECT_EQ(back.out, name + ": message 0: identical, 4 segments (" +
                              (end == "\n" ? "LF" : "CR LF") +
                              " after each segment, written back)\n");
      const Result tree = host("parse", ccsidWord + name);
      ASSERT_EQ(tree.code, 0) << tree.err;
      write("ends.json", tree.out);
      const Result again =
          host("write", ccsidWord + "--segment-end " + std::string(policy) + " ends.json");
      EXPECT_EQ(again.code, 0) << again.err;
      EXPECT_TRUE(again.out == test_text::toCodePage(joined(end), ccsid));
    }
  }

  // Ends that differ between segments cannot be written back.
  write("mixed.al3", kSegments[0] + "\r\n" + kSegments[1] + "\r\n" + kSegments[2] + "\n" +
                         kSegments[3] + "\r\n");
  const Result mixed = host("roundtrip", "mixed.al3");
  EXPECT_EQ(mixed.code, 4);
  EXPECT_EQ(mixed.out,
            "mixed.al3: message 0: differs: line ends: segment 2 (5BPI) is followed by LF, the "
            "segments before it by CR LF; write --segment-end writes the same end after every "
            "segment\n");
}

TEST_F(IntakeRun, SummaryLine) {
  write("sum/a.al3", kMessage + "\r\n" + kMessage);
  write("sum/b.al3", kMessage.substr(0, 360));  // no trailer: rejected
  // Two files: the line comes by itself, after the error.
  const Result two = host("parse", "sum");
  EXPECT_EQ(two.code, 2);
  const size_t line = two.err.find("acordhost: summary: ");
  ASSERT_NE(line, std::string::npos) << two.err;
  EXPECT_EQ(two.err.rfind("acordhost: sum/b.al3: message 0 at byte offset 0: ", 0), 0u)
      << two.err;
  // sum/a.al3 holds two messages (its CR LF goes with the first), sum/b.al3 one cut short.
  EXPECT_EQ(withoutRate(two.err.substr(line)),
            "acordhost: summary: files 2, messages 3, rejected 1, tolerated 0, R MB/s\n");
  EXPECT_EQ(two.err.find("acordhost: summary: "), two.err.rfind("acordhost: summary: "));
  // One file: only when asked for; never with --quiet.
  EXPECT_EQ(host("parse", "sum/a.al3").err, "");
  EXPECT_EQ(withoutRate(host("parse", "--summary sum/a.al3").err),
            "acordhost: summary: files 1, messages 2, rejected 0, tolerated 0, R MB/s\n");
  EXPECT_EQ(withoutRate(host("roundtrip", "--summary sum/a.al3").err),
            "acordhost: summary: files 1, messages 2, rejected 0, tolerated 0, R MB/s\n");
  const Result quiet = host("parse", "--quiet sum");
  EXPECT_EQ(quiet.err.find("summary"), std::string::npos) << quiet.err;
  EXPECT_NE(quiet.err.find("sum/b.al3: message 0"), std::string::npos) << quiet.err;
  EXPECT_EQ(host("roundtrip", "--quiet sum").err.find("summary"), std::string::npos);
  // Segments that follow their metadata are not counted as tolerated in the tolerant mode
  // either (the count reads each segment against its metadata), in the tree and fields views.
  for (const char* words : {"parse --tolerant-lengths --summary", "roundtrip --tolerant-lengths --summary",
                            "parse --view fields --tolerant-lengths --summary"}) {
    SCOPED_TRACE(words);
    const std::string command(words);
    const size_t space = command.find(' ');
    const Result tolerant = host(command.substr(0, space), command.substr(space + 1) + " sum/a.al3");
    EXPECT_EQ(tolerant.code, 0) << tolerant.err;
    EXPECT_EQ(withoutRate(tolerant.err),
              "acordhost: summary: files 1, messages 2, rejected 0, tolerated 0, R MB/s\n");
  }
  // The carrier sample's 5BPI (100 of 120 characters), 5INS (220 of 200) and first 6CVA (80
  // of 90) are the three tolerated segments; strictly, its 5BPI rejects the message.
  const std::string carrier =
      (fs::path(ACORD_SAMPLES_DIR) / "messages" / "carrier" / "rwl-carrier-versions.al3").string();
  for (const char* words : {"parse --tolerant-lengths --summary", "roundtrip --tolerant-lengths --summary",
                            "parse --view fields --tolerant-lengths --summary"}) {
    SCOPED_TRACE(words);
    const std::string command(words);
    const size_t space = command.find(' ');
    const Result tolerant = host(command.substr(0, space), command.substr(space + 1) + " " + carrier);
    EXPECT_EQ(tolerant.code, 0) << tolerant.err;
    EXPECT_EQ(withoutRate(tolerant.err),
              "acordhost: summary: files 1, messages 1, rejected 0, tolerated 3, R MB/s\n");
  }
  EXPECT_EQ(withoutRate(host("parse", "--summary " + carrier).err.substr(
                host("parse", "--summary " + carrier).err.find("acordhost: summary"))),
            "acordhost: summary: files 1, messages 1, rejected 1, tolerated 0, R MB/s\n");
  EXPECT_EQ(host("write", "--tolerant-lengths /dev/null").code, 3);
  EXPECT_EQ(host("bench", "--tolerant-lengths --threads 1 --seconds 0.02 sum/a.al3").code, 0);
}

TEST_F(IntakeRun, WriteReadsAStreamOfManyTrees) {
  write("one.al3", kMessage);
  const Result tree = host("parse", "one.al3");
  ASSERT_EQ(tree.code, 0) << tree.err;
  const Result xmlTree = host("parse", "--format xml one.al3");
  ASSERT_EQ(xmlTree.code, 0) << xmlTree.err;
  // 300 trees as a JSON list on standard input, each with a sender of its own.
  constexpr size_t kTrees = 300;
  ASSERT_NE(tree.out.find("\"AGENCY    \""), std::string::npos) << tree.out;
  std::string list = "[\n";
  std::string expected;
  for (size_t i = 0; i < kTrees; ++i) {
    char sender[16];
    std::snprintf(sender, sizeof sender, "AG%08zu", i);
    list += (i == 0 ? "" : ",\n") +
            replaced(tree.out, "\"AGENCY    \"", "\"" + std::string(sender) + "\"");
    expected += kMessage.substr(0, 30) + sender + kMessage.substr(40);
  }
  list += "]\n";
  write("many.json", list);
  const Result streamed = host("write", "--segment-end none -", (*dir_ / "many.json").string());
  EXPECT_EQ(streamed.code, 0) << streamed.err;
  EXPECT_TRUE(streamed.out == expected) << "300 messages in order";
  // The same from a file, with LF after each segment, into --output.
  const Result toFile = host("write", "--segment-end lf many.json --output many.al3");
  EXPECT_EQ(toFile.code, 0) << toFile.err;
  std::string lines;
  for (size_t i = 0; i < kTrees; ++i) {
    const std::string message = expected.substr(i * kMessage.size(), kMessage.size());
    lines += message.substr(0, 120) + "\n" + message.substr(120, 120) + "\n" +
             message.substr(240, 120) + "\n" + message.substr(360) + "\n";
  }
  EXPECT_TRUE(cli_test::readAll(*dir_ / "many.al3") == lines);

  // XML: a <messages> element around two trees.
  std::string xml = xmlTree.out;
  const size_t body = xml.find("<ACORD");
  ASSERT_NE(body, std::string::npos) << xml;
  write("two.xml", "<messages>\n" + xml.substr(body) + xml.substr(body) + "</messages>\n");
  const Result fromXml = host("write", "two.xml");
  EXPECT_EQ(fromXml.code, 0) << fromXml.err;
  EXPECT_TRUE(fromXml.out == kMessage + kMessage);

  // A malformed first tree is told before the plug-in is loaded: a plug-in that does not
  // exist is never missed.
  write("bad-first.json", "[{\"name\": ");
  const Result badFirst = cli_test::runShell(
      "cd " + quote(dir_->string()) + " && " + quote(ACORDHOST_BINARY) +
          " write --plugin /nonexistent/Veskor.lil bad-first.json",
      *dir_);
  EXPECT_EQ(badFirst.code, 2);
  EXPECT_EQ(badFirst.err.rfind("acordhost: bad-first.json: ", 0), 0u) << badFirst.err;
  EXPECT_EQ(badFirst.err.find("plug-in"), std::string::npos) << badFirst.err;
  EXPECT_EQ(badFirst.out, "");

  // A tree malformed after good ones: nothing is written, the file keeps what it held.
  write("bad-later.json", "[\n" + tree.out + ",\n" + tree.out + ",\n{\"name\": 5}\n]\n");
  write("kept.al3", "old");
  const Result badLater = host("write", "bad-later.json --output kept.al3");
  EXPECT_EQ(badLater.code, 2);
  EXPECT_EQ(badLater.err.rfind("acordhost: bad-later.json: ", 0), 0u) << badLater.err;
  EXPECT_EQ(cli_test::readAll(*dir_ / "kept.al3"), "old");
  const Result badLaterOut = host("write", "bad-later.json");
  EXPECT_EQ(badLaterOut.out, "");

  // Only regular files are read by name; a stream is given as -.
  const Result fifo = host("write", "/dev/null");
  EXPECT_EQ(fifo.code, 3);
  EXPECT_NE(fifo.err.find("not a regular file"), std::string::npos) << fifo.err;
}

TEST_F(IntakeRun, AnUnknownSegmentIsKeptAndWrittenBackWithUnknownSegmentsKeep) {
  // A segment no .mtd of the standard describes, before the trailer: code 9XYZ, 40 characters
  // with characters XML and JSON escape. The 5BPI before it ends at byte 360.
  const std::string unknown = "9XYZ040 3a carrier's <own> & \"segment\"  ";
  ASSERT_EQ(unknown.size(), 40u);
  const std::string message = kSegments[0] + kSegments[1] + kSegments[2] + unknown + kSegments[3];
  write("unknown.al3", message);

  // By default (and with reject, whatever the environment says) the message is rejected.
  for (const std::string& words : {std::string("unknown.al3"),
                                   std::string("--unknown-segments reject unknown.al3")}) {
    SCOPED_TRACE(words);
    const Result strict = cli_test::runShell(
        "cd " + quote(dir_->string()) + " && ACORD_UNKNOWN_SEGMENTS=" +
            (words == "unknown.al3" ? "0" : "keep") + " " + quote(ACORDHOST_BINARY) +
            " parse --plugin " + quote(VESKOR_LIL) + " --metadata meta " + words,
        *dir_);
    EXPECT_EQ(strict.code, 2);
    EXPECT_NE(strict.err.find("exception 0xcfff0017 in parseMessage (acordsub:2357): Error getting "
                              "meta data for segment 9XYZ at offset 360"),
              std::string::npos)
        << strict.err;
  }

  for (const char* format : {"json", "xml"}) {
    SCOPED_TRACE(format);
    const Result tree =
        host("parse", std::string("--unknown-segments keep --format ") + format + " unknown.al3");
    ASSERT_EQ(tree.code, 0) << tree.err;
    const std::string treeFile = std::string("unknown.") + format;
    write(treeFile, tree.out);
    const Result back = host("write", "--unknown-segments keep " + treeFile + " -o back.al3");
    EXPECT_EQ(back.code, 0) << back.err;
    EXPECT_TRUE(cli_test::readAll(*dir_ / "back.al3") == message);
    // Without the mode the writer refuses the kept element as a segment without metadata.
    const Result refused = host("write", treeFile);
    EXPECT_EQ(refused.code, 2);
    EXPECT_NE(refused.err.find("exception 0xcfff0017 in createOutputSegment"), std::string::npos)
        << refused.err;
  }
  // The JSON form of the kept segment: one name-value element, named by its code.
  const Result json = host("parse", "--unknown-segments keep --format json unknown.al3");
  EXPECT_NE(json.out.find("\"name\": \"_9XYZ\",\n          \"type\": \"name-value\",\n"
                          "          \"value\": \"9XYZ040 3a carrier's <own> & \\\"segment\\\"  \""),
            std::string::npos)
      << json.out;

  const Result round = host("roundtrip", "--unknown-segments keep unknown.al3");
  EXPECT_EQ(round.code, 0) << round.err;
  EXPECT_EQ(round.out, "unknown.al3: message 0: identical, 5 segments\n");
}

// Blanks, NULs, Ctrl-Z, CR and LF after a file's last message are padding, no message; kept
// unknown segments and padding show in the summary line only when there are some.
TEST_F(IntakeRun, PaddingAndKeptSegmentsAreCountedInTheSummary) {
  write("pad/blanks.al3", kMessage + "      ");
  write("pad/nuls.al3", kMessage + std::string(4, '\0'));
  write("pad/mixed.al3", kMessage + "\r\n" + kMessage + "  \x1A\r\n");
  for (const char* command : {"parse", "roundtrip"}) {
    SCOPED_TRACE(command);
    const Result one = host(command, "--summary pad/blanks.al3");
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_EQ(withoutRate(one.err),
              "acordhost: summary: files 1, messages 1, rejected 0, tolerated 0, padding 6 bytes, "
              "R MB/s\n");
    // 6 + 4 + 5 (the CR LF right after a trailer goes with its message, as always).
    const Result all = host(command, "pad");
    EXPECT_EQ(all.code, 0) << all.err;
    EXPECT_EQ(withoutRate(all.err),
              "acordhost: summary: files 3, messages 4, rejected 0, tolerated 0, padding 15 bytes, "
              "R MB/s\n");
  }
  // Anything else after the last message is still a message of its own, and rejected.
  write("pad/other.al3", kMessage + "  x");
  const Result other = host("parse", "--quiet pad/other.al3");
  EXPECT_EQ(other.code, 2);
  EXPECT_NE(other.err.find("pad/other.al3: message 1 at byte offset 420: exception 0xcfff000a"),
            std::string::npos)
      << other.err;

  const std::string unknown = pad("9XYZ040 3a carrier's own segment", 40);
  write("kept.al3", kSegments[0] + kSegments[1] + unknown + kSegments[2] + unknown +
                        kSegments[3] + "  ");
  for (const char* command : {"parse", "roundtrip"}) {
    SCOPED_TRACE(command);
    const Result kept = host(command, "--summary --unknown-segments keep kept.al3");
    EXPECT_EQ(kept.code, 0) << kept.err;
    EXPECT_EQ(withoutRate(kept.err),
              "acordhost: summary: files 1, messages 1, rejected 0, tolerated 0, kept 2, "
              "padding 2 bytes, R MB/s\n");
  }
}

// --report writes a record per message and a summary record; --quarantine the bytes of each
// rejected message, in a file named by its source and index; the exit code stays 2.
TEST_F(IntakeRun, ReportAndQuarantineTellWhatWasRejected) {
  std::string longer = kSegments[2];
  longer = longer.substr(0, 4) + "130" + longer.substr(7) + std::string(10, ' ');
  // The good message is 420 bytes; the bad one starts at 420 and is 430 bytes, its 5BPI at
  // 420 + 240 = 660.
  const std::string bad = kSegments[0] + kSegments[1] + longer + kSegments[3];
  write("rep/run.al3", kMessage + bad + "   ");
  // A member whose path would climb out of the quarantine.
  write("rep/in.zip", makeArchive({{"../up/x.al3", bad}}, true));
  const std::string record0 =
      "{\"record\":\"message\",\"file\":\"rep/run.al3\",\"member\":null,\"index\":0,\"offset\":0,"
      "\"length\":420,\"status\":\"ok\",\"kept\":0";
  const std::string rejected =
      "\"status\":\"rejected\",\"number\":\"0xcfff0018\",\"text\":\"Segment length (130) does "
      "not match copybook length (120)\",\"segment\":2,\"code\":\"5BPI\",";
  for (const char* command : {"parse", "roundtrip"}) {
    SCOPED_TRACE(command);
    fs::remove_all(*dir_ / "q");
    const bool round = std::string(command) == "roundtrip";
    const Result r = host(command, "--quiet --report report.jsonl --quarantine q rep");
    EXPECT_EQ(r.code, 2) << r.err;
    // Directory runs take files sorted: rep/in.zip before rep/run.al3.
    const std::string expected =
        "{\"record\":\"message\",\"file\":\"rep/in.zip\",\"member\":\"../up/x.al3\",\"index\":0,"
        "\"offset\":0,\"length\":430," + rejected + "\"segmentOffset\":240,\"kept\":0,"
        "\"quarantined\":\"q/rep_2Fin.zip+_2E._2Fup_2Fx.al3.0.al3\"}\n" +
        record0 + (round ? ",\"roundtrip\":\"identical\"" : "") + "}\n" +
        "{\"record\":\"message\",\"file\":\"rep/run.al3\",\"member\":null,\"index\":1,"
        "\"offset\":420,\"length\":430," + rejected + "\"segmentOffset\":660,\"kept\":0,"
        "\"quarantined\":\"q/rep_2Frun.al3.1.al3\"}\n"
        "{\"record\":\"summary\",\"files\":2,\"messages\":3,\"rejected\":2,\"tolerated\":0,"
        "\"kept\":0,\"padding\":3,\"quarantined\":2}\n";
    EXPECT_EQ(cli_test::readAll(*dir_ / "report.jsonl"), expected);
    EXPECT_TRUE(cli_test::readAll(*dir_ / "q/rep_2Frun.al3.1.al3") == bad);
    EXPECT_TRUE(cli_test::readAll(*dir_ / "q/rep_2Fin.zip+_2E._2Fup_2Fx.al3.0.al3") == bad);
    EXPECT_FALSE(fs::exists(*dir_ / "up"));
    size_t files = 0;
    for (const auto& entry : fs::directory_iterator(*dir_ / "q")) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);
  }
  // The report is never one of the inputs.
  const Result same = host("parse", "--report rep/run.al3 rep/run.al3");
  EXPECT_EQ(same.code, 1);
  EXPECT_EQ(same.err, "acordhost: parse: --report rep/run.al3 is also an input\n");
}

// Rejections say what to do about them.
TEST_F(IntakeRun, ErrorsPointToTheFix) {
  struct Case {
    std::string name;
    std::string data;
    std::string words;
    std::string ending;  // of the error line
  };
  std::string longer = kSegments[2];
  longer = longer.substr(0, 4) + "130" + longer.substr(7) + std::string(10, ' ');
  const std::string unknown = pad("9XYZ040 3a carrier's own segment", 40);
  const std::string ebcdic = test_text::toCodePage(kMessage, 500);
  const std::vector<Case> cases = {
      {"empty", "", "", "\nacordhost: hint: empty file\n"},
      {"pdf", "%PDF-1.7\n1 0 obj\n", "", "\nacordhost: hint: not an AL3 file (it looks like a PDF document)\n"},
      {"x12", "ISA*00*          *00*~", "", "\nacordhost: hint: not an AL3 file (it looks like an X12 document)\n"},
      {"json", "  {\"policy\": 1}\n", "", "\nacordhost: hint: not an AL3 file (it looks like a JSON document)\n"},
      {"xml", "<?xml version=\"1.0\"?><a/>", "", "\nacordhost: hint: not an AL3 file (it looks like an XML document)\n"},
      {"ebcdic", ebcdic, "", "\nacordhost: hint: looks like EBCDIC: try --ccsid 500\n"},
      {"length", kSegments[0] + kSegments[1] + longer + kSegments[3], "",
       "\nacordhost: hint: a segment of another length than its metadata's: try --tolerant-lengths\n"},
      {"no metadata", kSegments[0] + kSegments[1] + unknown + kSegments[3], "",
       "\nacordhost: hint: no .mtd file for segment 9XYZ in meta (tried: 9XYZ followed by its version, then "
       "9XYZ.mtd); --unknown-segments keep keeps such a segment\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("hint.al3", c.data);
    for (const char* command : {"parse", "roundtrip"}) {
      const Result r = host(command, c.words + " hint.al3");
      EXPECT_EQ(r.code, 2) << r.err;
      ASSERT_GE(r.err.size(), c.ending.size()) << r.err;
      EXPECT_EQ(r.err.substr(r.err.size() - c.ending.size()), c.ending) << r.err;
    }
    // From a pipe, whose size is not known, the hint reads the head of what came. (The
    // shell's own standard input is not the pipe's.)
    const Result piped = cli_test::runShell(
        "sh -c " + quote("cd " + quote(dir_->string()) + " && cat hint.al3 | " +
                         quote(ACORDHOST_BINARY) + " parse --plugin " + quote(VESKOR_LIL) +
                         " --metadata meta " + c.words + " -"),
        *dir_);
    EXPECT_EQ(piped.code, 2) << piped.err;
    ASSERT_GE(piped.err.size(), c.ending.size()) << piped.err;
    EXPECT_EQ(piped.err.substr(piped.err.size() - c.ending.size()), c.ending) << piped.err;
  }
  // A metadata directory without any .mtd file is named as such.
  fs::create_directories(*dir_ / "none");
  write("hint.al3", kMessage);
  const Result empty = cli_test::runShell("cd " + quote(dir_->string()) + " && " +
                                              quote(ACORDHOST_BINARY) + " parse --plugin " +
                                              quote(VESKOR_LIL) + " --metadata none hint.al3",
                                          *dir_);
  EXPECT_EQ(empty.code, 2);
  const std::string none =
      "\nacordhost: hint: no .mtd file for segment 1MHG in none, which holds no .mtd file at all\n";
  ASSERT_GE(empty.err.size(), none.size()) << empty.err;
  EXPECT_EQ(empty.err.substr(empty.err.size() - none.size()), none) << empty.err;
  // In tolerant mode the length is no fault, and no hint names it.
  write("hint.al3", kMessage);
  EXPECT_EQ(host("parse", "--tolerant-lengths hint.al3").err.find("try --"), std::string::npos);
}

// An option misspelt is named with the program and the nearest option.
TEST_F(IntakeRun, UnknownOptionsSuggestTheNearest) {
  const Result r = host("parse", "--metdata x hint.al3");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err,
            "acordhost: The following argument was not expected: --metdata\n"
            "acordhost: unknown option --metdata: did you mean --metadata?\n"
            "Run with --help for more information.\n");
  const Result far = host("roundtrip", "--zzzzzzzz hint.al3");
  EXPECT_EQ(far.err,
            "acordhost: The following argument was not expected: --zzzzzzzz\n"
            "Run with --help for more information.\n");
}

}  // namespace
