/*
 * Defines the acordhost command line with CLI11 and hands a parsed one to the function that
 * carries out the chosen subcommand. The option structs are locals of run, and CLI11 writes
 * straight into their fields while parsing, so they are declared before the options bound to them
 * and read only after app.parse has returned. Small helpers register the option groups that
 * several subcommands share, which keeps names, help and checks alike. CLI11 checks single values;
 * rules that join several options are checked after parsing, before the subcommand starts. A
 * refused command line ends with the usage exit code, with a spelling hint when some unknown
 * option is close to a real one.
 */
#include "host/cli/app.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "host/cli/commands.h"
#include "host/cli/printer.h"

namespace acordhost {

namespace {

// Binds each option to a field by reference, so the struct must stay in place until parsing is
// over. capture_default_str copies the field's value at this moment into the help text, so
// defaults have to be set before this call.
void addCommonOptions(CLI::App& command, CommonOptions& options) {
  command.add_option("--plugin", options.plugin,
                     "Parser plug-in to load (default: Veskor.lil beside acordhost, else the\n"
                     "installed ../lib/acord/Veskor.lil)");
  command.add_option("--class", options.parserClass, "Parser class to use")->capture_default_str();
  command.add_option("--metadata", options.metadata,
                     "Metadata directory: sets ACORDMETADIR before the plug-in is loaded "
                     "(default: ACORDMETADIR, else /var/acord; checked before any message)");
  command.add_option("--ccsid", options.ccsid, "Code page of the messages (CodedCharSetId)")
      ->capture_default_str();
  command.add_option("--encoding", options.encoding, "Numeric encoding of the messages")
      ->capture_default_str();
  command.add_option("--message-set", options.messageSet, "MessageSet property of the messages");
}

void addTolerantOption(CLI::App& command, CommonOptions& options) {
  command.add_flag("--tolerant-lengths", options.tolerantLengths,
                   "Parse a segment whose length differs from its metadata's instead of "
                   "rejecting it: sets ACORD_TOLERANT_LENGTHS=1 before the plug-in is loaded");
  // IsMember refuses other words while parsing, so after a successful parse a given value is one
  // of these two; without the option the field keeps its initial value.
  command
      .add_option("--unknown-segments", options.unknownSegments,
                  "keep: a segment without metadata becomes one element holding its characters "
                  "and is written back from it; reject (default): such a message is rejected. "
                  "Sets or clears ACORD_UNKNOWN_SEGMENTS before the plug-in is loaded")
      ->check(CLI::IsMember({"keep", "reject"}));
}

// The files a directory run takes: repeatable shell patterns.
void addPatternOptions(CLI::App& command, std::vector<std::string>& include,
                       std::vector<std::string>& exclude) {
  // An option bound to a vector would otherwise swallow all the plain words after it. With extra
  // arguments off, "--include *.a b.bin" takes one pattern and leaves b.bin to FILE, and repeating
  // the option adds further patterns.
  command
      .add_option("--include", include,
                  "Directories: take only files matching GLOB (repeatable; a pattern with / "
                  "matches the path below the directory, else the file name)")
      ->allow_extra_args(false);
  command.add_option("--exclude", exclude, "Directories: leave out files matching GLOB (repeatable)")
      ->allow_extra_args(false);
}

void addSummaryOptions(CLI::App& command, bool& summary, bool& quiet) {
  command.add_flag("--summary", summary,
                   "Print the summary line on standard error even for one file");
  command.add_flag("--quiet,-q", quiet, "No summary line and no progress line");
}

// The run report and the quarantine of parse and roundtrip.
void addRunRecordOptions(CLI::App& command, std::string& report, std::string& quarantine) {
  command.add_option("--report", report,
                     "Write a run report to FILE (JSON Lines): a record per message, where it "
                     "lies and why it was rejected, then a summary record; replaced whole");
  command.add_option("--quarantine", quarantine,
                     "Write the bytes of every rejected message to a file of its own in DIR "
                     "(created when missing), named by its source and index");
}

// The xlsx switch changes the help text and the accepted words together; parse passes true, mgmt
// false. Keep both in step when adding a form.
void addFormatOption(CLI::App& command, std::string& format, bool xlsx) {
  auto* option = command.add_option(
      "--format", format,
      xlsx ? "Output form: xml, json, csv, or xlsx (a workbook of the fields view; needs --output)"
           : "Output form: xml, json or csv");
  option->capture_default_str();
  if (xlsx) {
    option->check(CLI::IsMember({"xml", "json", "csv", "xlsx"}));
  } else {
    option->check(CLI::IsMember({"xml", "json", "csv"}));
  }
}

// The edit distance of two words (insertions, deletions, substitutions).
size_t distance(const std::string& a, const std::string& b) {
  // One row of the usual table is enough: before the pass for i, row[j] is the distance between
  // the first i - 1 characters of a and the first j of b.
  std::vector<size_t> row(b.size() + 1);
  // Reaching j characters from an empty word takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Saves the previous row's value to the left, which the next line overwrites but a
    // substitution still needs.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // Here row[j] still belongs to the previous row (a deletion), row[j - 1] already to this one
      // (an insertion), and diagonal stands for a match or substitution. For "ab" against "b" the
      // row goes from 0 1 to 1 1 and then 2 1, so the distance is 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// For a command line CLI11 refused: the first "--word" that is no option of the command given
// (or of acordhost itself) and the nearest option that is, within a third of its length.
std::string suggestion(const CLI::App& app, int argc, const char* const* argv) {
  // Stays at the application itself when no word names a subcommand; then only its own options are
  // candidates.
  const CLI::App* command = &app;
  for (int i = 1; i < argc; ++i) {
    // The filter that accepts everything makes CLI11 list the registered subcommands; without a
    // filter it would list just those already parsed, which a failed parse may not have reached.
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
      if (sub->get_name() == argv[i]) command = sub;
    }
    if (command != &app) break;
  }
  std::vector<std::string> names;
  // When no subcommand was found both scopes are the application and its names are listed twice,
  // which does not change the result.
  for (const CLI::App* scope : {&app, command}) {
    for (const CLI::Option* option : scope->get_options()) {
      // CLI11 keeps long names without their dashes, so they are put back to compare with the
      // words as typed.
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
  }
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // What follows a bare "--" is positional, even when it begins with dashes.
    if (word == "--") break;
    if (word.rfind("--", 0) != 0) continue;
    // Cuts an attached value, so "--formt=xml" is compared as "--formt"; without "=" the whole
    // word stays.
    word = word.substr(0, word.find('='));
    if (std::find(names.begin(), names.end(), word) != names.end()) continue;
    std::string best;
    // One more than the largest distance accepted, as the comparison below is strict. "--formt"
    // has 7 characters with its dashes, so the limit is 7 / 3 + 1 = 3 and up to 2 edits pass;
    // "--format" is 1 away.
    size_t bestDistance = word.size() / 3 + 1;
    for (const std::string& name : names) {
      const size_t d = distance(word, name);
      // On a tie the earlier name stays, so the application's options win over the subcommand's.
      if (d < bestDistance) {
        bestDistance = d;
        best = name;
      }
    }
    // Ends the search at the first unknown word even if nothing is near it; later words are not
    // tried.
    return best.empty() ? std::string() : "unknown option " + word + ": did you mean " + best + "?";
  }
  return std::string();
}

// write --view fields and what goes with it, and --force.
void addWriteFieldsOptions(CLI::App& command, WriteOptions& options) {
  command.add_flag("--force", options.force,
                   "Write the output even when it does not parse back (the error is still told)");
  command
      .add_option("--view", options.view,
                  "tree: TREE is the lossless tree (default); fields: TREE is the fields view "
                  "(JSON, JSON Lines, CSV or xlsx, as parse --view fields writes it)")
      ->capture_default_str()
      ->check(CLI::IsMember({"tree", "fields"}));
  // No default is captured here: run takes an empty format to mean that the option was not given.
  command
      .add_option("--format", options.format,
                  "Fields view: json, csv or xlsx (default: from the file's extension, else json)")
      ->check(CLI::IsMember({"json", "csv", "xlsx"}));
  command
      .add_option("--century-pivot", options.centuryPivot,
                  "Fields view: a date written into a six-digit field must lie in 19YY from YY "
                  "on or 20YY below it")
      ->capture_default_str()
      ->check(CLI::Range(0, host::kMaxCenturyPivot));
}

}  // namespace

ExitCode run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  CLI::App app("acordhost: parse and write ACORD messages with a parser plug-in", "acordhost");
  // Exactly one subcommand is needed, which is what lets run end in bench without testing for it.
  app.require_subcommand(1);

