/*
 * Gives the acordhost commands a loaded plug-in, the bytes to feed it and the words for its
 * failures. Session::open puts the options into the environment, checks the metadata directory,
 * loads the plug-in and fills the byte table, in that order; parsing, writing and hints rely on
 * what it stored. Input runs from openInput through readAll into one buffer, which FileMessages
 * cuts into spans whose offsets count from the start of the file. When parsing throws, rejection()
 * turns the exception in flight into a record, and hint() turns that record into advice. The
 * tolerant-lengths and unknown-segments settings live in environment variables, which the
 * functions reporting on them read again.
 */
#include "host/cli/session.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "al3/segment.h"
#include "host/codepage.h"
#include "host/split.h"
#include "host/exception.h"
#include "host/intake.h"
#include "host/loader.h"
#include "host/render.h"
#include "mtd/utf8.h"

namespace acordhost {

namespace {

constexpr const char* kPluginFileName = "Veskor.lil";
constexpr const char16_t* kManagementSet = u"SYSTMGMT";
// Where the plug-in looks without ACORDMETADIR, and how much of a name it keeps.
constexpr const char* kDefaultMetadataDirectory = "/var/acord";
// A name of 254 characters still passes the check below; one of 255 is refused.
constexpr size_t kMetadataDirectoryMax = 254;

// Also the form in which hint() compares numbers: Rejection keeps the number as this text, so both
// sides must be made here. Ten characters and the terminator fit the 16 bytes.
std::string hex32(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string trimNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// The directory the plug-in will read, from where it was given, checked before anything is
// parsed: otherwise every message would fail alike, one exception each.
bool checkMetadataDirectory(const CommonOptions& options, std::ostream& err,
                            std::string& checked) {
  std::string directory;
  std::string source;
  // The first source that is given wins: --metadata, then ACORDMETADIR, then the default.
  // ACORDMETADIR set to an empty string counts as given, so it ends at the test for an empty name
  // and does not fall back to the default.
  if (!options.metadata.empty()) {
    directory = options.metadata;
    source = "--metadata";
  } else if (const char* value = std::getenv("ACORDMETADIR"); value != nullptr) {
    directory = value;
    source = "ACORDMETADIR";
  } else {
    directory = kDefaultMetadataDirectory;
    source = "the default; set ACORDMETADIR or give --metadata";
  }
  if (directory.empty()) {
    err << "acordhost: the metadata directory (" << source << ") is empty\n";
    return false;
  }
  // The plug-in keeps only this many characters of the name: a longer one names another
  // directory.
  if (directory.size() > kMetadataDirectoryMax) {
    err << "acordhost: metadata directory " << directory << " (" << source
        << ") is longer than " << kMetadataDirectoryMax << " characters\n";
    return false;
  }
  // The overload with an error code does not throw for a path that cannot be examined; the status
  // it returns is simply no directory, and the message below is chosen from it.
  std::error_code error;
  std::filesystem::file_status status = std::filesystem::status(directory, error);
  // Stored before the directory test, so the caller has the name on success without working out
  // the source again.
  checked = directory;
  if (std::filesystem::is_directory(status)) return true;
  err << "acordhost: metadata directory " << directory << " (" << source << ") "
      << (std::filesystem::exists(status) ? "is not a directory" : "does not exist") << '\n';
  return false;
}

// Whether the directory holds a file named *.mtd (in any case), as a rejection's hint says.
bool holdsMetadataFile(const std::string& directory) {
  // A directory that cannot be opened or read to its end gives false unless a match came first:
  // the error code ends the loop and no exception leaves. Only the extension is compared, lowered
  // first, so A.MTD and a.mtd both count.
  std::error_code error;
  for (std::filesystem::directory_iterator it(directory, error), end; !error && it != end;
       it.increment(error)) {
    std::string extension = it->path().extension().string();
    // tolower is defined only for unsigned char values and EOF, so a negative char must be cast
    // before the call.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".mtd") return true;
  }
  return false;
}

// What other kind of document bytes are, by their first bytes; empty when none is known.
std::string documentKind(std::span<const uint8_t> bytes) {
  // Compares as unsigned bytes: where char is signed, a magic byte such as 0xEF would be negative
  // and never equal the input's 239.
  auto startsWith = [&](std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char m, uint8_t b) { return static_cast<uint8_t>(m) == b; });
  };
  if (startsWith("%PDF")) return "a PDF";
  if (startsWith("PK\x03\x04") || startsWith("PK\x05\x06")) return "a ZIP";
  // The PDF and ZIP marks must stand at byte 0, but the text formats may follow a UTF-8 byte order
  // mark and white space: EF BB BF, a newline and then { is still taken for JSON. When nothing is
  // left after these, rest is empty and each test below checks its size before it indexes.
  size_t i = 0;
  if (startsWith("\xEF\xBB\xBF")) i = 3;
  while (i < bytes.size() && std::isspace(bytes[i])) ++i;
  const std::span<const uint8_t> rest = bytes.subspan(i);
  if (rest.size() >= 3 && rest[0] == 'I' && rest[1] == 'S' && rest[2] == 'A') return "an X12";
  if (!rest.empty() && (rest[0] == '{' || rest[0] == '[')) return "a JSON";
  if (!rest.empty() && rest[0] == '<') return "an XML";
  return std::string();
}

// Whether the bytes begin with the message header's code read in code page ccsid.
bool startsWithHeader(std::span<const uint8_t> bytes, int32_t ccsid) {
  // Fewer bytes than one code cannot match, and the conversion below reads exactly kCodeLength
  // bytes, so this test must come first.
  if (bytes.size() < al3::kCodeLength) return false;
  char16_t code[al3::kCodeLength];
  if (!host::bytesToUtf16(ccsid, bytes.data(), code, static_cast<int32_t>(al3::kCodeLength))) {
    return false;
  }
  return std::u16string_view(code, al3::kCodeLength) == al3::kMessageHeader.text16();
}

// Exception numbers of the plug-in that hint() has advice for; another number gets no hint, except
// that an empty file is reported whatever the number.
constexpr uint32_t kNoMessageHeader = 0xcfff000a;
constexpr uint32_t kNoMetadata = 0xcfff0017;
constexpr uint32_t kLengthNotMetadatas = 0xcfff0018;

}  // namespace

