// What every acordhost command shares: the options common to all, the loaded plug-in with its
// parser class, message properties, and the reporting of failures.
#ifndef ACORD_HOST_CLI_SESSION_H_
#define ACORD_HOST_CLI_SESSION_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "host/cli/exit_codes.h"
#include "host/intake.h"
#include "host/message.h"
#include "host/split.h"
#include "host/views.h"

namespace acordhost {

// Why the plug-in rejected a message, for the run report.
struct Rejection {
  std::string number;  // the exception's message number, "0xcfff0017"; empty for another error
  std::string text;    // its trace text (printable), or the other error's text
  std::optional<size_t> segment;  // the index of the segment its inserts point at, if any
  std::string code;               // that segment's code (printable)
  size_t segmentOffset = 0;       // that segment's byte offset, counted in the file
};

struct CommonOptions {
  std::string plugin;               // empty: the Veskor.lil beside the acordhost binary
  std::string parserClass = "ACORD";
  std::string metadata;             // empty: ACORDMETADIR as the environment has it, else /var/acord
  int32_t ccsid = 437;
  int32_t encoding = 546;
  std::string messageSet;
  bool tolerantLengths = false;     // sets ACORD_TOLERANT_LENGTHS=1 before the plug-in is loaded
  // "keep" sets ACORD_UNKNOWN_SEGMENTS=keep before the plug-in is loaded, "reject" clears it;
  // empty (not given): the environment decides.
  std::string unknownSegments;
};

// The plug-in of the default path: Veskor.lil in the directory of the running binary.
std::string defaultPluginPath();

// How much of a file's head a rejection's hint reads to tell what kind of document it is.
inline constexpr size_t kHintHeadBytes = 4096;

class Session {
 public:
  // Sets ACORDMETADIR (when asked), checks that the metadata directory (from --metadata,
  // ACORDMETADIR or the plug-in's default /var/acord) is a directory unless needsMetadata is
  // false (management requests read none), then loads the plug-in and finds the class. On
  // failure reports to err and returns null with code set to kLoad (or kUsage for a bad code
  // page).
  static std::unique_ptr<Session> open(const CommonOptions& options, std::ostream& err,
                                       ExitCode& code, bool needsMetadata = true);

  host::Host& host() { return host_; }
  const std::u16string& parserClass() const { return parserClass_; }
  // The message properties of the command line (MessageSet overridden when given).
  host::MessageProperties properties() const { return properties_; }
  host::MessageProperties managementProperties() const;
  // What each byte of the messages' code page stands for.
  const host::ByteTable& byteTable() const { return byteTable_; }
  int32_t ccsid() const { return properties_.codedCharSetId; }

  // One message over its bytes, nothing parsed yet (the tree is parsed as it is navigated).
  std::unique_ptr<host::Message> parseMessage(std::span<const uint8_t> bytes,
                                              const host::MessageProperties& properties);
  // Parses one message and returns its parser root as a Node (the whole tree is navigated).
  host::Node parseToNode(std::span<const uint8_t> bytes,
                         const host::MessageProperties& properties);
  // Builds a message from a tree and writes it.
  std::vector<uint8_t> writeFromNode(const host::Node& tree);

  // Where the segment a parse exception names lies, for the end of its error line: "segment 3
  // (5BPI) at byte offset 371", the offset counted in the file, whose message starts at
  // messageOffset (before runs are expanded).
  // Empty when the exception names no segment. Call inside a catch block.
  std::string rejectedSegment(std::span<const uint8_t> message, size_t messageOffset) const;
  // The same, with the exception's number and text. Call inside a catch block.
  Rejection rejection(std::span<const uint8_t> message, size_t messageOffset) const;
  // What the user can do about a rejection, empty when nothing is known: "empty file"; "not an
  // AL3 file (it looks like a PDF document)" (PDF, ZIP, X12, JSON, XML by their first bytes);
  // "looks like EBCDIC: try --ccsid 500" (or 1047) when the message's first code reads 1MHG
  // there but not in the code page given; "try --tolerant-lengths" after a length that is not
  // its metadata's; for a segment without metadata, the code, the directory and whether it
  // holds any .mtd file. file: the file (or member) the message is of, or its first bytes
  // (kHintHeadBytes of them at least) when it is read as a stream.
  std::string hint(std::span<const uint8_t> file, std::span<const uint8_t> message,
                   const Rejection& why) const;

  // The segment codes of a message, for CSV rows.
  std::vector<std::string> segmentCodes(std::span<const uint8_t> message) const;
  // The first characters of each segment of a message (its header, up to
  // al3::kLongHeaderLength), for the views; codes gets their segment codes as segmentCodes
  // gives them.
  std::vector<std::u16string> segmentHeaders(std::span<const uint8_t> message,
                                             std::vector<std::string>& codes) const;

