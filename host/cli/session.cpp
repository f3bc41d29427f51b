#include "host/cli/session.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "host/codepage.h"
#include "host/exception.h"
#include "host/loader.h"
#include "host/render.h"

namespace acordhost {

namespace {

constexpr const char* kPluginFileName = "Veskor.lil";
constexpr const char16_t* kManagementSet = u"SYSTMGMT";

std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string trimNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

std::string defaultPluginPath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return kPluginFileName;
  return (self.parent_path() / kPluginFileName).string();
}

std::unique_ptr<Session> Session::open(const CommonOptions& options, std::ostream& err,
                                       ExitCode& code) {
  if (!host::isSupportedCodePage(options.ccsid)) {
    err << "acordhost: --ccsid " << options.ccsid << " is not a supported single-byte code page\n";
    code = ExitCode::kUsage;
    return nullptr;
  }
  if (!options.metadata.empty()) {
    std::error_code error;
    if (!std::filesystem::is_directory(options.metadata, error)) {
      err << "acordhost: metadata directory " << options.metadata << " does not exist\n";
      code = ExitCode::kLoad;
      return nullptr;
    }
    // The plug-in reads its directory when it is loaded: set it before.
    setenv("ACORDMETADIR", options.metadata.c_str(), 1);
  }
  std::unique_ptr<Session> session(new Session());
  std::string path = options.plugin.empty() ? defaultPluginPath() : options.plugin;
  try {
    session->host_.loadPlugin(path);
  } catch (const host::LoadError& error) {
    err << "acordhost: " << error.what() << '\n';
    code = ExitCode::kLoad;
    return nullptr;
  } catch (const std::exception& error) {
    err << "acordhost: cannot load plug-in " << path << ": " << error.what() << '\n';
    code = ExitCode::kLoad;
    return nullptr;
  }
  session->parserClass_ = fromUtf8(options.parserClass);
  bool found = false;
  std::string known;
  for (const std::u16string& name : session->host_.parserClasses()) {
    if (name == session->parserClass_) found = true;
    known += (known.empty() ? "" : ", ") + toUtf8(name);
  }
  if (!found) {
    err << "acordhost: plug-in " << path << " defines no parser class " << options.parserClass
        << " (it defines: " << (known.empty() ? "none" : known) << ")\n";
    code = ExitCode::kLoad;
    return nullptr;
  }
  session->properties_.messageSet = fromUtf8(options.messageSet);
  session->properties_.codedCharSetId = options.ccsid;
  session->properties_.encoding = options.encoding;
  for (size_t b = 0; b < session->byteTable_.size(); ++b) {
    uint8_t byte = static_cast<uint8_t>(b);
    char16_t unit = u'\uFFFD';
    if (!host::bytesToUtf16(options.ccsid, &byte, &unit, 1)) unit = u'\uFFFD';
    session->byteTable_[b] = unit;
  }
  code = ExitCode::kSuccess;
  return session;
}

host::MessageProperties Session::managementProperties() const {
  host::MessageProperties properties = properties_;
  properties.messageSet = kManagementSet;
  return properties;
}

host::Node Session::parseToNode(std::span<const uint8_t> bytes,
                                const host::MessageProperties& properties) {
  std::unique_ptr<host::Message> message = host_.parse(parserClass_, bytes, properties);
  return message->materialize();
}

std::vector<uint8_t> Session::writeFromNode(const host::Node& tree) {
  std::unique_ptr<host::Message> message = host_.create(parserClass_, properties_);
  message->buildTree(tree);
  return message->write();
}

std::vector<std::string> Session::segmentCodes(std::span<const uint8_t> message) const {
  std::vector<std::string> codes;
  for (const std::string& segment : host::messageSegments(message, byteTable_)) {
    std::u16string code;
    for (size_t i = 0; i < 4 && i < segment.size(); ++i) {
      code += byteTable_[static_cast<uint8_t>(segment[i])];
    }
    codes.push_back(toUtf8(code));
  }
  return codes;
}

std::string describeCurrentException() {
  try {
    throw;
  } catch (const host::ParseException& error) {
    std::ostringstream out;
    out << "exception " << hex32(error.messageNumber()) << " in " << printable(error.function())
        << " (" << printable(error.sourceFile()) << ':' << error.line()
        << "): " << printable(trimNewlines(error.traceText()));
    if (!error.inserts().empty()) {
      out << " [inserts:";
      for (const std::string& insert : error.inserts()) out << " \"" << printable(insert) << '"';
      out << ']';
    }
    return out.str();
  } catch (const host::RenderError& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("error: ") + error.what();
  } catch (...) {
    return "unknown error";
  }
}

std::string printable(const std::string& cp437) {
  std::u16string wide(cp437.size(), u' ');
  if (!host::bytesToUtf16(437, reinterpret_cast<const uint8_t*>(cp437.data()), wide.data(),
                          static_cast<int32_t>(wide.size()))) {
    wide.clear();
    for (char c : cp437) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  std::string out;
  for (char16_t c : wide) {
    if (c < 0x20 || c == 0x7F) {
      char text[8];
      std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(c));
      out += text;
    } else {
      out += host::escapeText(std::u16string_view(&c, 1), host::EscapeContext::kJson);
    }
  }
  return out;
}

std::u16string fromUtf8(const std::string& text) {
  try {
    return host::unescapeText(text);
  } catch (const host::RenderError&) {
    std::u16string out;
    for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
  }
}

std::string toUtf8(const std::u16string& text) {
  return host::escapeText(text, host::EscapeContext::kJson);
}

bool readFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = std::strerror(errno);
    return false;
  }
  // In blocks rather than character by character: reading is the one serial step of a
  // parse run. The first block is the file's size and one byte more, so that a regular file
  // is read (and its buffer zeroed) once; a file that cannot tell its size, or grows, is read
  // on in blocks until its end.
  constexpr size_t kBlock = 64 * 1024;
  size_t block = kBlock;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  in.seekg(0, std::ios::beg);
  if (!in || size < 0) {
    in.clear();  // not seekable: read from where it stands
  } else {
    block = static_cast<size_t>(size) + 1;
  }
  bytes.clear();
  for (;;) {
    size_t have = bytes.size();
    bytes.resize(have + block);
    block = kBlock;
    in.read(reinterpret_cast<char*>(bytes.data() + have),
            static_cast<std::streamsize>(bytes.size() - have));
    bytes.resize(have + static_cast<size_t>(in.gcount()));
    if (!in) break;
  }
  if (in.bad()) {
    reason = "read error";
    return false;
  }
  return true;
}

}  // namespace acordhost
