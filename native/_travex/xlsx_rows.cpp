// _XlsxSheetRows: the native worksheet row reader over `read(size) -> bytes`
// of a Python object (the inflated member, read under its cap), giving rows
// in batches. A row whose cells are all texts at rising columns comes as the
// list of its cell texts, column A first; any other row as the tuple of its
// cells, (column, form, text, type, style), which the package finishes. An
// exception of `read` reaches the caller as it was raised.
//
// _XlsxSharedStrings: the workbook's shared-strings table over such a
// `read`, read as far as the texts asked for. A row reader given the table
// finishes the cells whose text is a string of it; a cell it cannot finish
// (an index that does not resolve, a table that failed) stays raw, and the
// package's own lookup raises the failure, which the table keeps.
#include "xlsx_rows.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "errors.hpp"
#include "support/binder.hpp"
#include "support/class_frame.hpp"
#include "support/native_object.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "support/python_read_source.hpp"
#include "support/signals.hpp"
#include "vemra/xlsx/shared_strings.hpp"
#include "vemra/xlsx/sheet_rows.hpp"

namespace vemra::py {

using namespace vemra::core;
using namespace vemra::xlsx;
namespace {

struct SharedStrings {
    explicit SharedStrings(ObjectRef read) : table(std::in_place, std::make_unique<PythonReadSource>(std::move(read))) {}
    std::optional<SharedStringTable> table;  // none once closed
    // The exception of the first failure, raised again by every later use.
    ObjectRef failure;
};

using SharedStringsObject = NativeObject<SharedStrings>;

std::atomic<PyObject*> g_shared_strings_class{nullptr};

// Sets the exception of the table's failure: the one it keeps, or the one
// `error` (or the `read` it made) raises now, which it keeps from then on.
void raise_failure(SharedStrings& shared, const core::Error* error) {
    if (!shared.failure) {
        if (!PyErr_Occurred()) set_python_error(*error);
        shared.failure = ObjectRef::steal(PyErr_GetRaisedException());
    }
    PyErr_SetRaisedException(Py_NewRef(shared.failure.get()));
}

// The text of item `index` in `text` (valid until the next use): 1, or 0
// when the table has no such item, or -1 with the exception set.
int shared_text(SharedStrings& shared, std::uint64_t index, std::string_view& text) {
    if (shared.failure) {
        raise_failure(shared, nullptr);
        return -1;
    }
    if (!shared.table) {
        set_python_error(closed_error("XLSX shared strings are closed"));
        return -1;
    }
    auto found = shared.table->get(index);
    if (!found.ok()) {
        raise_failure(shared, &found.error());
        return -1;
    }
    if (!found.value()) return 0;
    text = *found.value();
    return 1;
}

// The value of a shared-string cell as an index: ASCII digits only, as the
// package's own reading takes them once stripped; anything else is its to judge.
bool plain_index(const std::string& value, std::uint64_t& index) noexcept {
    if (value.empty() || value.size() > 18) return false;
    index = 0;
    for (const char c : value) {
        if (c < '0' || c > '9') return false;
        index = index * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return true;
}

// Finishes the shared-string cells of `row` whose text the table has.
void finish_shared_cells(Row& row, SharedStrings& shared) {
    for (Cell& cell : row.cells) {
        if (cell.form != CellForm::value || !cell.type || *cell.type != "s") continue;
        std::uint64_t index = 0;
        if (!plain_index(cell.text, index)) continue;
        std::string_view text;
        const int found = shared_text(shared, index, text);
        if (found < 0) {
            // The table keeps the failure for the lookup that raises it in order.
            PyErr_Clear();
            return;
        }
        if (found == 0) continue;
        cell.form = CellForm::text;
        cell.text.assign(text);
        cell.type.reset();
        cell.style.reset();
    }
}

struct SheetRows {
    SheetRows(ObjectRef read, ObjectRef shared_strings)
        : reader(std::make_unique<PythonReadSource>(std::move(read))), shared(std::move(shared_strings)) {}
    SheetRowReader reader;
    ObjectRef shared;  // an _XlsxSharedStrings, or none
    Row row;
    bool ended = false;
};

using SheetRowsObject = NativeObject<SheetRows>;

constexpr const char* k_get_names[] = {"index"};
constexpr Signature k_get_signature = {"get", k_get_names, 1, 1};

PyObject* shared_get(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_vector(k_get_signature, args, nargs, kwnames, bound)) return nullptr;
        std::uint64_t index = 0;
        if (!size_argument("index", bound[0], index)) return nullptr;
        return SharedStringsObject::exclusive(self, [&](SharedStrings& shared, SignalCheck&) -> PyObject* {
            std::string_view text;
            const int found = shared_text(shared, index, text);
            if (found < 0) return nullptr;
            if (found == 0) Py_RETURN_NONE;
            return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
        });
    });
}

