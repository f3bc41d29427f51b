// acordhost run as users run it: the real binary, with the small test plug-in of class ACORD
// (each segment becomes "_" + code with one field "data"; see testplugin/cli_testplugin.cpp).
// Expected outputs are written out by hand from the forms in docs/acordhost.md.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/cli/commands.h"
#include "host/cli/session.h"
#include "tests/cli/cli_run.h"
#include "tests/cli/cli_summary.h"
#include "tests/terminal.h"

namespace {

namespace fs = std::filesystem;

using cli_test::quote;
using cli_test::readAll;
using cli_test::Result;

class AcordhostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/acordhost_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file(const std::string& name, const std::string& content) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  // Runs acordhost with the arguments (the test plug-in added unless withPlugin is false).
  // The metadata directory is checked before anything is parsed: the test's own directory
  // serves (the test plug-in reads none) unless env names one.
  Result run(const std::vector<std::string>& args, bool withPlugin = true,
             const std::string& env = "", const std::string& binary = ACORDHOST_BINARY) {
    std::string command = (env.find("ACORDMETADIR=") == std::string::npos
                               ? "export ACORDMETADIR=" + quote(dir_.string()) + "; "
                               : std::string()) +
                          env + " " + quote(binary);
    for (const std::string& arg : args) command += " " + quote(arg);
    if (withPlugin && !args.empty() && args[0].rfind("-", 0) != 0) {
      command += " --plugin " + quote(CLI_TEST_PLUGIN);
    }
    return cli_test::runShell(command, dir_);
  }

  // As run(), with standard input from `input` and standard output to `output` (when given).
  Result runWith(const std::vector<std::string>& args, const std::string& input,
                 const std::string& output = "", const std::string& env = "") {
    std::string command = "ACORDMETADIR=" + quote(dir_.string()) + " " + env + " " +
                          quote(ACORDHOST_BINARY);
    for (const std::string& arg : args) command += " " + quote(arg);
    command += " --plugin " + quote(CLI_TEST_PLUGIN);
    return cli_test::runShell(command, dir_, input, output);
  }

  fs::path dir_;
};

// Message bytes: the segments given, each with its three-digit length computed.
std::string segment(const std::string& code, const std::string& body) {
  std::string length = std::to_string(7 + body.size());
  return code + std::string(3 - length.size(), '0') + length + body;
}

const std::string kSmall = segment("1MHG", "abc") + segment("3MTG", "xyz");

TEST_F(AcordhostTest, UsageErrorsExitWithOne) {
  fs::path message = file("m.acd", kSmall);
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frobnicate"},
      {"parse", "--format", "yaml", message.string()},
      {"parse"},
      {"parse", "--jobs", "0", message.string()},
      {"parse", "--mgmt", "WAYTOOLONG", message.string()},
      {"parse", "--mgmt", ":FLUSH"},
      {"parse", "--mgmt", "FLUSH:123456789"},
      {"parse", "--ccsid", "99999", message.string()},
      {"parse", "--no-such-option", message.string()},
      {"write"},
      {"mgmt"},
      {"mgmt", "FLUSH", "TOOLONGPREFIX"},
      {"mgmt", "--format", "text", "STATS"},
      {"bench", message.string(), "--threads", "0"},
  };
  for (const auto& args : cases) {
    Result result = run(args);
    std::string shown;
    for (const auto& arg : args) shown += arg + " ";
    EXPECT_EQ(result.code, 1) << shown << "\n" << result.err;
    EXPECT_FALSE(result.err.empty()) << shown;
  }
}

TEST_F(AcordhostTest, HelpOnEveryCommandExitsWithZero) {
  for (std::string command : {"", "parse", "write", "roundtrip", "mgmt", "bench"}) {
    std::vector<std::string> args;
    if (!command.empty()) args.push_back(command);
    args.push_back("--help");
    Result result = run(args, false);
    EXPECT_EQ(result.code, 0) << command;
    EXPECT_NE(result.out.find("--help"), std::string::npos) << command;
    if (!command.empty()) {
      EXPECT_NE(result.out.find("--plugin"), std::string::npos) << command;
      EXPECT_NE(result.out.find("--class"), std::string::npos) << command;
    }
  }
}

TEST_F(AcordhostTest, LoadErrorsExitWithThree) {
  fs::path message = file("m.acd", kSmall);
  Result missingPlugin = run({"parse", message.string(), "--plugin", (dir_ / "none.lil").string()}, false);
  EXPECT_EQ(missingPlugin.code, 3);
  EXPECT_NE(missingPlugin.err.find("none.lil"), std::string::npos) << missingPlugin.err;

  // Without --plugin the default is the Veskor.lil beside the binary: a copy of acordhost in
  // a directory of its own finds none there, and then the one put beside it.
  fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  fs::copy_file(ACORDHOST_BINARY, bin / "acordhost");
  Result noDefault = run({"parse", message.string()}, false, "", (bin / "acordhost").string());
  EXPECT_EQ(noDefault.code, 3);
  EXPECT_NE(noDefault.err.find((bin / "Veskor.lil").string()), std::string::npos) << noDefault.err;
  fs::copy_file(CLI_TEST_PLUGIN, bin / "Veskor.lil");
  Result withDefault = run({"parse", message.string()}, false, "", (bin / "acordhost").string());
  EXPECT_EQ(withDefault.code, 0) << withDefault.err;
  EXPECT_NE(withDefault.out.find("1MHG010abc"), std::string::npos);

  Result noClass = run({"parse", message.string(), "--class", "EDI"});
  EXPECT_EQ(noClass.code, 3);
  EXPECT_NE(noClass.err.find("defines no parser class EDI (it defines: ACORD)"), std::string::npos)
      << noClass.err;

  Result noMetadata = run({"parse", message.string(), "--metadata", (dir_ / "nodir").string()});
  EXPECT_EQ(noMetadata.code, 3);
  EXPECT_NE(noMetadata.err.find("nodir"), std::string::npos);

  // A missing input is reported; the others are still parsed and printed.
  Result missingInput = run({"parse", (dir_ / "gone.acd").string(), message.string(),
                             "--format", "csv"});
  EXPECT_EQ(missingInput.code, 3);
  EXPECT_NE(missingInput.err.find("gone.acd: no such file or directory"), std::string::npos);
  EXPECT_NE(missingInput.out.find("_1MHG.data,0,1MHG010abc"), std::string::npos) << missingInput.out;
}

