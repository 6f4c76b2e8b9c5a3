// _XlsxSheetRows: the native worksheet row reader over `read(size) -> bytes`
// of a Python object (the inflated member, read under its cap), giving rows
// in batches. A row whose cells are all texts at rising columns comes as the
// list of its cell texts, column A first; any other row as the tuple of its
// cells, (column, form, text, type, style), which the package finishes. An
// exception of `read` reaches the caller as it was raised.
#include "xlsx_rows.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "errors.hpp"
#include "support/binder.hpp"
#include "support/class_frame.hpp"
#include "support/native_object.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "support/python_read_source.hpp"
#include "support/signals.hpp"
#include "vemra/xlsx/sheet_rows.hpp"

namespace vemra::py {

using namespace vemra::core;
using namespace vemra::xlsx;
namespace {

struct SheetRows {
    explicit SheetRows(ObjectRef read) : reader(std::make_unique<PythonReadSource>(std::move(read))) {}
    SheetRowReader reader;
    Row row;
    bool ended = false;
};

using SheetRowsObject = NativeObject<SheetRows>;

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

constexpr const char* k_constructor_names[] = {"read"};
constexpr Signature k_constructor_signature = {"_XlsxSheetRows", k_constructor_names, 1, 1};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[1];
        if (!bind_tuple(k_constructor_signature, args, kwargs, bound)) return nullptr;
        if (!PyCallable_Check(bound[0])) {
            set_argument_type_error("read", bound[0], "callable");
            return nullptr;
        }
        return SheetRowsObject::create(type, std::make_unique<SheetRows>(ObjectRef::borrow(bound[0])),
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
    "vemra._travex._XlsxSheetRows", "_XlsxSheetRows", "_XlsxSheetRows(read)\n--\n\n", sizeof(SheetRowsObject),
    construct, SheetRowsObject::destroy, k_methods, k_properties,
};

std::atomic<PyObject*> g_class{nullptr};

}  // namespace

PyObject* xlsx_sheet_rows_class() noexcept { return get_or_create_class(g_class, k_definition); }

}  // namespace vemra::py
