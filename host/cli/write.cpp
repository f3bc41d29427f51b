#include "host/cli/commands.h"

#include <fstream>
#include <iostream>
#include <iterator>

#include "host/render.h"

namespace acordhost {

ExitCode runWrite(const WriteOptions& options, std::ostream& out, std::ostream& err) {
  std::string text;
  if (options.tree == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::vector<uint8_t> bytes;
    std::string reason;
    if (!readFile(options.tree, bytes, reason)) {
      err << "acordhost: cannot read " << options.tree << ": " << reason << '\n';
      return ExitCode::kLoad;
    }
    text.assign(bytes.begin(), bytes.end());
  }
  std::vector<host::Node> trees;
  try {
    trees = host::parseTrees(text, host::detectFormat(text));
  } catch (const host::RenderError& error) {
    err << "acordhost: " << options.tree << ": " << error.what() << '\n';
    return ExitCode::kRejected;
  }
  ExitCode code = ExitCode::kSuccess;
  std::unique_ptr<Session> session = Session::open(options.common, err, code);
  if (!session) return code;
  std::vector<uint8_t> output;
  for (size_t i = 0; i < trees.size(); ++i) {
    try {
      std::vector<uint8_t> bytes = session->writeFromNode(trees[i]);
      output.insert(output.end(), bytes.begin(), bytes.end());
    } catch (...) {
      err << "acordhost: " << options.tree << ": tree " << i << ": "
          << describeCurrentException() << '\n';
      code = ExitCode::kRejected;
    }
  }
  // Half a set of messages is worse than none: nothing is written after a failure.
  if (code != ExitCode::kSuccess) return code;
  if (options.output.empty()) {
    out.write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(output.size()));
    out.flush();
    return out ? ExitCode::kSuccess : ExitCode::kLoad;
  }
  std::ofstream file(options.output, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(output.data()), static_cast<std::streamsize>(output.size()));
  file.close();
  if (!file) {
    err << "acordhost: cannot write " << options.output << '\n';
    return ExitCode::kLoad;
  }
  return ExitCode::kSuccess;
}

}  // namespace acordhost
