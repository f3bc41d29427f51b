// The fields view of a message as Python objects: what json.loads gives for
// `acordhost parse --view fields --format json [--labels]`. Called with the GIL held, on a
// view built (host::buildFieldsView) without it.
#ifndef ACORD_PYTHON_SRC_FIELDS_H_
#define ACORD_PYTHON_SRC_FIELDS_H_

#include <pybind11/pybind11.h>

#include "host/views.h"
#include "python/src/text.h"

namespace acordpy {

// {"segments": [{"code": .., "transaction": .., "fields": [{"name": .., "value": ..,
// "label": ..}, ...]}, ...]}: what json.loads gives for acordhost's JSON of the view.
// A new reference.
PyObject* newFieldsDict(const host::FieldsView& view, bool labels, PyObject* decimalType,
                        NameCache& names);

}  // namespace acordpy

#endif  // ACORD_PYTHON_SRC_FIELDS_H_