// Works from the running binary's own path, not the working directory. For /opt/x/bin/acordhost it
// looks for /opt/x/bin/Veskor.lil, then /opt/x/lib/acord/Veskor.lil. When neither exists it
// returns the first, so that the load error names a full path; only when the link cannot be read
// does it return the bare file name.
std::string defaultPluginPath() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return kPluginFileName;
  // In the build tree the plug-in lies beside acordhost; installed, in lib/acord/ of the same
  // prefix, wherever that prefix has been moved.
  std::filesystem::path beside = self.parent_path() / kPluginFileName;
  std::filesystem::path installed =
      self.parent_path().parent_path() / "lib" / "acord" / kPluginFileName;
  if (!std::filesystem::exists(beside, error) && std::filesystem::exists(installed, error)) {
    return installed.string();
  }
  return beside.string();
}

// The order matters: the environment is set before loadPlugin because the plug-in reads it while
// it loads, and the metadata directory is checked before that, so a wrong one is reported once.
// Each failure writes its own line to err and sets code before returning null. The variables set
// here stay set for the process, even after a failure.
std::unique_ptr<Session> Session::open(const CommonOptions& options, std::ostream& err,
                                       ExitCode& code, bool needsMetadata) {
  if (!host::isSupportedCodePage(options.ccsid)) {
    err << "acordhost: --ccsid " << options.ccsid << " is not a supported single-byte code page\n";
    code = ExitCode::kUsage;
    return nullptr;
  }
  if (!options.metadata.empty()) {
    // The plug-in reads its directory when it is loaded: set it before.
    setenv("ACORDMETADIR", options.metadata.c_str(), 1);
  }
  if (options.tolerantLengths) {
    // Read by the plug-in when it is loaded, as the metadata directory is.
    setenv("ACORD_TOLERANT_LENGTHS", "1", 1);
  }
  // Any other value, the empty default included, leaves the variable as the environment has it.
  if (options.unknownSegments == "keep") {
    setenv("ACORD_UNKNOWN_SEGMENTS", "keep", 1);
  } else if (options.unknownSegments == "reject") {
    unsetenv("ACORD_UNKNOWN_SEGMENTS");
  }
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<Session> session(new Session());
  if (needsMetadata &&
      !checkMetadataDirectory(options, err, session->metadataDirectory_)) {
    code = ExitCode::kLoad;
    return nullptr;
  }
  // Looked up once here and kept, so that hint() need not read the directory again for each
  // rejected message.
  if (needsMetadata) session->metadataFiles_ = holdsMetadataFile(session->metadataDirectory_);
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
  // The loop does not stop at a match, because known collects the names of all classes for the
  // error line.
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
  // Converts each of the 256 byte values on its own, which works because only single-byte code
  // pages were let through above. Splitting, segment codes and rejections all read bytes through
  // this table.
  for (size_t b = 0; b < session->byteTable_.size(); ++b) {
    uint8_t byte = static_cast<uint8_t>(b);
    char16_t unit = u'\uFFFD';
    // Set again on failure, so that the entry does not depend on what a failed conversion leaves
    // in unit.
    if (!host::bytesToUtf16(options.ccsid, &byte, &unit, 1)) unit = u'\uFFFD';
    session->byteTable_[b] = unit;
  }
  code = ExitCode::kSuccess;
  return session;
}

