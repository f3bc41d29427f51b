// Failures, caught without the GIL and raised with it.
//
// Work done with the GIL released may not touch Python objects, so what it throws is caught
// there (currentFailure, inside a catch block) into a plain Failure, and raised as the Python
// exception once the GIL is held again (raise): a plug-in exception as acord.MessageError, a
// load error as OSError, a bad tree or value as ValueError, lack of memory as MemoryError.
// noteRejectedSegment may be called without the GIL; raise and raiseOsError need it.
#ifndef ACORD_PYTHON_SRC_ERRORS_H_
#define ACORD_PYTHON_SRC_ERRORS_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/split.h"

namespace acordpy {

namespace py = pybind11;

// OSError(errno, text, path) (Python picks the subclass of the errno), or OSError(text) when
// there is no errno.
[[noreturn]] void raiseOsError(int error, const std::string& text, const std::string& path);

struct Failure {
  enum class Kind { kMessage, kValue, kOs, kMemory, kRuntime };
  Kind kind = Kind::kRuntime;
  std::string text;  // what() of anything but a plug-in exception
  // A plug-in exception.
  uint32_t number = 0;
  int type = 0;
  std::string function;
  std::string source;
  int line = 0;
  std::u16string catalog;
  std::string trace;
  std::vector<std::string> inserts;
  // Where: the message's index in its data (or the tree's in a write) and its byte offset.
  size_t index = 0;
  std::optional<size_t> offset;
  // In a write: the segment element the write stopped at, when it can be told.
  std::optional<size_t> segmentIndex;
  std::string segmentPath;
  // In a parse: the segment the exception names (host::rejectedSegment), when it names one.
  std::optional<size_t> rejectedIndex;
  std::u16string rejectedCode;
  size_t rejectedOffset = 0;  // in the data, before runs are expanded
  int error = 0;  // errno of an OS failure
};

// Call inside a catch block.
Failure currentFailure();

// Names the segment a rejected message's exception points at, as acordhost's error line does.
void noteRejectedSegment(Failure& failure, std::span<const uint8_t> message,
                         const host::ByteTable& table, size_t messageOffset);

// The Python exception of a failure; file names the file read, unit what the index counts
// ("message" or "tree").
[[noreturn]] void raise(const Failure& failure, const std::string& file = std::string(),
                        const char* unit = "message");

}  // namespace acordpy

#endif  // ACORD_PYTHON_SRC_ERRORS_H_
