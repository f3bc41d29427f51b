// Batches over files and buffers: the input of Host.parse and Host.fields taken from Python,
// a file read, the bytes split into messages and worked on a batch per release of the GIL.
//
// InputBytes and fsPath are used with the GIL held, readWholeFile without it. inBatches takes
// and gives back the GIL itself: it is called with the GIL held, and raises (errors.h) the
// first failure of a batch only after the batch's work is done and the GIL is held again.
#ifndef ACORD_PYTHON_SRC_BATCHES_H_
#define ACORD_PYTHON_SRC_BATCHES_H_

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/split.h"
#include "python/src/errors.h"

namespace acordpy {

namespace py = pybind11;

// Messages parsed per release of the GIL: bounds the trees held before they become dicts.
constexpr size_t kMessagesPerBatch = 64;

// Data given as bytes shorter than this is parsed with the GIL held: its parse takes a few
// microseconds, less than handing the GIL to a waiting thread and taking it back, so that
// with many threads calling at once, releasing the GIL for it made every call slower.
constexpr size_t kBytesKeepingTheGil = 16 * 1024;

// The bytes of a bytes object as they stand (it cannot change), of any other buffer a copy
// taken now, so that no other thread can change or free them while the GIL is released.
class InputBytes {
 public:
  explicit InputBytes(const py::object& data);

  std::span<const uint8_t> view() const { return view_; }

 private:
  py::object keep_;
  std::vector<uint8_t> copy_;
  std::span<const uint8_t> view_;
};

// Reads a whole file (called without the GIL); errno on failure.
int readWholeFile(const std::string& path, std::vector<uint8_t>& bytes);

// A path given as str, bytes or os.PathLike, as the file system names it.
std::string fsPath(const py::object& path);

// What parseBytes and fieldsBytes share: the file read first when path is given, the bytes
// split into messages (unless whole), then a batch of messages per release of the GIL.
// Without the GIL: start(count) before each batch (count messages, 0 when the file could
// not be read), work(k, message, m, offset) for the batch's k-th message (message m of the
// bytes, at byte offset offset), stopping at the first that
// fails. With the GIL: the error or failure raised, else take() for the batch.
template <class Start, class Work, class Take>
void inBatches(std::span<const uint8_t> bytes, bool whole, const std::string& file,
               const std::string* path, const host::ByteTable& byteTable, Start start, Work work,
               Take take) {
  std::vector<uint8_t> read;
  std::vector<host::ByteSpan> spans;
  bool started = false;
  size_t first = 0;
  do {
    std::optional<Failure> failure;
    int error = 0;
    size_t end = 0;
    {
      std::optional<py::gil_scoped_release> release;
      if (path != nullptr || bytes.size() >= kBytesKeepingTheGil) release.emplace();
      if (!started) {
        started = true;
        if (path != nullptr) {
          error = readWholeFile(*path, read);
          bytes = read;
        }
        if (whole) {
          spans.push_back(host::ByteSpan{0, bytes.size()});
        } else if (error == 0) {
          spans = host::splitMessages(bytes, byteTable);
        }
      }
      end = error != 0 ? first : std::min(spans.size(), first + kMessagesPerBatch);
      start(end - first);
      for (size_t m = first; m < end; ++m) {
        const std::span<const uint8_t> message =
            bytes.subspan(spans[m].begin, spans[m].end - spans[m].begin);
        try {
          work(m - first, message, m, spans[m].begin);
        } catch (...) {
          failure = currentFailure();
          failure->index = m;
          failure->offset = spans[m].begin;
          noteRejectedSegment(*failure, message, byteTable, spans[m].begin);
          break;
        }
      }
    }
    if (error != 0) raiseOsError(error, std::strerror(error), *path);
    if (failure) raise(*failure, file);
    take();
    first = end;
  } while (first < spans.size());
}

}  // namespace acordpy

#endif  // ACORD_PYTHON_SRC_BATCHES_H_