TEST_F(AcordhostTest, OneMessagePrintsOneTree) {
  fs::path message = file("m.acd", kSmall + "\r\n");
  Result json = run({"parse", message.string()});
  EXPECT_EQ(json.code, 0) << json.err;
  // The parser root (named after the class) with one segment element per segment; JSON is
  // the default form.
  EXPECT_EQ(json.out,
            "{\n"
            "  \"name\": \"ACORD\",\n"
            "  \"type\": \"name\",\n"
            "  \"children\": [\n"
            "    {\n"
            "      \"name\": \"_1MHG\",\n"
            "      \"type\": \"name\",\n"
            "      \"children\": [\n"
            "        {\n"
            "          \"name\": \"data\",\n"
            "          \"type\": \"name-value\",\n"
            "          \"value\": \"1MHG010abc\"\n"
            "        }\n"
            "      ]\n"
            "    },\n"
            "    {\n"
            "      \"name\": \"_3MTG\",\n"
            "      \"type\": \"name\",\n"
            "      \"children\": [\n"
            "        {\n"
            "          \"name\": \"data\",\n"
            "          \"type\": \"name-value\",\n"
            "          \"value\": \"3MTG010xyz\"\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}\n");
  EXPECT_EQ(json.err, "");

  Result xml = run({"parse", "--format", "xml", message.string()});
  EXPECT_EQ(xml.code, 0) << xml.err;
  EXPECT_EQ(xml.out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ACORD type=\"name\">\n"
            "  <_1MHG type=\"name\">\n"
            "    <data type=\"name-value\" value=\"1MHG010abc\" />\n"
            "  </_1MHG>\n"
            "  <_3MTG type=\"name\">\n"
            "    <data type=\"name-value\" value=\"3MTG010xyz\" />\n"
            "  </_3MTG>\n"
            "</ACORD>\n");
}

TEST_F(AcordhostTest, DirectoriesRecurseInSortedOrderAndFilesSplit) {
  std::string two = kSmall + "\r\n" + segment("1MHG", "def") + segment("3MTG", "uvw");
  file("in/b.acd", kSmall);
  file("in/a.acd", two);
  file("in/sub/c.acd", segment("1MHG", "ghi") + segment("3MTG", "rst"));
  Result result = run({"parse", "--format", "csv", (dir_ / "in").string()});
  EXPECT_EQ(result.code, 0) << result.err;
  std::string a = (dir_ / "in" / "a.acd").string();
  std::string b = (dir_ / "in" / "b.acd").string();
  std::string c = (dir_ / "in" / "sub" / "c.acd").string();
  // a.acd holds two messages (split after the trailer and its CR LF); then b, then sub/c.
  EXPECT_EQ(result.out,
            "file,message,segment,code,path,occurrence,value\r\n" +
                a + ",0,0,1MHG,_1MHG.data,0,1MHG010abc\r\n" +
                a + ",0,1,3MTG,_3MTG.data,0,3MTG010xyz\r\n" +
                a + ",1,0,1MHG,_1MHG.data,0,1MHG010def\r\n" +
                a + ",1,1,3MTG,_3MTG.data,0,3MTG010uvw\r\n" +
                b + ",0,0,1MHG,_1MHG.data,0,1MHG010abc\r\n" +
                b + ",0,1,3MTG,_3MTG.data,0,3MTG010xyz\r\n" +
                c + ",0,0,1MHG,_1MHG.data,0,1MHG010ghi\r\n" +
                c + ",0,1,3MTG,_3MTG.data,0,3MTG010rst\r\n");
  // Not a terminal: no progress line; three files read: the summary line.
  EXPECT_EQ(cli_test::withoutRate(result.err),
            "acordhost: summary: files 3, messages 4, rejected 0, tolerated 0, R MB/s\n");
}

TEST_F(AcordhostTest, FailedMessageIsNamedAndTheOthersGoOn) {
  // Message 1 starts at byte 20; its length field " 12" is good enough for the splitter
  // (leading blanks allowed) but the test plug-in wants three digits and rejects it. Message 2
  // starts after the CR LF, at byte 20 + 12 + 10 + 2 = 44.
  fs::path path = file("m.acd", kSmall + "1MHG 12abcde" + "3MTG010end" + "\r\n" + kSmall);
  Result result = run({"parse", path.string()});
  EXPECT_EQ(result.code, 2);
  EXPECT_EQ(result.err, "acordhost: " + path.string() +
                            ": message 1 at byte offset 20: exception 0xcfff0014 in parseSegments "
                            "(cliplugin:558): Invalid length ( 12) found at offset (0) [inserts: "
                            "\" 12\" \"0\"]\n");
  // Messages 0 and 2 are printed, in a list.
  EXPECT_EQ(result.out.rfind("[\n  {\n    \"name\": \"ACORD\"", 0), 0u) << result.out;
  size_t first = result.out.find("1MHG010abc");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(result.out.find("1MHG010abc", first + 1), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("abcde"), std::string::npos);
}

TEST_F(AcordhostTest, ProgressLineOnATerminalOnly) {
  if (const auto reason = acord_test::noTerminalReason()) GTEST_SKIP() << *reason;
  fs::path a = file("a.acd", kSmall);
  fs::path b = file("b.acd", kSmall + "\n" + kSmall);
  // script gives the command a terminal as standard error; its standard output goes to a file.
  std::string inner = "ACORDMETADIR=" + quote(dir_.string()) + " " + quote(ACORDHOST_BINARY) +
                      " parse " + quote(a.string()) + " " +
                      quote(b.string()) + " --plugin " + quote(CLI_TEST_PLUGIN) + " >" +
                      quote((dir_ / "trees").string());
  fs::path screen = dir_ / "screen";
  std::string command = "script -qec " + quote(inner) + " /dev/null </dev/null >" +
                        quote(screen.string()) + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::string shown = readAll(screen);
  EXPECT_NE(shown.find("acordhost: files 2/2, messages 3, "), std::string::npos) << shown;
  EXPECT_NE(shown.find(" MB/s, errors 0"), std::string::npos) << shown;
  // The line is taken away at the end: the erase, then only the summary line (the terminal
  // ends its line with CR LF).
  size_t erase = shown.rfind("\r\x1b[K");
  ASSERT_NE(erase, std::string::npos) << shown;
  EXPECT_EQ(cli_test::withoutRate(shown.substr(erase + 4)),
            "acordhost: summary: files 2, messages 3, rejected 0, tolerated 0, R MB/s\r\n")
      << shown;
  EXPECT_NE(readAll(dir_ / "trees").find("3MTG010xyz"), std::string::npos);
  // One small file: no progress even on a terminal.
  inner = "ACORDMETADIR=" + quote(dir_.string()) + " " + quote(ACORDHOST_BINARY) + " parse " +
          quote(b.string()) + " --plugin " +
          quote(CLI_TEST_PLUGIN) + " >/dev/null";
  command = "script -qec " + quote(inner) + " /dev/null </dev/null >" + quote(screen.string()) +
            " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(readAll(screen).find("files"), std::string::npos);
  EXPECT_EQ(readAll(screen).find(" MB, messages"), std::string::npos);

  // One big file (more than 1 MiB): a line by bytes. 1100 messages of 1007 bytes, nothing
  // between them, are 1,107,700 bytes: the last line, forced at the end, has read them all.
  std::string big;
  for (int i = 0; i < 1100; ++i) {
    big += segment("1MHG", std::string(990, 'a')) + segment("3MTG", "xyz");
  }
  ASSERT_EQ(big.size(), 1107700u);
  fs::path large = file("big.acd", big);
  inner = "ACORDMETADIR=" + quote(dir_.string()) + " " + quote(ACORDHOST_BINARY) +
          " parse --format csv " + quote(large.string()) + " --plugin " + quote(CLI_TEST_PLUGIN) +
          " >/dev/null";
  command = "script -qec " + quote(inner) + " /dev/null </dev/null >" + quote(screen.string()) +
            " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  shown = readAll(screen);
  EXPECT_NE(shown.find("\racordhost: 1.1/1.1 MB, messages 1100, "), std::string::npos) << shown;
  EXPECT_EQ(shown.find("files"), std::string::npos) << shown;
  erase = shown.rfind("\r\x1b[K");
  ASSERT_NE(erase, std::string::npos) << shown;
  EXPECT_EQ(shown.substr(erase + 4), "") << shown;
  // From a pipe the size is not known: the line counts the bytes read so far, all of them at
  // the end.
  inner = "cat " + quote(large.string()) + " | ACORDMETADIR=" + quote(dir_.string()) + " " +
          quote(ACORDHOST_BINARY) + " parse --format csv - --plugin " + quote(CLI_TEST_PLUGIN) +
          " >/dev/null";
  command =
      "script -qec " + quote(inner) + " /dev/null </dev/null >" + quote(screen.string()) + " 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  shown = readAll(screen);
  EXPECT_NE(shown.find("\racordhost: 1.1/1.1 MB, messages 1100, "), std::string::npos) << shown;
}

