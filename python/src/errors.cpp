// Failures caught without the GIL and raised with it: see errors.h.
#include "python/src/errors.h"

#include <exception>
#include <new>
#include <stdexcept>

#include "host/exception.h"
#include "host/loader.h"
#include "host/render.h"
#include "python/src/text.h"

namespace acordpy {

namespace {

// Texts of a plug-in exception are single-byte code page 437.
py::str cp437Text(const std::string& text) {
  // Python's cp437 codec has a character for all 256 byte values, so "strict" finds no byte to
  // reject. The size is passed along, so a NUL inside the text does not cut it short.
  PyObject* object = PyUnicode_Decode(text.data(), static_cast<Py_ssize_t>(text.size()),
                                      "cp437", "strict");
  if (object == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(object);
}

}  // namespace

[[noreturn]] void raiseOsError(int error, const std::string& text, const std::string& path) {
  py::object oserror = py::reinterpret_borrow<py::object>(PyExc_OSError);
  // error is tested first: when it is 0 the path is left out even if one was given, and the
  // exception has neither errno nor filename. With ENOENT and a path, the call to OSError gives a
  // FileNotFoundError that carries both.
  py::object instance = error == 0      ? oserror(text)
                        : path.empty() ? oserror(error, text)
                                       : oserror(error, text, path);
  // The type is read from the instance because calling OSError may have made one of its
  // subclasses.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(instance.ptr())), instance.ptr());
  throw py::error_already_set();
}

// The bare throw below raises the exception in flight again so that the handlers can sort it by
// type; with none in flight it would end the process. The handlers for std::invalid_argument and
// std::bad_alloc must stay above the one for std::exception, their base, which would otherwise
// take them. Index and offset are left for the caller to fill in, as inBatches does.
Failure currentFailure() {
  Failure failure;
  try {
    throw;
  } catch (const host::ParseException& error) {
    failure.kind = Failure::Kind::kMessage;
    failure.number = error.messageNumber();
    failure.type = error.type();
    failure.function = error.function();
    failure.source = error.sourceFile();
    failure.line = error.line();
    failure.catalog = error.catalog();
    failure.trace = error.traceText();
    failure.inserts = error.inserts();
    // raise does not use this text for kMessage, but openEngine turns such a failure into kOs, and
    // then it is the text of the OSError.
    failure.text = error.what();
  } catch (const host::LoadError& error) {
    failure.kind = Failure::Kind::kOs;
    failure.text = error.what();
  } catch (const host::RenderError& error) {
    failure.kind = Failure::Kind::kValue;
    failure.text = error.what();
  } catch (const std::invalid_argument& error) {
    failure.kind = Failure::Kind::kValue;
    failure.text = error.what();
  } catch (const std::bad_alloc&) {
    failure.kind = Failure::Kind::kMemory;
  } catch (const std::exception& error) {
    failure.kind = Failure::Kind::kValue;
    failure.text = error.what();
  } catch (...) {
    failure.kind = Failure::Kind::kRuntime;
    failure.text = "unknown error";
  }
  return failure;
}

// Names the segment a rejected message's exception points at, as acordhost's error line does.
void noteRejectedSegment(Failure& failure, std::span<const uint8_t> message,
                         const host::ByteTable& table, size_t messageOffset) {
  if (failure.kind != Failure::Kind::kMessage) return;
  std::optional<host::SegmentPlace> place =
      host::rejectedSegment(host::segmentPlaces(message, table), failure.inserts);
  // With no place found rejectedIndex stays empty, and raise then passes None for all three
  // rejected arguments.
  if (!place) return;
  std::u16string code;
  // The cast matters where char is signed: byte 0xC1 would otherwise be -63, not index 193 of the
  // table.
  for (char c : place->code) code += table[static_cast<uint8_t>(c)];
  failure.rejectedIndex = place->index;
  failure.rejectedCode = std::move(code);
  // The place counts from the start of its message: byte 120 of a message at offset 1000 is byte
  // 1120 of the data.
  failure.rejectedOffset = messageOffset + place->byteOffset;
}

[[noreturn]] void raise(const Failure& failure, const std::string& file, const char* unit) {
  switch (failure.kind) {
    case Failure::Kind::kMessage: {
      py::object messageError = py::module_::import("acord._errors").attr("MessageError");
      py::list inserts;
      for (const std::string& insert : failure.inserts) inserts.append(cp437Text(insert));
      // The optionals are tested, not their numbers, so the first message's offset 0 is passed as
      // 0 and not as None. One arm of each conditional is wrapped in py::object to give both arms
      // a common type.
      py::object instance = messageError(
          py::arg("number") = failure.number, py::arg("function") = cp437Text(failure.function),
          py::arg("trace") = cp437Text(failure.trace), py::arg("inserts") = inserts,
          py::arg("index") = failure.index,
          py::arg("offset") = failure.offset ? py::object(py::int_(*failure.offset)) : py::none(),
          py::arg("source") = cp437Text(failure.source), py::arg("line") = failure.line,
          py::arg("kind") = failure.type, py::arg("catalog") = treeText(failure.catalog),
          py::arg("file") = file.empty() ? py::object(py::none()) : py::object(py::str(file)),
          py::arg("unit") = unit,
          py::arg("segment") =
              failure.segmentIndex ? py::object(utf8Text(failure.segmentPath)) : py::none(),
          py::arg("segment_index") =
              failure.segmentIndex ? py::object(py::int_(*failure.segmentIndex)) : py::none(),
          py::arg("rejected_segment") =
              failure.rejectedIndex ? py::object(treeText(failure.rejectedCode)) : py::none(),
          py::arg("rejected_segment_index") =
              failure.rejectedIndex ? py::object(py::int_(*failure.rejectedIndex)) : py::none(),
          py::arg("rejected_offset") =
              failure.rejectedIndex ? py::object(py::int_(failure.rejectedOffset)) : py::none());
      PyErr_SetObject(messageError.ptr(), instance.ptr());
      throw py::error_already_set();
    }
    case Failure::Kind::kOs:
      // currentFailure leaves error at 0, so a failure it made is raised with its text alone and
      // file goes unused. No break is needed, since raiseOsError does not return.
      raiseOsError(failure.error, failure.text, file);
    case Failure::Kind::kValue:
      throw py::value_error(failure.text);
    case Failure::Kind::kMemory:
      throw std::bad_alloc();  // MemoryError
    case Failure::Kind::kRuntime:
      break;
  }
  throw std::runtime_error(failure.text);
}

}  // namespace acordpy
