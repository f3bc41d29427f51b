// Input taken from Python and files read whole: see batches.h.
#include "python/src/batches.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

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
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  bytes.clear();
  constexpr size_t kBlock = 64 * 1024;
  int result = 0;
  for (;;) {
    size_t have = bytes.size();
    bytes.resize(have + kBlock);
    ssize_t got = ::read(fd, bytes.data() + have, kBlock);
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