  ParseOptions parse;
  CLI::App* parseCommand = app.add_subcommand(
      "parse", "Parse message files (several messages per file are split) and print the trees, or "
               "their fields views (--view fields)");
  addCommonOptions(*parseCommand, parse.common);
  // Not marked as required, unlike FILE of roundtrip and bench, so a parse command without files
  // gets past CLI11 and on to checkParseOptions.
  parseCommand->add_option("FILE", parse.inputs,
                           "Message files or directories (recursed, sorted), - for standard input");
  addFormatOption(*parseCommand, parse.format, true);
  // Kept because parse.view holds a value either way; only the option's count tells an explicit
  // --view from the default.
  CLI::Option* viewOption =
      parseCommand
          ->add_option("--view", parse.view,
                       "tree: the lossless tree (default); fields: per segment its id, parent, "
                       "level, iteration and the fields that carry data, typed (numbers, "
                       "booleans, dates, times), for reading and spreadsheets; nested: the "
                       "fields view's segments nested by their headers' parent references "
                       "(xml, json)")
          ->capture_default_str()
          ->check(CLI::IsMember({"tree", "fields", "nested"}));
  parseCommand
      ->add_option("--century-pivot", parse.centuryPivot,
                   "Fields and nested views: a six-digit date's year YY is 19YY from YY on, "
                   "20YY below it")
      ->capture_default_str()
      ->check(CLI::Range(0, host::kMaxCenturyPivot));
  parseCommand->add_flag("--labels", parse.labels,
                         "Fields and nested views: add each field's description from labels.tsv of the "
                         "metadata directory");
  parseCommand->add_flag("--compact", parse.compact,
                         "JSON: each message on one line (JSON Lines), no list around them");
  parseCommand->add_flag("--bom", parse.bom,
                         "CSV: begin with a UTF-8 byte order mark, so that spreadsheets read UTF-8");
  parseCommand->add_option("--output,-o", parse.output,
                           "xlsx: the workbook to write (replaced whole or not at all)");
  parseCommand->add_option("--jobs", parse.jobs, "Parse in this many threads")
      ->capture_default_str()
      ->check(CLI::Range(1u, 256u));
  parseCommand->add_flag("--whole", parse.whole,
                         "Hand each file to the plug-in as one bitstream, without splitting it "
                         "into messages (so that what follows a trailer is seen by the parser)");
  // One value each time: the words after it are files again.
  addTolerantOption(*parseCommand, parse.common);
  addPatternOptions(*parseCommand, parse.include, parse.exclude);
  addSummaryOptions(*parseCommand, parse.summary, parse.quiet);
  addRunRecordOptions(*parseCommand, parse.report, parse.quarantine);
  parseCommand
      ->add_option("--mgmt", parse.management,
                   "After the files, send management message COMMAND[:OPERAND,...] and print "
                   "the reply (repeatable, one message each time)")
      ->allow_extra_args(false);