// Works on a copy: the code page and encoding stay those of the command line, and properties_
// keeps its own message set for ordinary messages.
host::MessageProperties Session::managementProperties() const {
  host::MessageProperties properties = properties_;
  properties.messageSet = kManagementSet;
  return properties;
}

std::unique_ptr<host::Message> Session::parseMessage(std::span<const uint8_t> bytes,
                                                     const host::MessageProperties& properties) {
  return host_.parse(parserClass_, bytes, properties);
}

// The Message is a temporary that is destroyed when this statement ends; the caller keeps only the
// Node.
host::Node Session::parseToNode(std::span<const uint8_t> bytes,
                                const host::MessageProperties& properties) {
  return parseMessage(bytes, properties)->materialize();
}

// Writes with the command line's properties, so the output is in the code page given by --ccsid
// whatever properties the tree was parsed with.
std::vector<uint8_t> Session::writeFromNode(const host::Node& tree) {
  std::unique_ptr<host::Message> message = host_.create(parserClass_, properties_);
  message->buildTree(tree);
  return message->write();
}

std::string Session::rejectedSegment(std::span<const uint8_t> message,
                                     size_t messageOffset) const {
  const Rejection why = rejection(message, messageOffset);
  if (!why.segment) return std::string();
  return "segment " + std::to_string(*why.segment) + " (" + why.code + ") at byte offset " +
         std::to_string(why.segmentOffset);
}

// Rethrows the exception being handled to sort it by type. With none in flight, the bare throw
// would end the process through std::terminate. ParseException comes first because only it carries
// a number and inserts; for another error only the text is filled, and the empty number then
// matches none of hint()'s cases.
Rejection Session::rejection(std::span<const uint8_t> message, size_t messageOffset) const {
  Rejection why;
  try {
    throw;
  } catch (const host::ParseException& error) {
    why.number = hex32(error.messageNumber());
    why.text = printable(trimNewlines(error.traceText()));
    std::optional<host::SegmentPlace> place =
        host::rejectedSegment(host::segmentPlaces(message, byteTable_), error.inserts());
    if (place) {
      std::u16string code;
      // The code holds raw message bytes, so it goes through the byte table to become readable.
      // The cast keeps the index within 0 to 255: an EBCDIC 1 is 0xF1, which is negative as a
      // signed char.
      for (char c : place->code) code += byteTable_[static_cast<uint8_t>(c)];
      why.segment = place->index;
      why.code = printable(toUtf8(code));
      // Moves the offset from the message to the file: a message at 1000 with the segment at 371
      // gives 1371.
      why.segmentOffset = messageOffset + place->byteOffset;
    }
  } catch (const std::exception& error) {
    why.text = error.what();
  } catch (...) {
    why.text = "unknown error";
  }
  return why;
}

// Tests run from the surest to the most specific. The kind of document is judged from the file's
// first bytes, the code page from the message's, since a message may start later than its file. An
// empty result means no advice.
std::string Session::hint(std::span<const uint8_t> file, std::span<const uint8_t> message,
                          const Rejection& why) const {
  if (file.empty()) return "empty file";
  if (why.number == hex32(kNoMessageHeader)) {
    if (std::string kind = documentKind(file); !kind.empty()) {
      return "not an AL3 file (it looks like " + kind + " document)";
    }
    if (!startsWithHeader(message, ccsid())) {
      // 500 is tried first, so it is the one proposed when both pages read the header. The page
      // already in use is skipped.
      for (int32_t ebcdic : {500, 1047}) {
        if (ebcdic != ccsid() && startsWithHeader(message, ebcdic)) {
          return "looks like EBCDIC: try --ccsid " + std::to_string(ebcdic);
        }
      }
    }
  } else if (why.number == hex32(kLengthNotMetadatas) && !tolerantLengthsOn()) {
    // Given only while tolerant lengths are off, as the option would otherwise already be in
    // force.
    return "a segment of another length than its metadata's: try --tolerant-lengths";
  } else if (why.number == hex32(kNoMetadata) && why.segment) {
    // Needs the segment because the text names its code; without one the rejection gets no hint.
    std::string text = "no .mtd file for segment " + why.code + " in " +
                       printable(metadataDirectory_);
    if (!metadataFiles_) return text + ", which holds no .mtd file at all";
    return text + " (tried: " + why.code + " followed by its version, then " + why.code +
           ".mtd); --unknown-segments keep keeps such a segment";
  }
  return std::string();
}

