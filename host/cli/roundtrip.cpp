/*
 * Checks that messages survive a parse and a write: runRoundtrip parses every message it reads
 * into a node tree, writes the tree back and compares the segments byte by byte. The helpers
 * before it find the first difference and word it in the message's code page, and judge the line
 * ends between segments apart, since the written bytes have none. A rejected message goes to the
 * error stream, the report and, if wanted, the quarantine, and the run continues with the next
 * one. The exit code only gets worse along the way, through worse(). The report and quarantine are
 * checked before the first input is opened, and the report is committed after the last.
 */
#include "host/cli/commands.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>

#include "host/cli/inputs.h"
#include "host/cli/printer.h"
#include "host/cli/report.h"
#include "host/split.h"
#include "host/render.h"

namespace acordhost {

namespace {

// Gives the byte in hex and, when the code page has a printable character for it, that character:
// 0xC1 in code page 500 reads 0xC1 'A'. Control characters and U+FFFD show the hex value alone.
std::string describeByte(const host::ByteTable& table, unsigned char byte) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "0x%02X", byte);
  char16_t c = table[byte];
  std::string shown = c < 0x20 || c == 0x7F || c == 0xFFFD
                          ? std::string()
                          : " '" + host::escapeText(std::u16string_view(&c, 1),
                                                    host::EscapeContext::kJson) + "'";
  return hex + shown;
}

std::string segmentLabel(const host::ByteTable& table, const std::string& segment, size_t index) {
  std::u16string code;
  // The code is the first four bytes of the segment, decoded; a shorter segment gives a shorter
  // label instead of a read past its end.
  for (size_t i = 0; i < 4 && i < segment.size(); ++i) code += table[static_cast<uint8_t>(segment[i])];
  return "segment " + std::to_string(index) + " (" + printable(toUtf8(code)) + ")";
}

// The first difference between the segments read and those written, empty when none.
std::string firstDifference(const host::ByteTable& table, const std::vector<std::string>& input,
                            const std::vector<std::string>& output) {
  for (size_t s = 0; s < std::min(input.size(), output.size()); ++s) {
    const std::string& a = input[s];
    const std::string& b = output[s];
    if (a == b) continue;
    // The column is a byte position counted from 0: "ABCD1" against "ABCD2" differs at column 4.
    // When one segment is the start of the other, the scan stops at the shorter length and that
    // side reads "end of segment".
    size_t column = 0;
    while (column < a.size() && column < b.size() && a[column] == b[column]) ++column;
    std::string label = segmentLabel(table, a, s) + " column " + std::to_string(column) + ": ";
    std::string inputText = column < a.size() ? describeByte(table, a[column]) : "end of segment";
    std::string outputText = column < b.size() ? describeByte(table, b[column]) : "end of segment";
    return label + "input " + inputText + ", output " + outputText;
  }
  // Reached only when all the segments both sides have are equal, so the first unmatched one sits
  // at the shorter count: with 5 read and 3 written it is segment 3 of the input.
  if (input.size() != output.size()) {
    const auto& longer = input.size() > output.size() ? input : output;
    size_t s = std::min(input.size(), output.size());
    return "input has " + std::to_string(input.size()) + " segments, output " +
           std::to_string(output.size()) + "; first unmatched: " + segmentLabel(table, longer[s], s);
  }
  return std::string();
}

std::vector<std::string> inputSegments(std::span<const uint8_t> message,
                                       const host::ByteTable& table) {
  std::vector<std::string> segments = host::messageSegments(message, table);
  // The parser turns a NUL byte into the blank of the code page; compare what it read.
  const char blank = static_cast<char>(host::blankByte(table));
  // Only the input side is changed. Without this, a NUL read as a blank and written as a blank
  // would be reported as a difference.
  for (std::string& segment : segments) std::replace(segment.begin(), segment.end(), '\0', blank);
  return segments;
}

// What follows the segments of a message: the same line end after every one of them, which
// write --segment-end writes back, or something it cannot write.
struct LineEnds {
  std::string end;        // the bytes after each segment, when the same after every one
  // Stays true, with an empty end, for a message of fewer than two segments, which has nothing
  // between segments to compare.
  bool uniform = true;
  std::string fault;      // when not uniform: the first segment that differs and how
};