// A plain file is read in chunks: a file of several windows, its messages of every length and
// across every chunk's edge, gives the same rows named, from standard input and from a pipe,
// and its padding and rejected pieces where the whole file has them.
TEST_F(AcordhostTest, AFileReadInChunksGivesTheRowsOfTheWholeFile) {
  std::string data = "  \r\n";  // passed over before the first segment
  size_t offset = data.size();
  std::string lastRow;
  for (int i = 0; i < 5000; ++i) {
    const std::string message = segment("1MHG", std::string(static_cast<size_t>(i % 700), 'a') +
                                                    "msg" + std::to_string(i)) +
                                "\r\n" + segment("3MTG", "xyz") + "\r\n";
    if (i == 4999) lastRow = ",4999,0,1MHG,_1MHG.data,0," + message.substr(0, message.find('\r'));
    data += message;
    offset += message.size();
  }
  // A piece that is no message: its length field is no length, so it keeps the rest.
  const std::string broken = "1MHGabc" + std::string(100, 'z');
  data += broken;
  ASSERT_GT(data.size(), size_t{1} << 20);  // more than one chunk
  const fs::path path = file("chunks.acd", data);
  Result named = run({"parse", "--format", "csv", "--summary", path.string()});
  Result redirected = runWith({"parse", "--format", "csv", "--summary", "-"}, path.string());
  // The shell's own standard input is not the pipe's.
  Result piped = cli_test::runShell(
      "sh -c " + quote("cat " + quote(path.string()) + " | ACORDMETADIR=" + quote(dir_.string()) +
                       " " + quote(ACORDHOST_BINARY) + " parse --format csv --summary - --plugin " +
                       quote(CLI_TEST_PLUGIN)),
      dir_);
  EXPECT_EQ(named.code, 2) << named.err;
  EXPECT_NE(named.out.find(path.string() + lastRow + "\r\n"), std::string::npos);
  const std::string rejected = ": message 5000 at byte offset " + std::to_string(offset) + ": ";
  EXPECT_NE(named.err.find("acordhost: " + path.string() + rejected), std::string::npos)
      << named.err;
  EXPECT_NE(named.err.find("acordhost: summary: files 1, messages 5001, rejected 1, "),
            std::string::npos)
      << named.err;
  for (const Result* stream : {&redirected, &piped}) {
    EXPECT_EQ(stream->code, 2) << stream->err;
    EXPECT_NE(stream->out.find("-" + lastRow + "\r\n"), std::string::npos);
    // The rows of the file named, each naming "-" instead.
    std::string rows = named.out;
    for (size_t at = 0; (at = rows.find(path.string(), at)) != std::string::npos; at += 1) {
      rows.replace(at, path.string().size(), "-");
    }
    EXPECT_EQ(stream->out, rows);
    EXPECT_NE(stream->err.find("acordhost: -" + rejected), std::string::npos) << stream->err;
  }
}

TEST_F(AcordhostTest, JobsKeepInputOrder) {
  std::string data;
  for (int i = 0; i < 600; ++i) {
    data += segment("1MHG", "msg" + std::to_string(i)) + segment("3MTG", "end") + "\n";
  }
  fs::path path = file("many.acd", data);
  Result one = run({"parse", "--format", "csv", path.string()});
  Result four = run({"parse", "--format", "csv", "--jobs", "4", path.string()});
  EXPECT_EQ(one.code, 0) << one.err;
  EXPECT_EQ(four.code, 0) << four.err;
  EXPECT_EQ(one.out, four.out);
  EXPECT_NE(one.out.find(",599,0,1MHG,_1MHG.data,0,1MHG013msg599\r\n"), std::string::npos);

  // Parser instances are reused per thread: 600 messages on 4 worker threads create at most
  // 4 contexts, plus one for the management request on the main thread.
  Result reuse = run({"parse", "--format", "csv", "--jobs", "4", path.string(), "--mgmt", "STATS"});
  EXPECT_EQ(reuse.code, 0) << reuse.err;
  size_t at = reuse.out.find("Reply.contexts,0,");
  ASSERT_NE(at, std::string::npos) << reuse.out;
  int contexts = std::stoi(reuse.out.substr(at + 17));
  EXPECT_GE(contexts, 2);
  EXPECT_LE(contexts, 5);
}