PyObject* shared_finish(PyObject* self, PyObject* /*unused*/) {
    return guarded_object([&]() -> PyObject* {
        return SharedStringsObject::exclusive(self, [&](SharedStrings& shared, SignalCheck&) -> PyObject* {
            if (shared.failure) {
                raise_failure(shared, nullptr);
                return nullptr;
            }
            if (!shared.table) Py_RETURN_NONE;
            core::Status finished = shared.table->finish();
            if (!finished) {
                raise_failure(shared, &finished.error());
                return nullptr;
            }
            Py_RETURN_NONE;
        });
    });
}

PyObject* shared_close(PyObject* self, PyObject* /*unused*/) {
    return guarded_object([&]() -> PyObject* {
        return SharedStringsObject::exclusive(self, [&](SharedStrings& shared, SignalCheck&) -> PyObject* {
            // The table's file goes with it.
            shared.table.reset();
            Py_RETURN_NONE;
        });
    });
}

constexpr const char* k_shared_constructor_names[] = {"read"};
constexpr Signature k_shared_constructor_signature = {"_XlsxSharedStrings", k_shared_constructor_names, 1, 1};

PyObject* construct_shared(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_tuple(k_shared_constructor_signature, args, kwargs, bound)) return nullptr;
        if (!PyCallable_Check(bound[0])) {
            set_argument_type_error("read", bound[0], "callable");
            return nullptr;
        }
        return SharedStringsObject::create(type, std::make_unique<SharedStrings>(ObjectRef::borrow(bound[0])),
                                           std::make_unique<SignalCheck>());
    });
}

PyMethodDef k_shared_methods[] = {
    {"get", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(shared_get)), METH_FASTCALL | METH_KEYWORDS,
     "get($self, index)\n--\n\n"},
    {"finish", shared_finish, METH_NOARGS, "finish($self)\n--\n\n"},
    {"close", shared_close, METH_NOARGS, "close($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

const ClassDefinition k_shared_strings_definition = {
    "vemra._travex._XlsxSharedStrings", "_XlsxSharedStrings", "_XlsxSharedStrings(read)\n--\n\n",
    sizeof(SharedStringsObject), construct_shared, SharedStringsObject::destroy, k_shared_methods, nullptr,
};

ObjectRef text_object(const std::string& text) {
    return ObjectRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

ObjectRef optional_text_object(const std::optional<std::string>& text) {
    if (!text) return ObjectRef::borrow(Py_None);
    return text_object(*text);
}

bool plain(const Row& row) noexcept {
    if (row.fault != RowFault::none) return false;
    std::int64_t last = -1;
    for (const Cell& cell : row.cells) {
        if (cell.form != CellForm::text || static_cast<std::int64_t>(cell.column) <= last) return false;
        last = cell.column;
    }
    return true;
}

ObjectRef plain_cells(const Row& row) {
    const std::size_t width = row.cells.empty() ? 0 : row.cells.back().column + 1;
    ObjectRef list = ObjectRef::steal(PyList_New(static_cast<Py_ssize_t>(width)));
    if (!list) return list;
    std::size_t next = 0;
    for (const Cell& cell : row.cells) {
        for (; next < cell.column; ++next) PyList_SET_ITEM(list.get(), next, PyUnicode_New(0, 0));
        ObjectRef text = text_object(cell.text);
        if (!text) return ObjectRef();
        PyList_SET_ITEM(list.get(), next++, text.release());
    }
    return list;
}

ObjectRef raw_cells(const Row& row) {
    ObjectRef cells = ObjectRef::steal(PyTuple_New(static_cast<Py_ssize_t>(row.cells.size())));
    if (!cells) return cells;
    Py_ssize_t index = 0;
    for (const Cell& cell : row.cells) {
        ObjectRef column = ObjectRef::steal(PyLong_FromUnsignedLong(cell.column));
        ObjectRef form = ObjectRef::steal(PyLong_FromLong(static_cast<long>(cell.form)));
        ObjectRef text = text_object(cell.text);
        ObjectRef type = optional_text_object(cell.type);
        ObjectRef style = optional_text_object(cell.style);
        if (!column || !form || !text || !type || !style) return ObjectRef();
        PyObject* item = PyTuple_Pack(5, column.get(), form.get(), text.get(), type.get(), style.get());
        if (item == nullptr) return ObjectRef();
        PyTuple_SET_ITEM(cells.get(), index++, item);
    }
    return cells;
}

ObjectRef row_object(const Row& row) {
    ObjectRef number = optional_text_object(row.number);
    ObjectRef cells = plain(row) ? plain_cells(row) : raw_cells(row);
    ObjectRef fault = ObjectRef::steal(PyLong_FromLong(static_cast<long>(row.fault)));
    if (!number || !cells || !fault) return ObjectRef();
    return ObjectRef::steal(PyTuple_Pack(3, number.get(), cells.get(), fault.get()));
}

constexpr const char* k_read_rows_names[] = {"width", "count"};
constexpr Signature k_read_rows_signature = {"read_rows", k_read_rows_names, 2, 2};

PyObject* read_rows(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[2];
        if (!bind_vector(k_read_rows_signature, args, nargs, kwnames, bound)) return nullptr;
        std::uint64_t width = 0;
        std::uint64_t count = 0;
        if (!size_argument("width", bound[0], width) || !size_argument("count", bound[1], count)) return nullptr;
        const auto columns = static_cast<std::uint32_t>(std::min<std::uint64_t>(width, k_max_row_columns));
        return SheetRowsObject::exclusive(self, [&](SheetRows& rows, SignalCheck&) -> PyObject* {
            ObjectRef batch = ObjectRef::steal(PyList_New(0));
            if (!batch) return nullptr;
            for (std::uint64_t made = 0; made < count && !rows.ended; ++made) {
                auto next = rows.reader.next(rows.row, columns);
                if (!next.ok()) {
                    rows.ended = true;
                    if (!PyErr_Occurred()) set_python_error(next.error());
                    return nullptr;
                }
                if (!next.value()) {
                    rows.ended = true;
                    break;
                }
                if (rows.shared) {
                    ExclusiveUse use(SharedStringsObject::of(rows.shared.get())->use);
                    if (!use.held()) return nullptr;
                    finish_shared_cells(rows.row, *SharedStringsObject::of(rows.shared.get())->native);
                }
                ObjectRef row = row_object(rows.row);
                if (!row || PyList_Append(batch.get(), row.get()) < 0) return nullptr;
            }
            return batch.release();
        });
    });
}