// Whether end is one of the line ends write --segment-end writes, read in the message's code
// page (CR LF is 0x0D 0x0A in code page 437, 0x0D 0x25 in 500 and 1047).
bool writableEnd(const host::ByteTable& table, const std::string& end) {
  std::u16string text;
  for (char c : end) text += table[static_cast<unsigned char>(c)];
  // Matches the whole end, so an empty end, a lone CR or a doubled LF is not writable. Callers
  // that treat an empty end as harmless must test for it themselves.
  return text == u"\r\n" || text == u"\n";
}

std::string describeEnd(const host::ByteTable& table, const std::string& end) {
  if (end.empty()) return "nothing";
  // The table gives one character per byte, so the length alone tells the two writable ends apart.
  // Other ends are listed byte by byte, so a lone CR reads 0x0D.
  if (end.size() == 2 && writableEnd(table, end)) return "CR LF";
  if (end.size() == 1 && writableEnd(table, end)) return "LF";
  std::string text;
  for (char c : end) text += (text.empty() ? "" : " ") + describeByte(table, static_cast<unsigned char>(c));
  return text;
}

// The ends between the segments; the one after the trailer lies between messages and is not
// the segments' (a file's last message may lack it).
LineEnds lineEnds(std::span<const uint8_t> message, const host::ByteTable& table) {
  LineEnds ends;
  std::vector<host::SegmentPlace> places = host::segmentPlaces(message, table);
  // Written as s + 1 < size so that an empty list does not wrap around, and so that the last
  // segment is left out.
  for (size_t s = 0; s + 1 < places.size(); ++s) {
    const host::SegmentPlace& place = places[s];
    std::string end;
    // The bytes may be cut out only when both offsets are present, in order and within the
    // message; the iterator arithmetic below relies on these tests.
    bool known = place.byteEnd != std::string::npos && place.nextOffset != std::string::npos &&
                 place.byteEnd <= place.nextOffset && place.nextOffset <= message.size();
    if (known) end.assign(message.begin() + static_cast<std::ptrdiff_t>(place.byteEnd),
                          message.begin() + static_cast<std::ptrdiff_t>(place.nextOffset));
    // The end after segment 0 becomes the measure for the rest. With ends CR LF, CR LF and
    // nothing, the fault names segment 2. An end that is not known is a fault even at segment 0,
    // where there are no earlier segments to mention.
    if (s == 0 && known) {
      ends.end = end;
    } else if (!known || end != ends.end) {
      std::u16string code;
      for (char c : place.code) code += table[static_cast<uint8_t>(c)];
      ends.uniform = false;
      ends.fault = "line ends: segment " + std::to_string(s) + " (" + printable(toUtf8(code)) +
                   ") is followed by " + (known ? describeEnd(table, end) : "part of a run") +
                   (s == 0 ? "" : ", the segments before it by " + describeEnd(table, ends.end)) +
                   "; write --segment-end writes the same end after every segment";
      return ends;
    }
  }
  return ends;
}

}  // namespace

