// Input taken from Python and files read whole: see batches.h.
#include "python/src/batches.h"

#include <fcntl.h>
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
  // As acordhost reads its inputs: a regular file, or a FIFO or character device read as a
  // stream, at most host::kMaxInputBytes either way, and nothing else. A FIFO is opened as a
  // stream is, waiting for its writer (the GIL is not held meanwhile); anything else is opened
  // without blocking and looked at before a byte is read.
  struct stat named {};
  const bool fifo = ::stat(path.c_str(), &named) == 0 && S_ISFIFO(named.st_mode);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (fifo ? 0 : O_NONBLOCK));
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
    ::close(fd);
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > host::kMaxInputBytes) {
    ::close(fd);
    return EFBIG;
  }
  // A device's reads wait for its data from here on.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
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