std::vector<std::string> Session::segmentCodes(std::span<const uint8_t> message) const {
  std::vector<std::string> codes;
  for (const std::u16string& code : host::segmentCodes(message, byteTable_)) {
    codes.push_back(toUtf8(code));
  }
  return codes;
}

// The two results run in parallel: codes[i] belongs to the i-th head returned. What codes held
// before is dropped. A head shorter than a code is taken as it is, since substr stops at the end
// of the string.
std::vector<std::u16string> Session::segmentHeaders(std::span<const uint8_t> message,
                                                    std::vector<std::string>& codes) const {
  std::vector<std::u16string> heads =
      host::segmentHeads(message, byteTable_, static_cast<size_t>(al3::kLongHeaderLength));
  codes.clear();
  for (const std::u16string& head : heads) {
    codes.push_back(toUtf8(head.substr(0, al3::kCodeLength)));
  }
  return heads;
}

// strtol reads leading digits only: "1" and "2x" turn the mode on, while "0", "-1", "yes" and an
// empty value leave it off.
bool tolerantLengthsOn() {
  const char* value = std::getenv("ACORD_TOLERANT_LENGTHS");
  return value != nullptr && std::strtol(value, nullptr, 10) > 0;
}

// The word must be exactly "keep"; "Keep" falls through to strtol, which gives 0, so it counts as
// off.
bool unknownSegmentsKept() {
  const char* value = std::getenv("ACORD_UNKNOWN_SEGMENTS");
  return value != nullptr &&
         (std::strcmp(value, "keep") == 0 || std::strtol(value, nullptr, 10) > 0);
}

size_t keptSegments(const host::Node& root) {
  size_t count = 0;
  for (const host::SegmentElement& segment :
       host::segmentElements(root, [](const std::u16string&) { return std::string(); })) {
    if (segment.node->type == host::NodeType::kNameValue) ++count;
  }
  return count;
}

size_t toleratedSegments(const host::FieldsView& view) {
  size_t count = 0;
  for (const host::ViewSegment& segment : view.segments) {
    if (segment.tolerated) ++count;
  }
  return count;
}

// MB means a million bytes: 25,000,000 bytes in 2 seconds print as 12.5 MB/s. A run with no
// measurable time prints 0.0 and does not divide by zero.
void printSummary(std::ostream& err, const RunCounts& counts,
                  std::chrono::duration<double> elapsed) {
  const double seconds = elapsed.count();
  const double rate = seconds > 0 ? static_cast<double>(counts.bytes) / 1e6 / seconds : 0.0;
  char rateText[32];
  std::snprintf(rateText, sizeof rateText, "%.1f", rate);
  err << "acordhost: summary: files " << counts.files << ", messages " << counts.messages
      << ", rejected " << counts.rejected << ", tolerated " << counts.tolerated;
  if (counts.kept > 0) err << ", kept " << counts.kept;
  if (counts.padding > 0) err << ", padding " << counts.padding << " bytes";
  err << ", " << rateText << " MB/s\n";
}

// Rethrows as Session::rejection does, so it too must run inside a catch block. The specific types
// stand before std::exception, which would otherwise take any of them that derive from it and lose
// the detail.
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

