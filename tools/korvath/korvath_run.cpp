/*
 * Drives one whole run: it checks the command line, feeds copybook statements into a single
 * layout, and turns that layout into a data file and a text report. Inputs and the COPY members
 * inside them are read through a stack of readers, so a member's statements arrive exactly where
 * its COPY stood. Report text collects in memory, and both outputs stay uncommitted until reading
 * is over, which lets a run stop early without replacing anything. Unreadable text and refused
 * descriptions do not stop the reading; they raise flags that later withhold the data file. The
 * layout must be finished, and its limit checked, before entries are made from it.
 */
#include "tools/korvath/korvath_run.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "mtd/file_io.h"
#include "mtd/mtd_format.h"
#include "mtd/tool_reports.h"
#include "tools/korvath/copy_members.h"
#include "tools/korvath/copybook_layout.h"
#include "tools/korvath/copybook_reader.h"
#include "tools/korvath/korvath_report.h"

#ifndef ACORD_VERSION
// Used when the build does not define a version, so that --version still compiles and prints
// something.
#define ACORD_VERSION "unknown"
#endif

namespace korvath {
namespace {

void printUsage(std::ostream& console, const std::string& program) {
  console << "\nKORVATH V1.00\n"
          << "\nCommand usage is:\n\n"
          << formatText("  %s cobol-file-name data-file-name\n\n", program.c_str())
          << "A report file is printed with with the name of\n"
          << "the COBOL copy book and an extension of msg\n";
}

// --help: the usage text, then every file the program reads and writes, its exit codes and
// where it is documented.
void printHelp(std::ostream& console, const std::string& program) {
  printUsage(console, program);
  console << "\nReads the files named on the command line:\n"
             "  cobol-file-name  one copybook, or several joined by \"+\" (a.cpy+b.cpy) read in\n"
             "                   order as one file; each a regular file of at most 16 MiB\n"
             "and the members its COPY statements name, looked up beside the copybook that\n"
             "copies them, then in each directory given before the file names with -I DIR\n"
             "(repeatable); a member name is a plain file name, never a path\n"
             "Writes, each replaced whole at the end of a run:\n"
             "  data-file-name   the record's .mtd file (the name is used as it is)\n"
             "  NAME.msg         the report: the first copybook's name cut at its first \".\",\n"
             "                   plus \".msg\" (5PAY.cpy gives 5PAY.msg); replacing a report of\n"
             "                   nubrel or talmek is told on standard error\n"
             "Exit codes:\n"
             "  0    complete run (also --help and --version)\n"
             "  1    usage, or an output that would be an input or the other output\n"
             "  100  a copybook cannot be read (a later one: the run ends with what was read)\n"
             "  101  the report cannot be written\n"
             "  102  the data file cannot be written, or the record is beyond a limit\n"
             "  103  copybook text not read or descriptions refused (the report says which and\n"
             "       why): the data file is not written\n"
             "  104  an input is no copybook: nothing is written, earlier outputs stay as they were\n"
             "Options: -h, --help this text; --version the version\n"
             "Documentation: man korvath; korvath.md in share/doc/acord (docs/ of the source)\n";
}

// Cuts the list at each "+" and keeps empty parts: "a++b" gives "a", "" and "b", and an empty list
// gives one empty name. The result therefore holds at least one name, which run relies on when it
// takes inputs[0] without a check.
std::vector<std::string> splitInputList(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = list.find('+', start);
    // For "a.cpy+b.cpy" the first pass finds plus = 5 and takes 5 characters from 0; the second
    // starts at 6, finds no "+", and npos takes the rest.
    names.push_back(list.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return names;
}

// Gives an empty text for kNone; callers ask only after they have seen another limit. The casts to
// long long match %lld whatever integer type the constants have.
std::string limitMessage(LayoutLimit limit) {
  switch (limit) {
    case LayoutLimit::kTooManyVariables:
      return formatText("Too many variables - at most %d in one record\n", kMaxVariables);
    case LayoutLimit::kNamesTooLong:
      return formatText("Names too long - at most %lld bytes of names in one record\n",
                        static_cast<long long>(kMaxNamesBytes));
    case LayoutLimit::kAreaTooLarge:
      return formatText("Record too large - at most %lld bytes in one record\n",
                        static_cast<long long>(kMaxAreaLength));
    case LayoutLimit::kNone:
      break;
  }
  return {};
}

// True when the name is taken by something that is not a regular file (a directory, say):
// no file can be put there.
bool takenByNonFile(const std::string& path) {
  struct stat info {};
  // A name that does not exist makes stat fail and so counts as free. stat follows symbolic links,
  // so a link to a directory counts as taken.
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// Reads one copybook. On failure, the message for the console and the report.
bool readCopybook(const std::string& name, std::string& text, std::string& message) {
  // The reason is passed on only for a file that is not regular or is too large; for other
  // failures the message carries the name alone. message is left untouched on success.
  std::string reason;
  const mtd::ReadStatus status = mtd::readRegularFile(name, kMaxCopybookBytes, text, reason);
  if (status == mtd::ReadStatus::kOk) return true;
  if (status == mtd::ReadStatus::kNotRegular || status == mtd::ReadStatus::kTooLarge) {
    message = formatText("Unable to open input file - %s (%s)\n", name.c_str(), reason.c_str());
  } else {
    message = formatText("Unable to open input file - %s\n", name.c_str());
  }
  return false;
}

// Text passed over, as it goes into a report line: control characters shown as "?", long
// texts cut.
std::string printable(std::string_view text) {
  std::string out;
  // The cut is counted in bytes of the input; the three extra bytes reserved are for the "..."
  // that marks a cut.
  const std::size_t n = std::min(text.size(), kMaxReportedText);
  out.reserve(n + 3);
  for (std::size_t i = 0; i < n; ++i) {
    // Without the unsigned cast, bytes from 0x80 up could be negative where char is signed, would
    // compare below 0x20 and turn into "?".
    const auto c = static_cast<unsigned char>(text[i]);
    out.push_back(c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c));
  }
  if (text.size() > n) out += "...";
  return out;
}

ExitCode run(const std::vector<std::string>& args, std::ostream& console) {
  const std::string program = args.empty() ? std::string("korvath") : args[0];
  if (args.size() >= 2 && args[1] == "--version") {
    console << "korvath " << ACORD_VERSION << "\n";
    return ExitCode::kOk;
  }
  if (args.size() >= 2 && (args[1] == "-h" || args[1] == "--help")) {
    printHelp(console, program);
    return ExitCode::kOk;
  }
  // -I DIR (or -IDIR), repeated: further directories for COPY members.
  std::vector<std::string> includes;
  // Index of the first file name once the options are passed. With "-I lib a.cpy a.mtd" it moves
  // from 1 to 3, and the names are args[3] and args[4].
  std::size_t first = 1;
  // rfind with position 0 can match only at the start, so this is a prefix test. Options are
  // recognised only before the file names.
  while (first < args.size() && args[first].rfind("-I", 0) == 0) {
    if (args[first].size() > 2) {
      includes.push_back(args[first].substr(2));
      ++first;
    } else if (first + 1 < args.size()) {
      includes.push_back(args[first + 1]);
      first += 2;
    } else {
      printUsage(console, program);
      return ExitCode::kUsage;
    }
  }
  // Both file names must be present; the size test comes first because the tests after it index
  // args[first]. A "?" as first or second character, as in "?" or "-?", asks for the usage text.
  if (args.size() < first + 2 || (!args[first].empty() && args[first][0] == '?') ||
      (args[first].size() > 1 && args[first][1] == '?')) {
    printUsage(console, program);
    return ExitCode::kUsage;
  }
  const std::vector<std::string> inputs = splitInputList(args[first]);
  const std::string& dataName = args[first + 1];
  const std::string messageName = reportName(inputs[0]);

  // An output that is an input, or the other output, would destroy what the run reads or
  // writes: the arguments are refused before anything is touched.
  auto refuse = [&](const std::string& what) {
    console << what;
    printUsage(console, program);
    return ExitCode::kUsage;
  };
  if (mtd::sameFile(dataName, messageName)) {
    return refuse(formatText("The data file %s would be the report file\n", dataName.c_str()));
  }
  for (const std::string& in : inputs) {
    if (mtd::sameFile(messageName, in)) {
      return refuse(formatText("The report file %s would be the input copybook %s\n",
                               messageName.c_str(), in.c_str()));
    }
    if (mtd::sameFile(dataName, in)) {
      return refuse(formatText("The data file %s would be the input copybook %s\n",
                               dataName.c_str(), in.c_str()));
    }
  }

  std::string text;
  std::string message;
  // The first copybook is read before either output is opened, so a wrong name ends the run with a
  // console message and no report. A later input that fails is handled differently, in the main
  // loop.
  if (!readCopybook(inputs[0], text, message)) {
    console << message;
    return ExitCode::kInputFile;
  }
  // Optional, so that no AtomicFile is made for a name that can never take one; the test of
  // !report must stand before report->ok().
  std::optional<mtd::AtomicFile> report;
  if (!takenByNonFile(messageName)) report.emplace(messageName);
  if (!report || !report->ok()) {
    console << formatText("Unable to open message file - %s\n", messageName.c_str());
    return ExitCode::kReportFile;
  }
  // Opened before any parsing, although it may never be committed, so that an unusable name is
  // told at once. Returns that do not reach its commit leave the earlier data file alone.
  std::optional<mtd::AtomicFile> data;
  if (!takenByNonFile(dataName)) data.emplace(dataName);
  if (!data || !data->ok()) {
    console << formatText("Unable to open data file - %s\n", dataName.c_str());
    return ExitCode::kDataFile;
  }

  std::string out;  // the report's text
  // Writes the collected report and gives back the caller's code, unless the report itself fails:
  // then kReportFile takes its place. The warning is asked for before the commit, while the
  // earlier report still stands under that name.
  auto commitReport = [&](ExitCode code) {
    std::cerr << mtd::replacedReportWarning(messageName, mtd::ReportTool::kKorvath);
    report->write(out);
    if (!report->commit()) {
      console << formatText("Unable to write message file - %s\n", report->error().c_str());
      return ExitCode::kReportFile;
    }
    return code;
  };
  // A record beyond the fixed tables stops the run; no data file is written.
  auto stopAtLimit = [&](LayoutLimit limit) {
    const std::string limitText = limitMessage(limit);
    console << limitText;
    out += limitText;
    return commitReport(ExitCode::kDataFile);
  };

  // These values span all inputs. One unreadable or refused statement anywhere withholds the data
  // file, and since the layout is shared too, a later input goes on where the one before it ended.
  ExitCode exitCode = ExitCode::kOk;
  bool unreadable = false;
  bool refused = false;
  CopybookLayout layout;
  int32_t totalLines = 0;
  std::size_t current = 0;

  // One copybook being read: an input of the list, or a COPY member inside one.
  struct Frame {
    CopybookReader reader;
    std::string name;
    std::string directory;  // where its own COPY members are looked up first
    std::string path;       // the file, for the cycle check
    // Applies to the statements of this frame only; a member copied from inside it brings its own
    // list.
    std::vector<Replacement> replacing;
  };
  auto directoryOf = [](const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string(".") : name.substr(0, slash);
  };
  // Resolves links and ".." so that one file reached under two names compares equal in the cycle
  // check. If that fails, the name is compared as written.
  auto canonical = [](const std::string& name) {
    std::error_code ec;
    const std::filesystem::path p = std::filesystem::weakly_canonical(name, ec);
    return ec ? name : p.string();
  };
  // Only records the refusal; reading goes on, so one report can list several refused statements.
  auto refuseAt = [&](int32_t line, const std::string& reason) {
    refused = true;
    out += formatText("Description refused at line %d - %s\n", line, reason.c_str());
  };
  // Expands one COPY statement: true when its member was put on the stack.
  std::vector<Frame> frames;
  // On success the member is the top frame and is read next. On a refusal the stack is unchanged
  // and reading goes on after the COPY statement.
  auto openMember = [&](const Statement& statement, const CopyStatement& copy) {
    if (!copy.problem.empty()) {
      refuseAt(statement.line, copy.problem);
      return;
    }
    // Checked before the lookup, so that no name holding a path reaches findMember. Until it has
    // passed, the name is shown through printable.
    if (!isPlainMemberName(copy.member)) {
      refuseAt(statement.line, "COPY member " + printable(copy.member) +
                                   " is no plain file name");
      return;
    }
    // frames also counts the input file itself, hence ">" and not ">=". With a depth of 2, the
    // file and two open members make 3, and a third member is refused.
    if (static_cast<int>(frames.size()) > kMaxCopyDepth) {
      refuseAt(statement.line, formatText("COPY %s nests more than %d members deep",
                                          copy.member.c_str(), kMaxCopyDepth));
      return;
    }
    // The order is the search order: the directory of the copybook that holds the COPY, then the
    // -I directories as given.
    std::vector<std::string> directories = {frames.back().directory};
    directories.insert(directories.end(), includes.begin(), includes.end());
    const std::string found = findMember(copy.member, directories);
    if (found.empty()) {
      refuseAt(statement.line, "COPY member " + copy.member + " not found");
      return;
    }
    const std::string path = canonical(found);
    // Compares with the open frames only. A member copied twice in a row is accepted, because its
    // first frame is gone by then; one that is copied from within itself is still open and is
    // refused.
    for (const Frame& f : frames) {
      if (f.path == path) {
        refuseAt(statement.line, "COPY member " + copy.member + " copies itself");
        return;
      }
    }
    std::string memberText;
    std::string problem;
    if (!readCopybook(found, memberText, problem)) {
      refuseAt(statement.line, "COPY member " + copy.member + " cannot be read");
      return;
    }
    out += formatText("Processing copy member %s\n", found.c_str());
    // push_back may move the frames, so a reference to a frame taken before this call must not be
    // used after it.
    frames.push_back(
        Frame{CopybookReader(std::move(memberText)), found, directoryOf(found), path, copy.replacing});
  };

  out += formatText("Processing file %s\n", inputs[0].c_str());
  while (true) {
    // Must be looked up before the text is moved into the reader in the next statements.
    const bool hasNul = text.find('\0') != std::string::npos;
    frames.clear();
    frames.push_back(Frame{CopybookReader(std::move(text)), inputs[current],
                           directoryOf(inputs[current]), canonical(inputs[current]), {}});
    // The layout counts across inputs, so the difference tells what this input brought.
    // Descriptions from its members count as well: a file of nothing but COPY statements is still
    // a copybook.
    const int32_t descriptionsBefore = layout.descriptionsRead();
    bool fileUnreadable = false;
    int32_t firstUnreadLine = 0;   // of the file itself, not of its members
    bool firstStatement = true;    // of the file itself
    bool startsUnreadable = false;
    // The top frame is read until it ends or a COPY puts another on it. Each round takes the
    // reference anew, since the stack may have changed.
    while (!frames.empty()) {
      Frame& frame = frames.back();
      Statement statement;
      const bool more = frame.reader.next(statement);
      // Taken even when no statement came back, so that notes on lines after the last statement
      // reach the report.
      for (const CopybookReader::Note& note : frame.reader.takeNotes()) {
        out += formatText("Text past column 72 not read at line %d - %s\n", note.line,
                          printable(note.text).c_str());
      }
      if (!more) {
        const int32_t fileLines = frame.reader.linesRead();
        // Added as unsigned, so that a total past the int32 range wraps instead of overflowing.
        // Lines of copied members count too.
        totalLines = static_cast<int32_t>(static_cast<uint32_t>(totalLines) +
                                          static_cast<uint32_t>(fileLines));
        out += formatText("Input lines read %5d  file %s\n", fileLines, frame.name.c_str());
        // The copying frame becomes the top again, and its reader goes on right after the COPY
        // statement.
        frames.pop_back();
        continue;
      }
      // Done before the statement is examined for COPY, so a replacement can also change a COPY
      // nested in this member.
      if (!frame.replacing.empty()) statement.text = applyReplacing(statement.text, frame.replacing);
      // One frame means the statement comes from the input itself, not from a member. This is
      // settled before openMember can grow the stack.
      const bool fileStatement = frames.size() == 1;
      const bool isFirst = fileStatement && firstStatement;
      // Cleared by any statement of the file, a COPY included, so startsUnreadable can be set by
      // the very first one alone.
      if (fileStatement) firstStatement = false;
      if (statement.readable) {
        // A COPY statement is consumed here and never reaches the layout. Unreadable text is not
        // tried as COPY, nor given to the layout.
        if (const auto copy = readCopyStatement(statement.text)) {
          openMember(statement, *copy);
          continue;
        }
      }
      const StatementResult result = statement.readable
                                         ? layout.addStatement(statement.text, statement.line)
                                         : StatementResult::kNotReadable;
      if (result == StatementResult::kTaken) {
        for (const std::string& note : layout.takeNotes()) out += note + '\n';
        if (statement.periodAssumed) {
          out += formatText("No period at the end of the description at line %d - one assumed\n",
                            statement.line);
        }
        // Checked after each statement taken, so reading stops as soon as a limit is passed; lines
        // already collected still go into the report.
        if (layout.limit() != LayoutLimit::kNone) return stopAtLimit(layout.limit());
      } else if (result == StatementResult::kRefused) {
        refuseAt(statement.line, layout.refusal());
      } else {
        // Reached for text the reader could not read and for text the layout did not recognise.
        // Found in a member, it withholds the data file but does not count against the input being
        // a copybook.
        unreadable = true;
        if (fileStatement) {
          fileUnreadable = true;
          if (firstUnreadLine == 0) firstUnreadLine = statement.line;
          if (isFirst) startsUnreadable = true;
        }
        out += formatText("Text not read at line %d - %s\n", statement.line,
                          printable(statement.text).c_str());
      }
    }
    // Text that holds not one data description entry (a document, a program), or binary
    // data (zero bytes) that does not start with one, is no copybook: the run ends before
    // any output is touched.
    const bool noDescription = layout.descriptionsRead() == descriptionsBefore;
    // A letter with unread text and no description is rejected. A file with one description and
    // one unread line is kept and reported. With zero bytes, having no description or an
    // unreadable first statement is enough. An empty or comment-only file without zero bytes
    // passes.
    if ((fileUnreadable || hasNul) && (noDescription || (hasNul && startsUnreadable))) {
      // Zero when the file was rejected for its zero bytes alone, with no unread statement to
      // point at.
      if (firstUnreadLine > 0) {
        console << formatText("%s is not a copybook - line %d is no data description entry\n",
                              inputs[current].c_str(), firstUnreadLine);
      } else {
        console << formatText("%s is not a copybook - it holds zero bytes\n",
                              inputs[current].c_str());
      }
      // The collected report is dropped, including what earlier inputs of the list added to it.
      return ExitCode::kNotACopybook;
    }
    if (current + 1 >= inputs.size()) break;
    ++current;
    // The text was moved into a reader; clearing it gives the string a known state again.
    text.clear();
    if (!readCopybook(inputs[current], text, message)) {
      console << message;
      out += message;
      // The run goes on to the report with what was read so far, and the data file can still be
      // written; the exit code tells of the missing input.
      exitCode = ExitCode::kInputFile;
      break;
    }
    out += formatText("Processing file %s\n", inputs[current].c_str());
  }
  layout.finish();
  for (const std::string& note : layout.takeNotes()) out += note + '\n';
  // Checked once more because finish can add to the layout after the last statement. toEntries
  // narrows offsets and lengths to 32 bits and needs a layout within its limits.
  if (layout.limit() != LayoutLimit::kNone) return stopAtLimit(layout.limit());
  const bool written = !unreadable && !refused;

  out += formatText("\n\n          Variable report for file %s\n\n", inputs[current].c_str());
  out += "Level  Ofs  Len Type Occ  Variable Name\n\n";
  const std::vector<mtd::MtdEntry> entries = toEntries(layout);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Entries count from 0 and layout variables from 1, so entry 0 takes its name from variable 1.
    out += variableLine(entries[i], layout.var(static_cast<int>(i) + 1).name);
  }
  if (written) {
    // Entry 0 is the record group. The image is longer than it by the maximum extension, so a
    // group of 100 bytes with an extension of 20 gives 120. Without entries the group counts as 0.
    const int64_t groupLength = entries.empty() ? 0 : entries[0].leng;
    bool imageComplete = true;
    const std::vector<uint8_t> initString =
        buildInitString(entries, groupLength + layout.maximumExtension(), &imageComplete);
    // An incomplete image is only noted; the data file is still written with the bytes filled so
    // far.
    if (!imageComplete) out += "Initial image not completed - too many table occurrences\n";
    const std::vector<uint8_t> bytes = mtd::MtdWriter::build(entries, layout.names(), initString);
    data->write(bytes.data(), bytes.size());
    // The data file is committed before the report. A failure here returns without commitReport,
    // so an earlier report stays and the reason is seen on the console only.
    if (!data->commit()) {
      console << formatText("Unable to write data file - %s\n", data->error().c_str());
      return ExitCode::kDataFile;
    }
  }

  out += formatText("\nTotals\nInput lines read %5d\n", totalLines);
  out += formatText("Output lines written %5d\n", layout.processedStatements());
  out += formatText("\nTotal number of variables found %d\n", layout.variableCount());
  out += formatText("\nVariables skipped in Redefines clauses %5d\n", layout.skippedStatements());
  out += formatText("\nMaximum length of area in bytes %lld\n",
                    static_cast<long long>(layout.areaOffset() + layout.maximumExtension()));
  if (!written) {
    // When both kinds of trouble occurred, the message names the unread text; the report lines
    // above hold both.
    const std::string notWritten = formatText(
        unreadable ? "Copybook text not read - data file %s not written\n"
                   : "Copybook descriptions refused - data file %s not written\n",
        dataName.c_str());
    out += "\n" + notWritten;
    console << notWritten;
    // Replaces kInputFile if a later input also failed to open.
    exitCode = ExitCode::kUnreadableText;
  }
  return commitReport(exitCode);
}

}  // namespace

// Without a "." find gives npos and the whole name is kept: "PAY" becomes "PAY.msg". With several,
// the first one counts: "PAY.V2.cpy" becomes "PAY.msg".
std::string reportName(const std::string& firstCopybook) {
  return firstCopybook.substr(0, firstCopybook.find('.')) + ".msg";
}

// Turns running out of memory, or a string or vector asked to grow past its maximum size, into an
// exit code. Both handlers are empty on purpose and fall through to the one message below; other
// exceptions pass on to the caller.
ExitCode runKorvath(const std::vector<std::string>& args, std::ostream& console) {
  try {
    return run(args, console);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Every output is still uncommitted here and has been taken back.
  console << "Not enough memory - no data file written\n";
  return ExitCode::kDataFile;
}

}  // namespace korvath
