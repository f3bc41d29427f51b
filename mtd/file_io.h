// Files as every deliverable writes and reads them: an output is replaced whole or not at
// all, and an input is read only when it is a regular file of bounded size.
//
// Why: a tool killed mid-run, or one that meets a full disk, must leave the files of earlier
// runs as they were; and a FIFO, a device or /dev/zero named as an input must give a clear
// error at once instead of blocking or exhausting memory.
#ifndef ACORD_MTD_FILE_IO_H_
#define ACORD_MTD_FILE_IO_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mtd {

// A file written whole or not at all. The bytes go to a temporary file in the target's own
// directory (so the final rename never crosses file systems), named "." NAME ".tmp-XXXXXX"
// with NAME cut to fit a file name; a run killed with SIGKILL can leave one behind. commit()
// checks that every write succeeded, flushes the data to disk, closes the file and renames it
// over the target.
// An AtomicFile destroyed without a successful commit() removes its temporary file and
// leaves the target untouched. The new file gets the target's permission bits when the target
// exists, else 0666 less the process's umask. Not thread-safe; one writer per target.
class AtomicFile {
 public:
  // Creates the temporary file. With keepExisting, the target's current contents (when it is
  // a regular file) are copied in first, so that what is written is appended to them.
  explicit AtomicFile(std::string path, bool keepExisting = false);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Appends bytes. After a failure further writes do nothing; the first failure is kept.
  void write(const void* bytes, size_t count);
  void write(std::string_view text) { write(text.data(), text.size()); }

  // Makes the target hold exactly what was written. False (and error() says why, naming the
  // file) when any step failed; the target is then as it was before.
  bool commit();

  bool ok() const { return error_.empty(); }
  // "cannot write PATH: REASON" for the first failure; empty while all is well.
  const std::string& error() const { return error_; }
  // The same without "cannot write PATH: ": what failed and the system's message.
  const std::string& reason() const { return reason_; }
  const std::string& path() const { return path_; }

 private:
  void fail(const char* what, int error);
  void discard();

  std::string path_;
  std::string temporary_;
  int fd_ = -1;
  bool committed_ = false;
  std::string error_;
  std::string reason_;
};

enum class ReadStatus {
  kOk,
  kMissing,     // no such file
  kNotRegular,  // a directory, FIFO, device or socket
  kTooLarge,    // more than the caller's limit
  kFailed,      // could not be opened or read for another reason
};

// Reads the regular file at path whole into bytes, at most limit bytes. The file is opened
// non-blocking (a FIFO never blocks the open) and checked with fstat before anything is read.
// On anything but kOk, bytes is empty and reason says what went wrong ("not a regular file",
// "larger than N bytes", the system's message).
ReadStatus readRegularFile(const std::string& path, uint64_t limit, std::string& bytes,
                           std::string& reason);

// True when a and b name the same file: the same device and inode when both exist, else the
// same path once made absolute and normal (so "x.msg" and "./x.msg" match before either is
// created). An empty path matches only an empty one. Never throws.
bool sameFile(const std::string& a, const std::string& b);

// The exit code of a tool once its console text is out: standard output (std::cout and
// stdout alike) is flushed, and when anything written to it was lost (a full disk, a closed
// pipe) "PROGRAM: cannot write standard output: REASON" goes to standard error and a run that
// would end with 0 ends with 1 instead, so that --help or --version into a full file is no
// success. Any other code is kept.
int finishStandardOutput(const char* program, int code);

}  // namespace mtd

#endif  // ACORD_MTD_FILE_IO_H_
