#include "host/cli/commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "host/cli/inputs.h"
#include "host/cli/printer.h"
#include "host/render.h"

namespace acordhost {

namespace {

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
    size_t column = 0;
    while (column < a.size() && column < b.size() && a[column] == b[column]) ++column;
    std::string label = segmentLabel(table, a, s) + " column " + std::to_string(column) + ": ";
    std::string inputText = column < a.size() ? describeByte(table, a[column]) : "end of segment";
    std::string outputText = column < b.size() ? describeByte(table, b[column]) : "end of segment";
    return label + "input " + inputText + ", output " + outputText;
  }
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
  for (std::string& segment : segments) std::replace(segment.begin(), segment.end(), '\0', blank);
  return segments;
}

}  // namespace

ExitCode runRoundtrip(const RoundtripOptions& options, std::ostream& out, std::ostream& err) {
  InputList inputs = collectInputs(options.inputs, err);
  ExitCode code = inputs.missing > 0 ? ExitCode::kLoad : ExitCode::kSuccess;
  ExitCode openCode = ExitCode::kSuccess;
  std::unique_ptr<Session> session = Session::open(options.common, err, openCode);
  if (!session) return worse(code, openCode);
  const host::ByteTable& table = session->byteTable();
  OutputStatus status(out);
  for (const std::string& file : inputs.files) {
    if (status.failed()) break;
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!readFile(file, bytes, reason)) {
      err << "acordhost: cannot read " << file << ": " << reason << '\n';
      code = worse(code, ExitCode::kLoad);
      continue;
    }
    std::vector<host::ByteSpan> spans = host::splitMessages(bytes, table);
    for (size_t m = 0; m < spans.size() && !status.failed(); ++m) {
      std::span<const uint8_t> message =
          std::span<const uint8_t>(bytes).subspan(spans[m].begin, spans[m].end - spans[m].begin);
      std::vector<uint8_t> written;
      try {
        written = session->writeFromNode(session->parseToNode(message, session->properties()));
      } catch (...) {
        err << "acordhost: " << file << ": message " << m << " at byte offset " << spans[m].begin
            << ": " << describeCurrentException() << '\n';
        code = worse(code, ExitCode::kRejected);
        continue;
      }
      std::vector<std::string> input = inputSegments(message, table);
      std::vector<std::string> output = host::messageSegments(written, table);
      std::string difference = firstDifference(table, input, output);
      errno = 0;
      out << file << ": message " << m << ": ";
      if (difference.empty()) {
        out << "identical, " << input.size() << " segments\n";
      } else {
        out << "differs: " << difference << '\n';
        code = worse(code, ExitCode::kDifference);
      }
      status.check();
    }
  }
  if (!status.finish(err)) code = worse(code, ExitCode::kLoad);
  return code;
}

}  // namespace acordhost