TEST_F(AcordhostTest, JobsKeepTheOrderOfManySmallFilesAndTheirErrors) {
  // Forty small files of two messages each (the workers read these themselves), file 17's
  // second message rejected: every job count prints the same rows and the same one error.
  for (int f = 0; f < 40; ++f) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", f);
    std::string second = f == 17 ? "1MHG 12abcde" + segment("3MTG", "end")
                                 : segment("1MHG", std::string("b") + number) + segment("3MTG", "end");
    file(std::string("in/f") + number + ".acd",
         segment("1MHG", std::string("a") + number) + segment("3MTG", "end") + "\r\n" + second);
  }
  // --quiet: no summary line, the errors all the same.
  Result one = run({"parse", "--format", "csv", "--quiet", (dir_ / "in").string()});
  EXPECT_EQ(one.code, 2);
  // A first message is 11 + 10 bytes and CR LF: the second starts at byte 23.
  EXPECT_EQ(one.err, "acordhost: " + (dir_ / "in" / "f017.acd").string() +
                         ": message 1 at byte offset 23: exception 0xcfff0014 in parseSegments "
                         "(cliplugin:558): Invalid length ( 12) found at offset (0) [inserts: "
                         "\" 12\" \"0\"]\n");
  EXPECT_NE(one.out.find("f039.acd,1,0,1MHG,_1MHG.data,0,1MHG011b039\r\n"), std::string::npos)
      << one.out;
  for (const char* jobs : {"2", "8"}) {
    Result many =
        run({"parse", "--format", "csv", "--quiet", "--jobs", jobs, (dir_ / "in").string()});
    EXPECT_EQ(many.code, 2) << jobs;
    EXPECT_EQ(many.out, one.out) << jobs;
    EXPECT_EQ(many.err, one.err) << jobs;
  }
}

TEST_F(AcordhostTest, CodePageOfTheMessages) {
  // Code page 500: "1MHG010abc3MTG010xyz" in EBCDIC, twice, with an EBCDIC line feed (0x25)
  // after the first; the split and the parse both read the bytes in that code page.
  const std::string ebcdic =
      "\xF1\xD4\xC8\xC7\xF0\xF1\xF0\x81\x82\x83\xF3\xD4\xE3\xC7\xF0\xF1\xF0\xA7\xA8\xA9";
  fs::path path = file("e.acd", ebcdic + "\x25" + ebcdic);
  Result result = run({"parse", "--ccsid", "500", "--format", "csv", path.string()});
  EXPECT_EQ(result.code, 0) << result.err;
  std::string p = path.string();
  EXPECT_EQ(result.out, "file,message,segment,code,path,occurrence,value\r\n" +
                            p + ",0,0,1MHG,_1MHG.data,0,1MHG010abc\r\n" +
                            p + ",0,1,3MTG,_3MTG.data,0,3MTG010xyz\r\n" +
                            p + ",1,0,1MHG,_1MHG.data,0,1MHG010abc\r\n" +
                            p + ",1,1,3MTG,_3MTG.data,0,3MTG010xyz\r\n");
}

TEST_F(AcordhostTest, WriteTreesToBitstreams) {
  fs::path json = file("t.json",
                       "{\"name\": \"ACORD\", \"children\": ["
                       "{\"name\": \"_1MHG\", \"children\": [{\"name\": \"data\", \"value\": \"1MHG010abc\"}]},"
                       "{\"name\": \"_3MTG\", \"children\": [{\"name\": \"data\", \"value\": \"3MTG010xyz\"}]}]}");
  Result toStdout = run({"write", json.string()});
  EXPECT_EQ(toStdout.code, 0) << toStdout.err;
  EXPECT_EQ(toStdout.out, "1MHG010abc3MTG010xyz");

  // A list of two XML trees gives both messages one after another.
  fs::path xml = file("t.xml",
                      "<messages>\n"
                      "  <ACORD><_1MHG><data value=\"1MHG010abc\"/></_1MHG></ACORD>\n"
                      "  <ACORD><_3MTG><data value=\"3MTG010  z\"/></_3MTG></ACORD>\n"
                      "</messages>\n");
  // Neither half is a whole message: what is written does not parse back, which is an error
  // and writes nothing, unless --force writes it all the same.
  fs::path output = dir_ / "out.acd";
  Result refused = run({"write", xml.string(), "--output", output.string()});
  EXPECT_EQ(refused.code, 2);
  EXPECT_NE(refused.err.find("acordhost: " + xml.string() + ": tree 0: what was written does not "
                             "parse back: exception 0xcfff000b"),
            std::string::npos)
      << refused.err;
  EXPECT_FALSE(fs::exists(output));
  Result toFile = run({"write", "--force", xml.string(), "--output", output.string()});
  EXPECT_EQ(toFile.code, 0) << toFile.err;
  EXPECT_EQ(toFile.out, "");
  // The test plug-in parses a lone trailer; only the first tree lacks one.
  EXPECT_EQ(toFile.err, "acordhost: " + xml.string() +
                            ": tree 0: what was written does not parse back: exception 0xcfff000b "
                            "in checkMessageFormat (cliplugin:600): No message trailer group found "
                            "[inserts: \"\" \"\"] (written anyway: --force)\n");
  EXPECT_EQ(readAll(output), "1MHG010abc3MTG010  z");
}

TEST_F(AcordhostTest, RejectedTreesWriteNothing) {
  fs::path output = dir_ / "out.acd";
  fs::path malformed = file("bad.json", "{\"name\": \"ACORD\",\n \"children\": [}");
  Result syntax = run({"write", malformed.string(), "--output", output.string()});
  EXPECT_EQ(syntax.code, 2);
  EXPECT_NE(syntax.err.find("line 2"), std::string::npos) << syntax.err;
  EXPECT_FALSE(fs::exists(output));

  // The second tree's segment has a name the plug-in cannot write: exception, no output.
  fs::path rejected = file("rejected.json",
                           "[{\"name\": \"ACORD\", \"children\": [{\"name\": \"_1MHG\", \"children\": "
                           "[{\"name\": \"data\", \"value\": \"1MHG010abc\"}]}]},"
                           " {\"name\": \"ACORD\", \"children\": [{\"name\": \"Header\"}]}]");
  Result plugin = run({"write", rejected.string(), "--output", output.string()});
  EXPECT_EQ(plugin.code, 2);
  // The line names the tree and its segment element (by index in writing order and name).
  EXPECT_NE(plugin.err.find("acordhost: " + rejected.string() +
                            ": tree 1: segment 0 (Header): exception 0xcfff0017 in "
                            "createOutputSegment (cliplugin:1526): Error 110 getting meta data "
                            "for segment Heade [inserts: \"Heade\" \"0\"]\n"),
            std::string::npos)
      << plugin.err;
  EXPECT_FALSE(fs::exists(output));
}

TEST_F(AcordhostTest, RoundtripReportsTheFirstDifference) {
  fs::path same = file("same.acd", kSmall + "\r\n" + kSmall);
  Result identical = run({"roundtrip", same.string()});
  EXPECT_EQ(identical.code, 0) << identical.err;
  EXPECT_EQ(identical.out, same.string() + ": message 0: identical, 2 segments\n" +
                               same.string() + ": message 1: identical, 2 segments\n");

  // The test plug-in writes 'q' as 'Q': segment 1 (3MTG), column 8 differs in message 1.
  fs::path lossy = file("lossy.acd", kSmall + segment("1MHG", "abc") + segment("3MTG", "xqz"));
  Result differs = run({"roundtrip", lossy.string()});
  EXPECT_EQ(differs.code, 4);
  EXPECT_EQ(differs.out, lossy.string() + ": message 0: identical, 2 segments\n" +
                             lossy.string() +
                             ": message 1: differs: segment 1 (3MTG) column 8: input 0x71 'q', "
                             "output 0x51 'Q'\n");
}