  WriteOptions write;
  CLI::App* writeCommand =
      app.add_subcommand("write", "Write the bitstream of a tree (XML or JSON, one or a list)");
  addCommonOptions(*writeCommand, write.common);
  writeCommand->add_option("TREE", write.tree, "Tree file, - for standard input")->required();
  writeCommand->add_option("--output,-o", write.output,
                           "Output file, - for standard output (default: standard output)");
  writeCommand->add_flag("--strict", write.strict,
                         "A value cut to fit its field is an error (exit 2, nothing written)");
  writeCommand
      ->add_option("--segment-end", write.segmentEnd,
                   "Written after each segment: none, lf or crlf")
      ->capture_default_str()
      ->check(CLI::IsMember({"none", "lf", "crlf"}));
  addTolerantOption(*writeCommand, write.common);
  addWriteFieldsOptions(*writeCommand, write);

  RoundtripOptions roundtrip;
  CLI::App* roundtripCommand = app.add_subcommand(
      "roundtrip", "Parse, write and compare; report the first difference by segment and column");
  addCommonOptions(*roundtripCommand, roundtrip.common);
  roundtripCommand->add_option("FILE", roundtrip.inputs,
                               "Message files or directories, - for standard input")
      ->required();
  addTolerantOption(*roundtripCommand, roundtrip.common);
  addPatternOptions(*roundtripCommand, roundtrip.include, roundtrip.exclude);
  addSummaryOptions(*roundtripCommand, roundtrip.summary, roundtrip.quiet);
  addRunRecordOptions(*roundtripCommand, roundtrip.report, roundtrip.quarantine);

