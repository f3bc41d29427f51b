// Input taken from Python and files read whole: see batches.h.
#include "python/src/batches.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "host/intake.h"

namespace acordpy {

InputBytes::InputBytes(const py::object& data) {
  if (PyBytes_Check(data.ptr())) {
    keep_ = data;
    char* pointer = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(data.ptr(), &pointer, &size) != 0) throw py::error_already_set();
    view_ = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pointer),
                                     static_cast<size_t>(size));
    return;
  }
  if (PyUnicode_Check(data.ptr())) {
    throw py::type_error(
        "messages are bytes, not str (encode them, or read the file in binary mode)");
  }
  if (!PyObject_CheckBuffer(data.ptr())) {
    throw py::type_error(std::string("messages are bytes or a buffer, not ") +
                         Py_TYPE(data.ptr())->tp_name);
  }
  Py_buffer buffer;
  if (PyObject_GetBuffer(data.ptr(), &buffer, PyBUF_C_CONTIGUOUS) != 0) {
    throw py::error_already_set();
  }
  const auto* begin = static_cast<const uint8_t*>(buffer.buf);
  copy_.assign(begin, begin + buffer.len);
  PyBuffer_Release(&buffer);
  view_ = copy_;
}

int readWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
  // As acordhost reads its inputs (host::openInputFile): a regular file, or a FIFO or
  // character device read as a stream, at most host::kMaxInputBytes either way, and nothing
  // else. A FIFO waits for its writer (the GIL is not held meanwhile).
  const host::InputOpening opening = host::openInputFile(path);
  if (opening.fd < 0) return opening.error;
  const int fd = opening.fd;
  const struct stat& st = opening.status;
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > host::kMaxInputBytes) {
    ::close(fd);
    return EFBIG;
  }
  bytes.clear();
  if (S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size) + 1);
  constexpr size_t kBlock = 64 * 1024;
  int result = 0;
  for (;;) {
    size_t have = bytes.size();
    if (have > host::kMaxInputBytes) {
      result = EFBIG;
      break;
    }
    // Within the room reserved for a regular file (its size and one byte to see its end), so
    // that the bytes are never moved into a buffer twice their size.
    const size_t want = bytes.capacity() > have ? std::min(kBlock, bytes.capacity() - have) : kBlock;
    bytes.resize(have + want);
    ssize_t got = ::read(fd, bytes.data() + have, want);
    if (got < 0) {
      if (errno == EINTR) {
        bytes.resize(have);
        continue;
      }
      result = errno;
      bytes.resize(have);
      break;
    }
    bytes.resize(have + static_cast<size_t>(got));
    if (got == 0) break;
  }
  ::close(fd);
  return result;
}

std::string fsPath(const py::object& path) {
  py::object text = py::module_::import("os").attr("fsdecode")(path);
  return text.cast<std::string>();
}

}  // namespace acordpy