PyObject* get_dimension(PyObject* self, void* /*closure*/) {
    return guarded_object([&]() -> PyObject* {
        return SheetRowsObject::shared(
            self, [](const SheetRows& rows) { return optional_text_object(rows.reader.dimension()).release(); });
    });
}

constexpr const char* k_constructor_names[] = {"read", "shared_strings"};
constexpr Signature k_constructor_signature = {"_XlsxSheetRows", k_constructor_names, 2, 1};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[2] = {nullptr, nullptr};
        if (!bind_tuple(k_constructor_signature, args, kwargs, bound)) return nullptr;
        if (!PyCallable_Check(bound[0])) {
            set_argument_type_error("read", bound[0], "callable");
            return nullptr;
        }
        ObjectRef shared;
        if (bound[1] != nullptr && bound[1] != Py_None) {
            PyObject* shared_class = get_or_create_class(g_shared_strings_class, k_shared_strings_definition);
            if (shared_class == nullptr) return nullptr;
            const int is_table = PyObject_IsInstance(bound[1], shared_class);
            if (is_table < 0) return nullptr;
            if (is_table == 0) {
                set_argument_type_error("shared_strings", bound[1], "_XlsxSharedStrings or None");
                return nullptr;
            }
            shared = ObjectRef::borrow(bound[1]);
        }
        return SheetRowsObject::create(type,
                                       std::make_unique<SheetRows>(ObjectRef::borrow(bound[0]), std::move(shared)),
                                       std::make_unique<SignalCheck>());
    });
}

PyMethodDef k_methods[] = {
    {"read_rows", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(read_rows)),
     METH_FASTCALL | METH_KEYWORDS, "read_rows($self, width, count)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef k_properties[] = {
    {"dimension", get_dimension, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassDefinition k_definition = {
    "vemra._travex._XlsxSheetRows", "_XlsxSheetRows", "_XlsxSheetRows(read, shared_strings=None)\n--\n\n",
    sizeof(SheetRowsObject),
    construct, SheetRowsObject::destroy, k_methods, k_properties,
};

std::atomic<PyObject*> g_class{nullptr};

}  // namespace

PyObject* xlsx_sheet_rows_class() noexcept { return get_or_create_class(g_class, k_definition); }

PyObject* xlsx_shared_strings_class() noexcept {
    return get_or_create_class(g_shared_strings_class, k_shared_strings_definition);
}

}  // namespace vemra::py
