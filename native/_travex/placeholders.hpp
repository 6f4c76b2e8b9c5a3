// The seven placeholder functions of the module: detection, projection,
// canonicalisation and reform of texts, and projection, resolution and
// literalisation of units.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>

#include "support/binder.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "vemra/placeholders/reader_projection.hpp"

namespace vemra::py {

// Their definitions, in the order the module registers them.
PyMethodDef* placeholder_function_definitions() noexcept;
inline constexpr int k_placeholder_function_count = 7;

// The projection a private materialising call asks for, from its two switches
// and its syntax names, each converted as the engine functions convert theirs;
// std::nullopt with the exception set on failure.
std::optional<placeholders::ReaderProjection> reader_projection_argument(PyObject* runtime_placeholders,
                                                                         PyObject* inline_placeholders,
                                                                         PyObject* syntaxes);

// Keeps `pending` current as a materialising call stores the unit of `id`,
// which is as read when its projection `failed`: a later unit of an id met
// again replaces the earlier one in the dict, and so decides anew.
inline void track_pending(std::unordered_set<std::string>& pending, const std::string& id, bool failed) {
    if (failed) {
        pending.insert(id);
    } else if (!pending.empty()) {
        pending.erase(id);
    }
}

// The result of a private projecting read: (units, pending), the units a
// document or a batch, pending None or the set of the ids whose unit is as
// read, its projection having failed (the package's projection then gives its
// own result or error); None for None units (the read declined). Takes over
// `result`.
ObjectRef projected_result(ObjectRef result, const std::unordered_set<std::string>& pending);

// A private materialising call: binds `signature`, whose last three
// parameters are the projection's, runs `materialize(bound, projection,
// pending)` and returns its projected_result.
template <std::size_t Count, class Materialize>
PyObject* projected_materialize_call(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames, Materialize&& materialize) {
    static_assert(Count >= 3);
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[Count];
        if (!bind_vector(signature, args, nargs, kwnames, bound)) return nullptr;
        std::optional<placeholders::ReaderProjection> projection =
            reader_projection_argument(bound[Count - 3], bound[Count - 2], bound[Count - 1]);
        if (!projection.has_value()) return nullptr;
        std::unordered_set<std::string> pending;
        ObjectRef document = materialize(bound, &*projection, pending);
        if (!document) return nullptr;
        return projected_result(std::move(document), pending).release();
    });
}

}  // namespace vemra::py