  ManagementOptions management;
  // Bound apart from management and joined into its request after parsing.
  std::string command;
  std::vector<std::string> operands;
  CLI::App* managementCommand =
      app.add_subcommand("mgmt", "Send a management message (MessageSet SYSTMGMT), print the reply");
  addCommonOptions(*managementCommand, management.common);
  managementCommand->add_option("COMMAND", command, "STATS, DUMPSTAT, GETLEVEL, FLUSH, FLUSHALL, "
                                                    "CACHSTAT, TRACEON, TRACEOFF, TRACSTAT")
      ->required();
  managementCommand->add_option("OPERANDS", operands, "Operands, each padded to 8 characters");
  addFormatOption(*managementCommand, management.format, false);

  BenchOptions bench;
  CLI::App* benchCommand =
      app.add_subcommand("bench", "Measure parse throughput over threads");
  addCommonOptions(*benchCommand, bench.common);
  benchCommand->add_option("FILE", bench.inputs, "Message files or directories")->required();
  // The comma splits one word into several counts, so "1,2,4" gives three, and the range applies
  // to each.
  benchCommand->add_option("--threads", bench.threads, "Thread counts to measure")
      ->delimiter(',')
      ->capture_default_str()
      ->check(CLI::Range(1u, 256u));
  benchCommand->add_option("--seconds", bench.seconds, "Time per thread count")
      ->capture_default_str()
      ->check(CLI::Range(0.01, 3600.0));
  benchCommand->add_flag("--write", bench.write, "Also write every parsed tree back");
  addTolerantOption(*benchCommand, bench.common);
  addPatternOptions(*benchCommand, bench.include, bench.exclude);

  // A subcommand does not inherit the flag, so it is set on each one for "acordhost parse
  // --version" to work as well. The loop variable hides the string of the same name within the
  // loop.
  for (CLI::App* command : {&app, parseCommand, writeCommand, roundtripCommand,
                            managementCommand, benchCommand}) {
    command->set_version_flag("--version", std::string("acordhost ") + ACORD_VERSION,
                              "Print the name and version and exit");
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // CLI11 also reports --help and --version by throwing; exit code 0 tells them from real
    // errors.
    if (error.get_exit_code() == 0) {
      // --help and --version print what was asked for: lost, they are no success.
      OutputStatus status(out);
      app.exit(error, out, err);
      return status.finish(err) ? ExitCode::kSuccess : ExitCode::kLoad;
    }
    // The program's name first, as on every other error line, and the option meant when a
    // word is close to one.
    err << "acordhost: " << error.what() << '\n';
    // The hint is worked out from the words alone, whatever CLI11 complained about, and is left
    // out when empty.
    if (std::string hint = suggestion(app, argc, argv); !hint.empty()) {
      err << "acordhost: " << hint << '\n';
    }
    err << "Run with --help for more information.\n";
    return ExitCode::kUsage;
  }

  // A subcommand converts to true when it was the one given on the command line.
  if (*parseCommand) {
    std::string reason;
    // Rules CLI11's checks of single values do not cover; the reason is filled in for the message.
    if (!checkParseOptions(parse, viewOption->count() > 0, reason)) {
      err << "acordhost: parse: " << reason << '\n';
      return ExitCode::kUsage;
    }
    // Not an option: progress is wanted only when standard error is a terminal, so logs and pipes
    // do not get it.
    parse.progress = isatty(STDERR_FILENO) == 1;
    return runParse(parse, out, err);
  }
  if (*writeCommand) {
    if (write.view == "fields") {
      // Compared with the default's text, so an explicit "--segment-end none" is accepted with the
      // fields view.
      if (write.segmentEnd != "none") {
        err << "acordhost: write: --segment-end goes with the tree view only\n";
        return ExitCode::kUsage;
      }
      return runWriteFields(write, out, err);
    }
    // The tree view refuses any --format, even one that matches the file.
    if (!write.format.empty()) {
      err << "acordhost: write: --format goes with --view fields (a tree's form is read from it)\n";
      return ExitCode::kUsage;
    }
    return runWrite(write, out, err);
  }
  if (*roundtripCommand) return runRoundtrip(roundtrip, out, err);
  if (*managementCommand) {
    management.request = ManagementRequest{command, operands};
    std::string reason;
    // Checked before runManagement is called, so a bad request ends as a usage error.
    if (!checkManagementRequest(management.request, reason)) {
      err << "acordhost: mgmt: " << reason << '\n';
      return ExitCode::kUsage;
    }
    return runManagement(management, out, err);
  }
  return runBench(bench, out, err);
}

}  // namespace acordhost