TEST_F(AcordhostTest, ManagementMessages) {
  // Body: "0000" "0000", the command padded to 8, each operand padded to 8.
  Result reply = run({"mgmt", "FLUSH", "2TRG", "1MHG", "--format", "xml"}, true,
                     "ACORDMETADIR=/from/env");
  EXPECT_EQ(reply.code, 0) << reply.err;
  EXPECT_EQ(reply.out,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<ACORD type=\"name\">\n"
            "  <Reply type=\"name\">\n"
            "    <command type=\"name-value\" value=\"FLUSH   \" />\n"
            "    <operands type=\"name-value\" value=\"2TRG    1MHG    \" />\n"
            "    <metadir type=\"name-value\" value=\"/from/env\" />\n"
            "    <contexts type=\"name-value\" value=\"1\" />\n"
            "  </Reply>\n"
            "</ACORD>\n");

  // A command the system's plug-in does not know is told; this plug-in answers it all the same.
  Result unknown = run({"mgmt", "NOSUCH"});
  EXPECT_EQ(unknown.code, 0) << unknown.err;
  EXPECT_EQ(unknown.err,
            "acordhost: mgmt NOSUCH: not a command the plug-in of this system knows (STATS, "
            "DUMPSTAT, GETLEVEL, FLUSH, FLUSHALL, CACHSTAT, TRACEON, TRACEOFF, TRACSTAT)\n");

  // --mgmt replies follow the file's tree in the same list, in order; --metadata is in the
  // environment when the plug-in is loaded.
  fs::path message = file("m.acd", kSmall);
  fs::path metadata = dir_ / "meta";
  fs::create_directories(metadata);
  Result after = run({"parse", message.string(), "--mgmt", "STATS", "--mgmt", "FLUSH:A,B",
                      "--metadata", metadata.string(), "--format", "csv"});
  EXPECT_EQ(after.code, 0) << after.err;
  std::string m = message.string();
  std::string d = metadata.string();
  EXPECT_EQ(after.out, "file,message,segment,code,path,occurrence,value\r\n" +
                           m + ",0,0,1MHG,_1MHG.data,0,1MHG010abc\r\n" +
                           m + ",0,1,3MTG,_3MTG.data,0,3MTG010xyz\r\n"
                           "mgmt STATS,0,0,,Reply.command,0,\"STATS   \"\r\n"
                           "mgmt STATS,0,0,,Reply.operands,0,\r\n"
                           "mgmt STATS,0,0,,Reply.metadir,0," + d + "\r\n"
                           // One context: the file and both requests ran on one thread,
                           // which reused its parser instance.
                           "mgmt STATS,0,0,,Reply.contexts,0,1\r\n"
                           "mgmt FLUSH,1,0,,Reply.command,0,\"FLUSH   \"\r\n"
                           "mgmt FLUSH,1,0,,Reply.operands,0,\"A       B       \"\r\n"
                           "mgmt FLUSH,1,0,,Reply.metadir,0," + d + "\r\n"
                           "mgmt FLUSH,1,0,,Reply.contexts,0,1\r\n");
}

