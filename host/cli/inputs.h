// Input files of acordhost: the command line's files and directories as a sorted file list.
#ifndef ACORD_HOST_CLI_INPUTS_H_
#define ACORD_HOST_CLI_INPUTS_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/cli/stream.h"
#include "host/split.h"

namespace acordhost {

struct InputList {
  std::vector<std::string> files;
  size_t missing = 0;  // arguments that named nothing readable (reported)
};

// Files named on the command line in their order; a directory stands for the regular files
// below it, recursing in sorted order (symbolic links to directories are not followed), those
// chosen by include and exclude (host::selectedByPatterns, on the path below the directory
// named); a file named itself is always taken. "-" stands for standard input (once at most);
// a FIFO or a character device named (a process substitution such as <(zcat x.gz)) is read as
// a stream, as standard input is. Other arguments (missing, sockets, block devices) are
// reported to err and counted as missing.
InputList collectInputs(const std::vector<std::string>& arguments, std::ostream& err,
                        const std::vector<std::string>& include = {},
                        const std::vector<std::string>& exclude = {});

// One file as messages are read from it: a file on its own, or a member of a ZIP or gzip file
// named "ARCHIVE:MEMBER".
struct InputFile {
  std::string name;
  std::vector<uint8_t> bytes;
  std::string member;  // the member's own name when it is one; empty for a file on its own
};

// Reads path (readFile's rules and limit) and opens it when its content is a ZIP or gzip
// archive: its members then stand for it (archives inside it opened too, to
// host::kMaxArchiveDepth levels), those chosen by include and exclude (host::selectedByPatterns,
// on each member's path inside the archive that holds it), at most host::kMaxArchiveMembers of
// them and at most kMaxInputBytes expanded in all. False with a reason when it cannot be read
// or the archive is damaged, too large or nested too deep.
bool readInputFiles(const std::string& path, std::vector<InputFile>& files,
                    std::string& reason, const std::vector<std::string>& include = {},
                    const std::vector<std::string>& exclude = {});

// One input of a parse run: an archive's members, read and expanded whole within
// readInputFiles' limits, or a plain file's messages read as a stream.
struct ParseInput {
  std::vector<InputFile> members;         // of an archive
  std::unique_ptr<MessageStream> stream;  // of a plain file; null for an archive
};

// Opens path for a parse run: a plain file of any size is read as a stream (MessageStream,
// whole as --whole asks), its kind told by its first bytes; an archive is read and opened as
// readInputFiles opens it. False with a reason when it cannot be read or the archive is
// damaged, too large or nested too deep.
bool openParseInput(const std::string& path, const host::ByteTable& table, bool whole,
                    ParseInput& input, std::string& reason,
                    const std::vector<std::string>& include = {},
                    const std::vector<std::string>& exclude = {});

}  // namespace acordhost

#endif  // ACORD_HOST_CLI_INPUTS_H_