// Converts one byte to one UTF-16 unit, so the buffer is sized before the call. If the conversion
// fails, each byte is widened to the unit of the same value, so some text is still printed.
std::string printable(const std::string& cp437) {
  std::u16string wide(cp437.size(), u' ');
  if (!host::bytesToUtf16(437, reinterpret_cast<const uint8_t*>(cp437.data()), wide.data(),
                          static_cast<int32_t>(wide.size()))) {
    wide.clear();
    for (char c : cp437) wide += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  std::string out;
  // Units can be escaped one at a time because neither path above yields surrogate pairs. A
  // newline comes out as \x0A, which keeps the report on one line.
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

// Goes through the name one decoded character at a time; decodeUtf8 gives length 0 where the bytes
// are not UTF-8. Valid printable characters are copied byte for byte.
std::string printableName(const std::string& name) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(name[i]); };
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    char32_t code = 0;
    const size_t length = mtd::decodeUtf8(name, i, code);
    const bool control = code < 0x20 || (code >= 0x7F && code <= 0x9F);
    if (length == 0 || control) {
      // An invalid sequence gives up one byte and decoding resumes at the next, so i always moves
      // on. A control character is written with all its bytes: U+0085 is C2 85 and becomes
      // \xC2\x85.
      const size_t count = length == 0 ? 1 : length;
      for (size_t k = 0; k < count; ++k) {
        char text[8];
        std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned>(byte(i + k)));
        out += text;
      }
      i += count;
    } else {
      out.append(name, i, length);
      i += length;
    }
  }
  return out;
}

std::u16string fromUtf8(const std::string& text) {
  try {
    return host::unescapeText(text);
  } catch (const host::RenderError&) {
    // Here the whole text is taken byte by byte, so _xHHHH_ escapes in it stay as typed.
    std::u16string out;
    for (char c : text) out += static_cast<char16_t>(static_cast<unsigned char>(c));
    return out;
  }
}

std::string toUtf8(const std::u16string& text) {
  return host::escapeText(text, host::EscapeContext::kJson);
}

namespace {

std::string fileKind(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a directory";
  return "something else";
}

std::string limitText(size_t limit) { return std::to_string(limit) + " bytes"; }

// Reads fd to its end, at most limit bytes.
bool readAll(int fd, size_t sizeHint, size_t limit, std::vector<uint8_t>& bytes,
             std::string& reason, const std::string& what) {
  // A regular file is read into one allocation of its size (sizeHint), never regrown: its
  // end is seen by a read into a block of the stack. A stream, or a file that grows while it
  // is read, goes on in blocks appended to what came.
  constexpr size_t kBlock = 64 * 1024;
  bytes.clear();
  // One more than the limit, so that a file that has grown too large can be told from one that
  // just fits. limit must be below SIZE_MAX, or the sum would wrap to 0. A stream comes with a
  // hint of 0 and goes straight to the block.
  const size_t expected = std::min(sizeHint, limit + 1);
  bytes.resize(expected);
  size_t have = 0;
  uint8_t block[kBlock];
  for (;;) {
    // With a limit of 100 and 100 bytes read, the next read asks for one byte: the end of the
    // input accepts it, while another byte makes 101 and is refused here.
    if (have > limit) {
      reason = what + " is larger than the limit of " + limitText(limit);
      // Assigning a new vector gives the memory back; clear() would keep the capacity.
      bytes = std::vector<uint8_t>();
      return false;
    }
    // Once have reaches expected, bytes holds exactly have bytes, so appending the block puts it
    // at the right offset. A regular file of 10 bytes takes one full read into bytes, then one
    // into the block that returns 0.
    const bool intoBytes = have < expected;
    // One byte past the limit at most: enough to tell that it is exceeded.
    const size_t want = intoBytes ? expected - have : std::min(kBlock, limit + 1 - have);
    const ssize_t n = readSome(fd, intoBytes ? bytes.data() + have : block, want, reason);
    if (n < 0) {
      bytes.clear();
      return false;
    }
    if (n == 0) {
      bytes.resize(have);  // a file that shrank since its size was taken
      return true;
    }
    if (!intoBytes) bytes.insert(bytes.end(), block, block + n);
    have += static_cast<size_t>(n);
  }
}

}  // namespace

// Retries when a signal interrupts the read, and sleeps in poll when a non-blocking descriptor has
// no data yet. The wait has no time limit. Poll's own result is not needed, because the read that
// follows reports the end or the error. A return below count is normal and does not mean the end;
// only 0 does.
ssize_t readSome(int fd, uint8_t* into, size_t count, std::string& reason) {
  for (;;) {
    const ssize_t n = ::read(fd, into, count);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      pollfd ready{fd, POLLIN, 0};
      ::poll(&ready, 1, -1);
      continue;
    }
    reason = std::strerror(errno);
    return -1;
  }
}

// fd is still -1 when opening failed, and then there is nothing to close.
OpenedInput::~OpenedInput() {
  if (fd >= 0 && fd != STDIN_FILENO) ::close(fd);
}