TEST_F(AcordhostTest, BenchReportsEveryThreadCount) {
  fs::path message = file("m.acd", kSmall);
  Result result = run({"bench", message.string(), "--threads", "1,2", "--seconds", "0.05"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out.rfind("threads 1: ", 0), 0u) << result.out;
  EXPECT_NE(result.out.find("\nthreads 2: "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("errors 0\n"), std::string::npos) << result.out;
}

TEST_F(AcordhostTest, VersionAndHelpOnTheProgramAndEveryCommand) {
  for (std::string command : {"", "parse", "write", "roundtrip", "mgmt", "bench"}) {
    std::vector<std::string> args;
    if (!command.empty()) args.push_back(command);
    args.push_back("--version");
    Result version = run(args, false);
    EXPECT_EQ(version.code, 0) << command << version.err;
    EXPECT_EQ(version.out, std::string("acordhost ") + ACORD_VERSION + "\n") << command;
    EXPECT_EQ(version.err, "") << command;
    args.back() = "-h";
    Result help = run(args, false);
    EXPECT_EQ(help.code, 0) << command << help.err;
    EXPECT_NE(help.out.find("Usage: acordhost"), std::string::npos) << command << help.out;
    EXPECT_NE(help.out.find("--version"), std::string::npos) << command;
  }
}

TEST_F(AcordhostTest, DashIsStandardInputAndOutput) {
  fs::path message = file("m.acd", kSmall);
  const std::string csv = "file,message,segment,code,path,occurrence,value\r\n"
                          "-,0,0,1MHG,_1MHG.data,0,1MHG010abc\r\n"
                          "-,0,1,3MTG,_3MTG.data,0,3MTG010xyz\r\n";
  Result parse = runWith({"parse", "--format", "csv", "-"}, message.string());
  EXPECT_EQ(parse.code, 0) << parse.err;
  EXPECT_EQ(parse.out, csv);

  // With other files, in its place; read once.
  Result mixed = runWith({"parse", "--format", "csv", message.string(), "-"}, message.string());
  EXPECT_EQ(mixed.code, 0) << mixed.err;
  const std::string m = message.string();
  EXPECT_EQ(mixed.out, "file,message,segment,code,path,occurrence,value\r\n" +
                           m + ",0,0,1MHG,_1MHG.data,0,1MHG010abc\r\n" +
                           m + ",0,1,3MTG,_3MTG.data,0,3MTG010xyz\r\n"
                           "-,0,0,1MHG,_1MHG.data,0,1MHG010abc\r\n"
                           "-,0,1,3MTG,_3MTG.data,0,3MTG010xyz\r\n");
  Result twice = runWith({"parse", "-", "-"}, message.string());
  EXPECT_EQ(twice.code, 3);
  EXPECT_NE(twice.err.find("- (standard input) is given more than once"), std::string::npos)
      << twice.err;

  Result roundtrip = runWith({"roundtrip", "-"}, message.string());
  EXPECT_EQ(roundtrip.code, 0) << roundtrip.err;
  EXPECT_EQ(roundtrip.out, "-: message 0: identical, 2 segments\n");

  // A tree from standard input, written to standard output; no file named "-" appears.
  fs::path tree = file("t.json",
                       "{\"name\": \"ACORD\", \"children\": ["
                       "{\"name\": \"_1MHG\", \"children\": [{\"name\": \"data\", \"value\": \"1MHG010abc\"}]},"
                       "{\"name\": \"_3MTG\", \"children\": [{\"name\": \"data\", \"value\": \"3MTG010xyz\"}]}]}");
  Result write = runWith({"write", "-", "--output", "-"}, tree.string());
  EXPECT_EQ(write.code, 0) << write.err;
  EXPECT_EQ(write.out, "1MHG010abc3MTG010xyz");
  EXPECT_FALSE(fs::exists(dir_ / "-"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "-"));
}

TEST_F(AcordhostTest, MgmtTakesOneValueAndTheFilesFollow) {
  fs::path message = file("m.acd", kSmall);
  const std::string m = message.string();
  const std::string d = dir_.string();
  Result result = run({"parse", "--format", "csv", "--mgmt", "STATS", m, "--mgmt", "FLUSH:A"});
  EXPECT_EQ(result.code, 0) << result.err;
  EXPECT_EQ(result.out, "file,message,segment,code,path,occurrence,value\r\n" +
                            m + ",0,0,1MHG,_1MHG.data,0,1MHG010abc\r\n" +
                            m + ",0,1,3MTG,_3MTG.data,0,3MTG010xyz\r\n"
                            "mgmt STATS,0,0,,Reply.command,0,\"STATS   \"\r\n"
                            "mgmt STATS,0,0,,Reply.operands,0,\r\n"
                            "mgmt STATS,0,0,,Reply.metadir,0," + d + "\r\n"
                            "mgmt STATS,0,0,,Reply.contexts,0,1\r\n"
                            "mgmt FLUSH,1,0,,Reply.command,0,\"FLUSH   \"\r\n"
                            "mgmt FLUSH,1,0,,Reply.operands,0,\"A       \"\r\n"
                            "mgmt FLUSH,1,0,,Reply.metadir,0," + d + "\r\n"
                            "mgmt FLUSH,1,0,,Reply.contexts,0,1\r\n");
  EXPECT_EQ(result.err, "");
}

TEST_F(AcordhostTest, MetadataDirectoryIsCheckedHoweverItIsGiven) {
  fs::path message = file("m.acd", kSmall);
  fs::path plain = file("plain", "not a directory");
  const std::string gone = (dir_ / "gone").string();
  struct Case {
    std::vector<std::string> args;
    std::string env;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"parse", message.string()}, "ACORDMETADIR=" + quote(gone),
       "acordhost: metadata directory " + gone + " (ACORDMETADIR) does not exist\n"},
      {{"roundtrip", message.string()}, "ACORDMETADIR=" + quote(plain.string()),
       "acordhost: metadata directory " + plain.string() + " (ACORDMETADIR) is not a directory\n"},
      {{"parse", message.string(), "--metadata", gone}, "",
       "acordhost: metadata directory " + gone + " (--metadata) does not exist\n"},
      {{"parse", message.string()}, "ACORDMETADIR=",
       "acordhost: the metadata directory (ACORDMETADIR) is empty\n"},
      {{"parse", message.string()}, "ACORDMETADIR=" + quote(dir_.string() + "/" + std::string(250, 'd')),
       "acordhost: metadata directory " + dir_.string() + "/" + std::string(250, 'd') +
           " (ACORDMETADIR) is longer than 254 characters\n"},
  };
  for (const Case& c : cases) {
    Result result = run(c.args, true, c.env);
    EXPECT_EQ(result.code, 3) << c.env;
    EXPECT_EQ(result.err, c.err) << c.env;
    EXPECT_EQ(result.out, "") << c.env;
  }
  // Without the variable the plug-in's default is checked (where it exists, the run goes on).
  if (!fs::exists("/var/acord")) {
    Result unset = run({"parse", message.string()}, true, "env -u ACORDMETADIR ACORDMETADIR_=");
    EXPECT_EQ(unset.code, 3);
    EXPECT_EQ(unset.err, "acordhost: metadata directory /var/acord (the default; set "
                         "ACORDMETADIR or give --metadata) does not exist\n");
  }
  // A management request reads no metadata: it runs all the same.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"mgmt", "STATS"}, {"parse", "--mgmt", "STATS"}}) {
    Result management = run(args, true, "ACORDMETADIR=" + quote(gone));
    EXPECT_EQ(management.code, 0) << management.err;
    EXPECT_NE(management.out.find("\"value\": \"" + gone + "\""), std::string::npos)
        << management.out;
  }
}

TEST_F(AcordhostTest, AFailingLoneMessagePrintsAnEmptyList) {
  // The test plug-in rejects the length field " 12".
  fs::path bad = file("bad.acd", "1MHG 12abcde3MTG010end");
  Result xml = run({"parse", "--format", "xml", bad.string()});
  EXPECT_EQ(xml.code, 2);
  EXPECT_EQ(xml.out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<messages>\n</messages>\n");
  Result json = run({"parse", bad.string()});
  EXPECT_EQ(json.code, 2);
  EXPECT_EQ(json.out, "[]\n");
  Result csv = run({"parse", "--format", "csv", bad.string()});
  EXPECT_EQ(csv.code, 2);
  EXPECT_EQ(csv.out, "file,message,segment,code,path,occurrence,value\r\n");
  // Read back, the empty list is no tree at all.
  fs::path listed = file("empty.xml", xml.out);
  Result write = run({"write", listed.string()});
  EXPECT_EQ(write.code, 0) << write.err;
  EXPECT_EQ(write.out, "");
}

TEST_F(AcordhostTest, LostStandardOutputIsExitThree) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  fs::path message = file("m.acd", kSmall);
  fs::path tree = file("t.json",
                       "{\"name\": \"ACORD\", \"children\": ["
                       "{\"name\": \"_1MHG\", \"children\": [{\"name\": \"data\", \"value\": \"1MHG010abc\"}]},"
                       "{\"name\": \"_3MTG\", \"children\": [{\"name\": \"data\", \"value\": \"3MTG010xyz\"}]}]}");
  std::string many;
  for (int i = 0; i < 300; ++i) many += kSmall + "\n";
  fs::path big = file("many.acd", many);
  const std::vector<std::vector<std::string>> cases = {
      {"parse", message.string()},
      {"parse", "--format", "xml", "--jobs", "4", big.string()},
      {"parse", "--format", "csv", "--mgmt", "STATS"},
      {"mgmt", "STATS"},
      {"roundtrip", message.string()},
      {"write", tree.string()},
      {"write", tree.string(), "--output", "/dev/full"},
  };
  for (const auto& args : cases) {
    Result result = runWith(args, "/dev/null", "/dev/full");
    EXPECT_EQ(result.code, 3) << args[0] << " " << args.back();
    const std::string expected = args.back() == "/dev/full"
                                     ? "acordhost: cannot write /dev/full: No space left on device\n"
                                     : "acordhost: cannot write standard output: No space left on device\n";
    EXPECT_EQ(result.err, expected) << args[0] << " " << args.back();
  }
}