 private:
  Session() = default;
  host::Host host_;
  std::u16string parserClass_;
  host::MessageProperties properties_;
  host::ByteTable byteTable_{};
  std::string metadataDirectory_;  // as the plug-in reads it
  bool metadataFiles_ = false;     // whether it holds any .mtd file
};

// One line describing the exception being handled: the message number in hex, the function,
// source and line, the trace text and the inserts of a plug-in exception; the text of any
// other. Call inside a catch block.
std::string describeCurrentException();

// Text from the plug-in (code page 437) or from input, made safe to print: control characters
// become \xHH.
std::string printable(const std::string& cp437);

// A name from the file system or an archive (UTF-8 as a rule, any bytes in fact) made safe to
// print: valid UTF-8 stays as it is, but control characters (C0, DEL, C1) and bytes that are
// no UTF-8 become \xHH, one per byte, so that a name cannot start a line of its own or
// drive the terminal.
std::string printableName(const std::string& name);

// UTF-8 command-line text as UTF-16, `_xHHHH_` escapes decoded as in the tree forms (so any
// code unit can be given); bytes that are not UTF-8 are taken one for one.
std::u16string fromUtf8(const std::string& text);
// UTF-16 as UTF-8 for messages (unpaired surrogates escaped as in the JSON form).
std::string toUtf8(const std::u16string& text);

// What a parse or roundtrip run read, for its summary line.
struct RunCounts {
  size_t files = 0;      // files read, each member of an archive counted
  size_t messages = 0;
  size_t rejected = 0;   // messages the plug-in rejected
  size_t tolerated = 0;  // segments parsed although their length is not their metadata's
  uint64_t bytes = 0;    // message bytes read
  size_t kept = 0;       // segments without metadata kept as they came (--unknown-segments keep)
  uint64_t padding = 0;  // bytes of padding passed over after files' last messages
};
// Whether the plug-in parses in tolerant-lengths mode: ACORD_TOLERANT_LENGTHS holds a number
// above 0 (set by --tolerant-lengths, or given in the environment), read as the plug-in reads
// it when it is loaded.
bool tolerantLengthsOn();

// The segments of a parsed message that tolerant-lengths mode let through: those whose
// metadata the fields view finds (the file the plug-in chose, by the same rules) but whose
// tree does not follow it. The plug-in builds a segment's tree from that metadata, so a tree
// that ends before its last field or holds an element beyond it is one whose length was not
// its metadata's: cut short, or kept longer. Call only in tolerant mode: in strict mode the
// plug-in rejects every such segment and nothing is tolerated.
size_t toleratedSegments(const host::FieldsView& view);

// Whether the plug-in keeps segments without metadata: ACORD_UNKNOWN_SEGMENTS is "keep" or a
// number above 0 (set by --unknown-segments keep, or given in the environment), read as the
// plug-in reads it when it is loaded.
bool unknownSegmentsKept();

// The segments of a parsed tree that the plug-in kept without metadata: the name-value
// elements among its segment elements (a segment it decodes is a name element with its fields
// below). Call only when unknownSegmentsKept(): otherwise none is kept.
size_t keptSegments(const host::Node& root);

// "acordhost: summary: files F, messages M, rejected R, tolerated T, X.X MB/s\n": T counts
// segments (see toleratedSegments). ", kept K" follows T when segments were kept, and
// ", padding P bytes" when padding was passed over: a run without either prints the line as
// it always was.
void printSummary(std::ostream& err, const RunCounts& counts,
                  std::chrono::duration<double> elapsed);

// The file name that stands for standard input (and, as --output, standard output).
inline constexpr const char* kStandardInput = "-";
// The most an input read whole (an archive, a tree) or one message may hold: 1 GiB.
inline constexpr size_t kMaxInputBytes = host::kMaxInputBytes;

// An input opened to be read: standard input for "-", or a regular file, FIFO or character
// device (a FIFO opened to wait for its writer).
struct OpenedInput {
  OpenedInput() = default;
  OpenedInput(const OpenedInput&) = delete;
  OpenedInput& operator=(const OpenedInput&) = delete;
  ~OpenedInput();  // closes fd unless it is standard input
  int fd = -1;
  bool regular = false;
  uint64_t size = 0;  // of a regular file, when it was opened
  std::string what;   // how a reason names it: "the file", "the stream", "standard input"
};
// False with a reason when path cannot be opened or is something else (a socket, a block
// device, a directory).
bool openInput(const std::string& path, OpenedInput& input, std::string& reason);

// Reads up to count bytes, waiting for data when fd does not block: the bytes read, 0 at the
// end, -1 with a reason.
ssize_t readSome(int fd, uint8_t* into, size_t count, std::string& reason);

// Reads a whole regular file, FIFO or character device, or standard input for "-", of at most
// limit bytes; a stream is read to its end, and stopped as soon as it passes the limit. False
// with a reason when it cannot be read, is something else (a socket, a block device) or is
// larger.
bool readFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason,
              size_t limit = kMaxInputBytes);

// Opens a regular file for reading under readFile's rules (a FIFO, a device or a file above
// kMaxInputBytes is refused); the descriptor, or -1 with a reason.
int openRegularFile(const std::string& path, std::string& reason);

// The messages of one file's bytes: what comes before its first segment (host::leadingNoise)
// and the padding after its last message (host::isPadding) are passed over, and the offsets
// stay offsets in the file; padding, when given, gets the padding's length. whole: one message
// from the first segment to the end, not split.
std::vector<host::ByteSpan> fileMessages(std::span<const uint8_t> bytes,
                                         const host::ByteTable& table, bool whole,
                                         size_t* padding = nullptr);

// The same messages one at a time, each found when asked for (host::MessageSplitter).
class FileMessages {
 public:
  // bytes and table must outlive the object.
  FileMessages(std::span<const uint8_t> bytes, const host::ByteTable& table, bool whole);
  bool next(host::ByteSpan& message);
  // The bytes of padding passed over after the last message (host::isPadding): known once
  // next() has returned false; 0 for a whole file.
  size_t padding() const { return splitter_.padding(); }

 private:
  size_t start_;
  bool whole_;
  bool given_ = false;
  size_t end_;
  host::MessageSplitter splitter_;
};

}  // namespace acordhost

#endif  // ACORD_HOST_CLI_SESSION_H_