// Fills input only on success, so after a failure its fd is still -1. Pass a fresh OpenedInput: an
// fd it already held would be overwritten, not closed. The size stays 0 for anything but a regular
// file, which makes readAll treat it as a stream.
bool openInput(const std::string& path, OpenedInput& input, std::string& reason) {
  if (path == kStandardInput) {
    struct stat status {};
    if (::fstat(STDIN_FILENO, &status) != 0) {
      reason = std::string("standard input: ") + std::strerror(errno);
      return false;
    }
    input.fd = STDIN_FILENO;
    input.regular = S_ISREG(status.st_mode);
    input.size = input.regular ? static_cast<uint64_t>(status.st_size) : 0;
    input.what = "standard input";
    return true;
  }
  const host::InputOpening opening = host::openInputFile(path);
  if (opening.fd < 0) {
    // The two special refusals are tested before the error number, which is used only when neither
    // applies.
    if (opening.wrongKind) {
      reason = fileKind(opening.status.st_mode) + ", not a regular file, FIFO or character device";
    } else if (opening.becameFifo) {
      reason = "it was replaced by a FIFO while it was opened";
    } else {
      reason = std::strerror(opening.error);
    }
    return false;
  }
  input.fd = opening.fd;
  input.regular = S_ISREG(opening.status.st_mode);
  input.size = input.regular ? static_cast<uint64_t>(opening.status.st_size) : 0;
  input.what = input.regular ? "the file" : "the stream";
  return true;
}

bool readFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason,
              size_t limit) {
  // Cleared before opening, so that every failure leaves the buffer empty and no earlier file's
  // bytes in it.
  bytes.clear();
  OpenedInput input;
  if (!openInput(path, input, reason)) return false;
  // Refuses by size before anything is allocated. readAll still counts, since a file can grow
  // after this and a stream has no size to test.
  if (input.regular && input.size > limit) {
    reason = input.what + " is larger than the limit of " + limitText(limit);
    return false;
  }
  return readAll(input.fd, static_cast<size_t>(input.size), limit, bytes, reason, input.what);
}

// On success the caller owns the descriptor and must close it; it still has O_NONBLOCK set. The
// checks use fstat on the open descriptor, so they describe the very file that will be read, even
// if the path is replaced meanwhile. Each refusal falls through to the close at the end.
int openRegularFile(const std::string& path, std::string& reason) {
  // Opened without blocking, so that a FIFO with no writer cannot hold the run; only a
  // regular file is read (a stream is read only when asked for with -).
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    // Taken before the descriptor is closed, as close may change errno.
    reason = std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    reason = fileKind(status.st_mode) + ", not a regular file (give - to read standard input)";
  } else if (static_cast<uintmax_t>(status.st_size) > kMaxInputBytes) {
    reason = "the file is larger than the limit of " + limitText(kMaxInputBytes);
  } else {
    return fd;
  }
  ::close(fd);
  return -1;
}

// The splitter is built over the bytes from start_ on, so start_ must be declared, and thus
// initialized, before splitter_ in the class.
FileMessages::FileMessages(std::span<const uint8_t> bytes, const host::ByteTable& table,
                           bool whole)
    : start_(host::leadingNoise(bytes, table)),
      whole_(whole),
      end_(bytes.size()),
      splitter_(bytes.subspan(start_), table) {}

// A whole file gives exactly one span, even an empty one, and then false; the splitter is not
// asked. Otherwise the splitter's spans count from the first segment and are moved to file
// offsets: with 3 bytes skipped at the start, 0 to 200 becomes 3 to 203.
bool FileMessages::next(host::ByteSpan& message) {
  if (whole_) {
    if (given_) return false;
    given_ = true;
    message = host::ByteSpan{start_, end_};
    return true;
  }
  if (!splitter_.next(message)) return false;
  message.begin += start_;
  message.end += start_;
  return true;
}

// The padding is read after the loop because its length is known only once next() has returned
// false.
std::vector<host::ByteSpan> fileMessages(std::span<const uint8_t> bytes,
                                         const host::ByteTable& table, bool whole,
                                         size_t* padding) {
  std::vector<host::ByteSpan> spans;
  FileMessages messages(bytes, table, whole);
  for (host::ByteSpan span; messages.next(span);) spans.push_back(span);
  if (padding != nullptr) *padding = messages.padding();
  return spans;
}

}  // namespace acordhost