// --help and --version print what was asked for; when it cannot be written, that is no
// success, for every program: acordhost (and each command) ends with 3 as for any lost output,
// the tools with 1.
TEST_F(AcordhostTest, HelpAndVersionIntoAFullFileAreNoSuccess) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "needs /dev/full";
  for (std::string command : {"", "parse", "write", "roundtrip", "mgmt", "bench"}) {
    for (const char* option : {"--help", "--version"}) {
      std::vector<std::string> args;
      if (!command.empty()) args.push_back(command);
      args.push_back(option);
      Result result = runWith(args, "/dev/null", "/dev/full");
      EXPECT_EQ(result.code, 3) << command << " " << option;
      EXPECT_EQ(result.err.rfind("acordhost: cannot write standard output: ", 0), 0u)
          << command << " " << option << ": " << result.err;
    }
  }
  for (const char* tool : {"korvath", "talmek", "nubrel"}) {
    const std::string binary = (fs::path(ACORD_BIN_DIR) / tool).string();
    for (const char* option : {"--help", "--version"}) {
      Result full = cli_test::runShell(quote(binary) + " " + option, dir_, "/dev/null",
                                       "/dev/full");
      EXPECT_EQ(full.code, 1) << tool << " " << option;
      EXPECT_EQ(full.err, std::string(tool) +
                              ": cannot write standard output: No space left on device\n")
          << tool << " " << option;
      // Where it can be written, the same is a success.
      Result fine = cli_test::runShell(quote(binary) + " " + option, dir_);
      EXPECT_EQ(fine.code, 0) << tool << " " << option << ": " << fine.err;
      EXPECT_NE(fine.out, "") << tool << " " << option;
    }
  }
}

TEST_F(AcordhostTest, FifosAndProcessSubstitutionsAreReadAsStreams) {
  // A FIFO named is read as standard input is, whoever writes it; timeout only guards against a
  // hang (of the writer too, should the reader never come).
  fs::path fifo = dir_ / "fifo.acd";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path message = file("m.acd", kSmall);
  const std::string writer = "{ timeout 20 cat " + quote(message.string()) + " >" +
                             quote(fifo.string()) + " & } ; timeout 20";
  const std::string rows = ",0,0,1MHG,_1MHG.data,0,1MHG010abc\r\n";
  Result parsed = run({"parse", "--format", "csv", fifo.string()}, true, writer);
  EXPECT_EQ(parsed.code, 0) << parsed.err;
  EXPECT_EQ(parsed.out, "file,message,segment,code,path,occurrence,value\r\n" +
                            fifo.string() + rows + fifo.string() +
                            ",0,1,3MTG,_3MTG.data,0,3MTG010xyz\r\n");
  EXPECT_EQ(parsed.err, "");
  Result roundtrip = run({"roundtrip", fifo.string()}, true, writer);
  EXPECT_EQ(roundtrip.code, 0) << roundtrip.err;

  // A process substitution is a pipe named /dev/fd/N.
  if (std::system("command -v bash >/dev/null 2>&1") == 0) {
    const std::string inner = "timeout 20 " + quote(ACORDHOST_BINARY) +
                              " parse --format csv <(cat " + quote(message.string()) +
                              ") --plugin " + quote(CLI_TEST_PLUGIN);
    Result substituted = cli_test::runShell(
        "ACORDMETADIR=" + quote(dir_.string()) + " bash -c " + quote(inner), dir_);
    EXPECT_EQ(substituted.code, 0) << substituted.err;
    EXPECT_NE(substituted.out.find(rows), std::string::npos) << substituted.out;
    EXPECT_EQ(substituted.out.rfind("file,message,segment,code,path,occurrence,value\r\n/dev/fd/",
                                    0),
              0u)
        << substituted.out;
  }

  // write reads its tree only from a regular file or from -.
  for (const std::string& stream : {fifo.string(), std::string("/dev/zero")}) {
    Result write = run({"write", stream}, true, "timeout 20");
    EXPECT_EQ(write.code, 3) << stream;
    EXPECT_EQ(write.err.rfind("acordhost: cannot read " + stream + ": ", 0), 0u) << write.err;
    EXPECT_NE(write.err.find("not a regular file (give - to read standard input)\n"),
              std::string::npos)
        << write.err;
  }
  // A socket is none of these.
  fs::path socketPath = dir_ / "s.sock";
  if (std::system(("command -v python3 >/dev/null 2>&1 && python3 -c 'import socket,sys; "
                   "socket.socket(socket.AF_UNIX).bind(sys.argv[1])' " +
                   quote(socketPath.string()))
                      .c_str()) == 0) {
    Result socket = run({"parse", socketPath.string()});
    EXPECT_EQ(socket.code, 3);
    EXPECT_EQ(socket.err, "acordhost: " + socketPath.string() +
                              ": not a regular file, FIFO or character device\n");
  }
}

TEST_F(AcordhostTest, InputsAreWithinTheLimit) {
  fs::path message = file("m.acd", kSmall);
  // parse reads a plain file as a stream, of any size, but one message may hold at most
  // 1 GiB: here the first header's length field is no length, so the whole file of 1 GiB and
  // one byte (sparse: no disk is used) is one message, refused before it is read, named or
  // as standard input.
  fs::path huge = dir_ / "huge.acd";
  std::ofstream(huge, std::ios::binary).put('1');
  fs::resize_file(huge, (uintmax_t{1} << 30) + 1);
  const std::string tooLong =
      ": message 0 at byte offset 0 is longer than the limit of 1073741824 bytes\n";
  Result named = run({"parse", huge.string()});
  EXPECT_EQ(named.code, 3);
  EXPECT_EQ(named.err, "acordhost: cannot read " + huge.string() + tooLong);
  EXPECT_EQ(named.out, "[]\n");
  Result parsedIn = runWith({"parse", "-"}, huge.string());
  EXPECT_EQ(parsedIn.code, 3);
  EXPECT_EQ(parsedIn.err, "acordhost: cannot read -" + tooLong);
  // An archive is expanded in memory: one over the limit is refused before it is read.
  fs::path hugeZip = dir_ / "huge.zip";
  std::ofstream(hugeZip, std::ios::binary) << "PK\x03\x04";
  fs::resize_file(hugeZip, (uintmax_t{1} << 30) + 1);
  Result archive = run({"parse", hugeZip.string()});
  EXPECT_EQ(archive.code, 3);
  EXPECT_EQ(archive.err, "acordhost: cannot read " + hugeZip.string() +
                             ": the file is larger than the limit of 1073741824 bytes\n");
  // roundtrip reads a plain file as parse reads it; write reads a named tree whole, within
  // the limit.
  Result piped = runWith({"roundtrip", "-"}, huge.string());
  EXPECT_EQ(piped.code, 3);
  EXPECT_EQ(piped.err, "acordhost: cannot read -" + tooLong);
  Result tree = run({"write", huge.string()});
  EXPECT_EQ(tree.code, 3);
  EXPECT_EQ(tree.err, "acordhost: cannot read " + huge.string() +
                          ": the file is larger than the limit of 1073741824 bytes\n");

  // Inside a directory only regular files are taken: a FIFO there is passed over.
  fs::create_directories(dir_ / "in");
  fs::copy_file(message, dir_ / "in" / "a.acd");
  ASSERT_EQ(mkfifo((dir_ / "in" / "b.acd").c_str(), 0600), 0);
  Result directory = run({"parse", "--format", "csv", (dir_ / "in").string()}, true, "timeout 20");
  EXPECT_EQ(directory.code, 0) << directory.err;
  EXPECT_NE(directory.out.find("a.acd,0,1,3MTG"), std::string::npos) << directory.out;
}