// Returns the worst code met: kRejected for a rejected message, kDifference for one that came back
// changed or has line ends that cannot be written back, and kLoad for an input, report, quarantine
// or output that failed. Most failures do not stop the run; failing to open the session or prepare
// the records does, and so does lost output.
ExitCode runRoundtrip(const RoundtripOptions& options, std::ostream& out, std::ostream& err) {
  InputList inputs = collectInputs(options.inputs, err, options.include, options.exclude);
  const auto start = std::chrono::steady_clock::now();
  RunCounts counts;
  // Missing inputs set the code but do not end the run: the inputs that were found are still
  // processed.
  ExitCode code = inputs.missing > 0 ? ExitCode::kLoad : ExitCode::kSuccess;
  ExitCode openCode = ExitCode::kSuccess;
  std::unique_ptr<Session> session = Session::open(options.common, err, openCode);
  if (!session) return worse(code, openCode);
  const host::ByteTable& table = session->byteTable();
  RunReport report(options.report);
  const Quarantine quarantine(options.quarantine);
  size_t quarantined = 0;
  // Must come before the first message is parsed, so that an unusable report or quarantine costs
  // no work. Returning here leaves the report uncommitted.
  if (ExitCode failed =
          prepareRunRecords("roundtrip", options.report, report, quarantine, inputs.files, err);
      failed != ExitCode::kSuccess) {
    return worse(code, failed);
  }
  // Tolerated segments are told by the fields view's reading of the metadata.
  std::unique_ptr<host::ViewMetadata> viewMetadata;
  // Stays null when tolerant lengths are off, and the lambda below then skips building a fields
  // view for each message.
  if (tolerantLengthsOn()) {
    viewMetadata = std::make_unique<host::ViewMetadata>(
        options.common.metadata.empty() ? host::ViewMetadata::directoryFromEnvironment()
                                        : options.common.metadata,
        false);
  }
  const bool keeps = unknownSegmentsKept();
  OutputStatus status(out);
  // One message of a file (or member) named file, found at offset in it; head: the file, or
  // its first bytes, for a rejection's hint.
  auto roundtripMessage = [&](const std::string& file, const std::string& path,
                              const std::string& member, size_t m, size_t offset,
                              std::span<const uint8_t> message, std::span<const uint8_t> head) {
    std::vector<uint8_t> written;
    // Counted before the parse, so rejected messages are part of the totals too.
    ++counts.messages;
    counts.bytes += message.size();
    ReportRecord record;
    // The record and the quarantine take the path, with the archive member apart; file is the name
    // shown in the printed lines.
    record.file = path;
    record.member = member;
    record.index = m;
    record.offset = offset;
    record.length = message.size();
    // Parsing, counting the tolerated segments and writing share one try: a tree that parses but
    // cannot be written is rejected like a message that does not parse.
    try {
      host::Node root = session->parseToNode(message, session->properties());
      if (keeps) record.kept = keptSegments(root);
      // Added before the write, so segments kept in a message that then fails to be written still
      // count.
      counts.kept += record.kept;
      if (viewMetadata) {
        host::ViewBuildOptions build;
        build.ccsid = session->ccsid();
        build.segmentCodes = session->segmentCodes(message);
        counts.tolerated += toleratedSegments(host::buildFieldsView(root, *viewMetadata, build));
      }
      written = session->writeFromNode(root);
    } catch (...) {
      std::string description = describeCurrentException();
      std::string segment = session->rejectedSegment(message, offset);
      // Must be set before the hint is asked for, which dereferences it.
      record.rejection = session->rejection(message, offset);
      std::string hint = session->hint(head, message, *record.rejection);
      err << "acordhost: " << printableName(file) << ": message " << m << " at byte offset "
          << offset << ": " << description << (segment.empty() ? "" : "; rejected " + segment)
          << '\n';
      // The error line stays the one the Python binding raises; the hint follows it.
      if (!hint.empty()) err << "acordhost: hint: " << hint << '\n';
      ++counts.rejected;
      code = worse(code, ExitCode::kRejected);
      if (quarantine.wanted()) {
        std::string why;
        // A failed put leaves the path empty, so the record has no quarantined key. The message
        // stays rejected, the code also takes in kLoad, and the run goes on.
        record.quarantined = quarantine.put(path, member, m, message, why);
        if (record.quarantined.empty()) {
          err << "acordhost: --quarantine: " << why << '\n';
          code = worse(code, ExitCode::kLoad);
        } else {
          ++quarantined;
        }
      }
      // Written after the quarantine so that the record can name the file. The return ends this
      // message only.
      report.message(record);
      return;
    }
    std::vector<std::string> input = inputSegments(message, table);
    std::vector<std::string> output = host::messageSegments(written, table);
    std::string difference = firstDifference(table, input, output);
    // The plug-in writes no line ends: those of the input are compared with the one end
    // write --segment-end puts after every segment.
    LineEnds ends = lineEnds(message, table);
    // A difference in the bytes of a segment comes first; a fault in the line ends is told only
    // when all segments match.
    if (difference.empty() && !ends.uniform) difference = ends.fault;
    record.roundtrip = difference.empty() ? "identical" : "differs";
    report.message(record);
    // Cleared so that status.check() after the writes gives the reason for a failure among them,
    // not an errno left by earlier calls.
    errno = 0;
    out << printableName(file) << ": message " << m << ": ";
    if (difference.empty()) {
      out << "identical, " << input.size() << " segments";
      const bool writable = writableEnd(table, ends.end);
      if (writable) {
        out << " (" << describeEnd(table, ends.end) << " after each segment, written back)";
      } else if (!ends.end.empty()) {
        out << " (" << describeEnd(table, ends.end)
            << " after each segment, not written back: --segment-end writes LF or CR LF)";
      }
      out << '\n';
      // Segments that match but are all followed by an end such as a lone CR print as identical,
      // and so says the record, yet the exit code is kDifference because that end cannot be
      // written back. No end at all is no difference.
      if (!ends.end.empty() && !writable) {
        code = worse(code, ExitCode::kDifference);
      }
    } else {
      out << "differs: " << difference << '\n';
      code = worse(code, ExitCode::kDifference);
    }
    status.check();
  };
  auto unreadable = [&](const std::string& path, const std::string& reason) {
    err << "acordhost: cannot read " << printableName(path) << ": " << printableName(reason)
        << '\n';
    code = worse(code, ExitCode::kLoad);
    report.unreadable(path, reason);
  };
  for (const std::string& path : inputs.files) {
    // Once output is lost, further results could not be shown, so the loops stop; the summary, the
    // report and the final check still follow.
    if (status.failed()) break;
    std::string reason;
    ParseInput opened;
    if (!openParseInput(path, table, false, opened, reason, options.include, options.exclude)) {
      unreadable(path, reason);
      continue;
    }
    if (opened.stream) {
      // A plain file is read as a stream, as parse reads it.
      MessageStream& stream = *opened.stream;
      ++counts.files;
      StreamMessage message;
      MessageStream::Result result = MessageStream::Result::kEnd;
      // The output is tested before the next message is fetched, so nothing more is read after a
      // failed write.
      while (!status.failed() &&
             (result = stream.next(message, reason)) == MessageStream::Result::kMessage) {
        roundtripMessage(path, path, "", message.index, message.offset, message.bytes,
                         stream.head());
      }
      if (status.failed()) break;
      // A read failure part way through keeps the results of the messages already handled, and the
      // padding seen up to then is still added.
      if (result == MessageStream::Result::kFailed) unreadable(path, reason);
      counts.padding += stream.padding();
      continue;
    }
    for (const InputFile& input : opened.members) {
      if (status.failed()) break;
      ++counts.files;
      size_t padding = 0;
      std::vector<host::ByteSpan> spans = fileMessages(input.bytes, table, false, &padding);
      counts.padding += padding;
      // m starts again at 0 for each member, and the offsets count within that member's bytes. A
      // span from 100 to 350 passes the 250 bytes that start at 100.
      for (size_t m = 0; m < spans.size() && !status.failed(); ++m) {
        roundtripMessage(input.name, path, input.member, m, spans[m].begin,
                         std::span<const uint8_t>(input.bytes)
                             .subspan(spans[m].begin, spans[m].end - spans[m].begin),
                         input.bytes);
      }
    }
  }
  // The first count covers an archive with several members, the second several inputs of which
  // some could not be opened. The quiet option wins over an explicit summary option.
  if (!options.quiet && (options.summary || counts.files > 1 || inputs.files.size() > 1)) {
    printSummary(err, counts, std::chrono::steady_clock::now() - start);
  }
  // Runs even after lost output, so the report covers the messages handled up to that point.
  if (!report.finish(counts, quarantined)) {
    err << "acordhost: " << report.error() << '\n';
    code = worse(code, ExitCode::kLoad);
  }
  // The flush can bring out a write error that buffering had hidden, so the exit code is not
  // settled before this.
  if (!status.finish(err)) code = worse(code, ExitCode::kLoad);
  return code;
}

}  // namespace acordhost
