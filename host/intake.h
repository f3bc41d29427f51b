// What a run reads, before any message is split off: archives opened into their members, the
// noise before a file's first segment, and the choice of files in a directory.
#ifndef ACORD_HOST_INTAKE_H_
#define ACORD_HOST_INTAKE_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "host/split.h"

namespace host {

// How a file's bytes are packed, told by their content, never by the file's name.
enum class ContainerKind {
  kPlain,  // message bytes as they are
  kZip,    // starts with a ZIP local header ("PK\3\4") or an empty archive's end ("PK\5\6")
  kGzip,   // starts with the gzip magic 0x1F 0x8B
};
ContainerKind containerKind(std::span<const uint8_t> bytes);

// One file inside an archive.
struct ArchiveMember {
  std::string name;  // "ARCHIVE:MEMBER", as errors and outputs name it
  std::vector<uint8_t> bytes;
};

// Whether a member of an archive is taken, by its path inside the archive that holds it.
using MemberFilter = std::function<bool(const std::string& path)>;

// The regular files inside ZIP or gzip bytes, in archive order. A ZIP member is named by its
// path in the archive; a gzip file holds one member named after the archive with ".gz" or
// ".gzip" cut (a tar inside gzip is opened too, each file by its path). Directories, links and
// other entries that are not files are passed over, and so are the ZIP and tar members that
// wanted (when given) refuses. A member that is itself a ZIP or gzip file, by its content, is
// opened in its place whatever its name, its members named "ARCHIVE:INNER:MEMBER", down to
// kMaxArchiveDepth levels counting the archive given; one deeper is refused. At most limit
// bytes are expanded and at most kMaxArchiveMembers members taken, both counted over all
// levels (a nested archive's own bytes count as well as its members'), so that a small hostile
// archive cannot exhaust memory. False with a reason when the archive is damaged, encrypted,
// too large or nested too deep; members then holds nothing.
inline constexpr size_t kMaxArchiveMembers = 100000;
// The most an archive (and what its members expand to), one message, or an input read whole
// (the Python module's, a tree that acordhost writes from) may hold: 1 GiB. acordhost reads a
// plain file of messages as a stream, of any size.
inline constexpr size_t kMaxInputBytes = size_t{1} << 30;
inline constexpr int kMaxArchiveDepth = 3;
bool expandArchive(const std::string& archiveName, std::span<const uint8_t> bytes,
                   uint64_t limit, std::vector<ArchiveMember>& members, std::string& reason,
                   const MemberFilter& wanted = {});

// A named input opened to be read, as acordhost and the Python module read theirs: a FIFO is
// opened blocking, which waits for its writer as any reader of a named pipe does (a process
// substitution has its writer already), and opened once; anything else without blocking, so
// that its kind is known before anything waits. Only a regular file, a FIFO or a character
// device is kept, and its reads block from then on.
struct InputOpening {
  int fd = -1;         // the caller's to close; -1 on failure
  int error = 0;       // errno of the failure: the opening's, fstat's, or one named below
  bool wrongKind = false;   // a directory (EISDIR) or a socket, block device... (EINVAL)
  bool becameFifo = false;  // a FIFO by the time it was opened, not when looked at (EINVAL)
  struct stat status {};    // what fstat said, when it was called
};
InputOpening openInputFile(const std::string& path);

// The offset of a file's first segment: a UTF-8 byte order mark at the very start, then
// blanks, tabs, CR, LF and NEL (read through the code page's table, so an EBCDIC file's
// blanks and line ends count too) are passed over. data.size() when the file holds nothing
// else. fileStart false: data goes on from noise already passed over, where a byte order
// mark is no longer noise.
size_t leadingNoise(std::span<const uint8_t> data, const ByteTable& table, bool fileStart = true);

// Whether a file found in a directory run is taken: it must match one of include (any file
// when include is empty) and none of exclude. A pattern without '/' is matched against the
// file's name; one with '/' against its path relative to the directory named on the command
// line. Shell wildcards (* ? [...]); '*' does not cross '/'.
bool selectedByPatterns(const std::string& relativePath, const std::vector<std::string>& include,
                        const std::vector<std::string>& exclude);

}  // namespace host

#endif  // ACORD_HOST_INTAKE_H_