TEST_F(AcordhostTest, OutputFileIsReplacedWholeOrNotAtAll) {
  fs::path output = file("out.acd", "old content");
  std::string trees = "[";
  std::string expected;
  // Four messages of 910 bytes each: 3,640 bytes to write.
  for (int t = 0; t < 4; ++t) {
    std::string header = segment("1MHG", std::string(893, static_cast<char>('a' + t)));
    trees += std::string(t == 0 ? "" : ",") +
             "{\"name\": \"ACORD\", \"children\": [{\"name\": \"_1MHG\", \"children\": "
             "[{\"name\": \"data\", \"value\": \"" + header + "\"}]}, {\"name\": \"_3MTG\", "
             "\"children\": [{\"name\": \"data\", \"value\": \"3MTG010xyz\"}]}]}";
    expected += header + "3MTG010xyz";
  }
  fs::path tree = file("t.json", trees + "]");
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      if (name.rfind(".out.acd.", 0) == 0) names.push_back(name);
    }
    return names;
  };
  // A file size limit of 1 KiB (or 512 bytes) stops the write part way: the old file stays,
  // no temporary file is left.
  Result limited = run({"write", tree.string(), "--output", output.string()}, true,
                       "ulimit -f 1;");
  EXPECT_EQ(limited.code, 3) << limited.err;
  EXPECT_EQ(limited.err, "acordhost: cannot write " + output.string() + ": File too large\n");
  EXPECT_EQ(readAll(output), "old content");
  EXPECT_TRUE(leftovers().empty());

  // A rejected tree: nothing is written, the old file stays.
  fs::path rejected = file("rejected.json", "{\"name\": \"ACORD\", \"children\": [{\"name\": \"Header\"}]}");
  Result refused = run({"write", rejected.string(), "--output", output.string()});
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(readAll(output), "old content");

  // Success replaces it, keeping its permissions.
  fs::permissions(output, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  Result written = run({"write", tree.string(), "--output", output.string()});
  EXPECT_EQ(written.code, 0) << written.err;
  EXPECT_EQ(written.err, "");
  EXPECT_EQ(readAll(output), expected);
  EXPECT_EQ(fs::status(output).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_TRUE(leftovers().empty());

  // Through a symbolic link the file it names is replaced; the link stays.
  fs::path link = dir_ / "link.acd";
  fs::create_symlink(output, link);
  Result throughLink = run({"write", tree.string(), "--output", link.string()});
  EXPECT_EQ(throughLink.code, 0) << throughLink.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readAll(output), expected);
}

// A stream is read up to the limit and no further: /dev/zero, which never ends, is stopped there
// with a clear reason; a FIFO within the limit is read whole, one past it refused.
TEST(ReadFileTest, StreamsStopAtTheLimit) {
  std::vector<uint8_t> bytes;
  std::string reason;
  constexpr size_t kLimit = 3 * 65536 + 5;  // not a multiple of a read's block
  if (fs::exists("/dev/zero")) {
    EXPECT_FALSE(acordhost::readFile("/dev/zero", bytes, reason, kLimit));
    EXPECT_EQ(reason, "the stream is larger than the limit of 196613 bytes");
    EXPECT_TRUE(bytes.empty());
  }
  char pattern[] = "/tmp/acordhost_fifo_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path fifo = fs::path(pattern) / "f";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const size_t size : {size_t{0}, size_t{1000}, kLimit, kLimit + 1}) {
    SCOPED_TRACE(size);
    const std::string data(size, 'x');
    // The writer opens without blocking (so that it cannot hang when no reader comes), as
    // soon as the reader is there; then writes and closes, which ends the stream.
    std::thread writer([&] {
      int fd = -1;
      for (int tries = 0; fd < 0 && tries < 2000; ++tries) {
        fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) ::usleep(10000);
      }
      if (fd < 0) return;
      ::fcntl(fd, F_SETFL, 0);
      for (size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    const bool read = acordhost::readFile(fifo.string(), bytes, reason, kLimit);
    writer.join();
    if (size <= kLimit) {
      EXPECT_TRUE(read) << reason;
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), data);
    } else {
      EXPECT_FALSE(read);
      EXPECT_EQ(reason, "the stream is larger than the limit of 196613 bytes");
    }
  }
  fs::remove_all(pattern);
}

TEST(ManagementOptionTest, SplitsAndPads) {
  acordhost::ManagementRequest request;
  std::string reason;
  ASSERT_TRUE(acordhost::parseManagementOption("FLUSH:2TRG,,ABCDEFGH", request, reason));
  EXPECT_EQ(request.command, "FLUSH");
  EXPECT_EQ(request.operands, (std::vector<std::string>{"2TRG", "", "ABCDEFGH"}));
  // An empty operand is eight blanks: the prefix that flushes every file.
  EXPECT_EQ(acordhost::managementBody(request),
            "00000000FLUSH   2TRG            ABCDEFGH");
  ASSERT_TRUE(acordhost::parseManagementOption("STATS", request, reason));
  EXPECT_EQ(acordhost::managementBody(request), "00000000STATS   ");
  EXPECT_FALSE(acordhost::parseManagementOption("STATS:\x01", request, reason));
  EXPECT_FALSE(acordhost::parseManagementOption("", request, reason));
}

TEST(PrintableNameTest, ControlCharactersAndBytesThatAreNoUtf8AreEscaped) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"inbox/a.al3", "inbox/a.al3"},
      {"", ""},
      {"a\nacordhost: forged", "a\\x0Aacordhost: forged"},
      {"\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
      {"tab\there\r", "tab\\x09here\\x0D"},
      {"del\x7F", "del\\x7F"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x93\x84"},
      {"csi\xC2\x9B" "31m", "csi\\xC2\\x9B31m"},       // U+009B, the one-character CSI
      {"latin1 \xE9t\xE9", "latin1 \\xE9t\\xE9"},      // no UTF-8
      {"cut \xE2\x82", "cut \\xE2\\x82"},              // a sequence cut short
      {"overlong \xC0\xAF \xE0\x80\xAF", "overlong \\xC0\\xAF \\xE0\\x80\\xAF"},
      {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
      {"beyond \xF4\x90\x80\x80", "beyond \\xF4\\x90\\x80\\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(acordhost::printableName(c.name), c.shown);
  }
}

}  // namespace
