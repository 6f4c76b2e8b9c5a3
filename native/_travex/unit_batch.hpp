// One read_batch call of a streaming reader class: the native read without the
// interpreter lock, its blocking calls deciding with the object's SignalCheck,
// then the batch's Python list with the lock held.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "support/object_ref.hpp"
#include "support/on_failure.hpp"
#include "support/signals.hpp"
#include "to_python.hpp"
#include "vemra/core/records.hpp"

namespace vemra::py {

// `read` returns a Result of the native batch; `to_list` turns it into a new
// list (empty with the Python error set when it cannot); `close` (noexcept)
// ends the reader. The native read ends the reader itself on the faults it
// reports. Any other failure (a signal handler's exception, an exception of the
// native code, the Python objects cannot be built) loses the batch, so the
// reader is closed: no later call may go on as if the read were whole, nor
// report the end of a file whose last units were never handed over.
template <class Close, class Read, class ToList>
PyObject* run_batch(SignalCheck& signals, Close close, Read&& read, ToList&& to_list) {
    OnFailure close_on_failure(std::move(close));
    auto result = without_gil(signals, std::forward<Read>(read));
    if (signals.raise_pending()) return nullptr;  // a signal handler's exception
    if (!result.ok()) {
        close_on_failure.dismiss();
        set_python_error(result.error());
        return nullptr;
    }
    PyObject* list = to_list(result.value()).release();
    if (list != nullptr) close_on_failure.dismiss();
    return list;
}

// The same for a batch of (unit id, unit) entries, handed out as (unit id, Data)
// pairs built with one class table.
template <class Close, class Read>
PyObject* run_unit_batch(SignalCheck& signals, Close close, Read&& read) {
    return run_batch(signals, std::move(close), std::forward<Read>(read),
                     [](std::vector<core::NativeUnitEntry>& units) -> ObjectRef {
                         std::optional<DataModelClasses> classes = DataModelClasses::load();
                         if (!classes.has_value()) return ObjectRef();
                         return unit_entries_to_list(*classes, units);
                     });
}

}  // namespace vemra::py
