// The reading thread of the parallel TMX reader sizes every unit before it
// batches it; asking each object for __sizeof__ through a method call costs
// more than reading the unit. Here the sizes come from the types' own
// __sizeof__ implementations called directly, and a record whose class keeps
// object.__sizeof__ counts its instance size. Whatever is not plainly one of
// the data model's records, or any value the walk would refuse, gives None:
// the caller then walks the item itself, with its own errors.
#include "item_size.hpp"

#include <atomic>
#include <cstddef>
#include <iterator>
#include <memory>
#include <utility>

#include "support/binder.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"

namespace vemra::py {
namespace {

constexpr const char k_structure_module[] = "vemra.data.structure";
constexpr const char k_tag_types_module[] = "vemra.data.tag_types";

// One field of a record class, read through the class's own getset getter:
// the very read of the attribute, which runs no Python code.
struct Field {
    getter get = nullptr;
    void* closure = nullptr;

    ObjectRef read(PyObject* object) const { return ObjectRef::steal(get(object, closure)); }
};

// A record class, and its instance size when it keeps object.__sizeof__
// (else -1: the walk leaves its instances to the caller).
struct RecordType {
    PyTypeObject* type = nullptr;
    Py_ssize_t fixed_size = -1;
};

struct Tables {
    RecordType data, target_data, tags, target_tags, tie_data, text_part, code_part, plural, comment,
        adjacent_context;
    // The C implementations of __sizeof__ of str, dict and list.
    PyCFunction str_sizeof = nullptr, dict_sizeof = nullptr, list_sizeof = nullptr;
    Field data_source, data_target, data_extensions, data_targets, data_tags, data_plural, data_comments,
        data_previous, data_next;
    Field target_text, target_extensions, target_tags_field;
    Field tags_source_map, tags_target_map, tags_source_parts, tags_target_parts;
    Field target_tags_map, target_tags_parts;
    Field tie_id, tie_attribute_data, tie_pair_id, tie_original_name, tie_original_text, tie_attributes;
    Field text_value, code_ref;
    Field plural_variant, plural_extensions;
    Field comment_context, comment_timestamp, comment_context_key, comment_extensions;
    Field context_unit_id, context_source, context_target, context_extensions;
};

std::atomic<Tables*> g_tables{nullptr};
// Set once the data model turned out not to be one this walk can read.
std::atomic<bool> g_unusable{false};

// The METH_NOARGS function behind a built-in type's __sizeof__, or null.
PyCFunction builtin_sizeof(PyTypeObject* type, PyObject* name) {
    ObjectRef dict = ObjectRef::steal(PyType_GetDict(type));
    if (!dict) return nullptr;
    PyObject* found = PyDict_GetItemWithError(dict.get(), name);
    if (found == nullptr || !Py_IS_TYPE(found, &PyMethodDescr_Type)) return nullptr;
    PyMethodDef* method = reinterpret_cast<PyMethodDescrObject*>(found)->d_method;
    if ((method->ml_flags & (METH_NOARGS | METH_O | METH_VARARGS | METH_KEYWORDS | METH_FASTCALL)) != METH_NOARGS) {
        return nullptr;
    }
    return method->ml_meth;
}

bool record_type(PyObject* module, const char* name, PyObject* object_sizeof, PyObject* sizeof_name,
                 RecordType& out) {
    ObjectRef found = ObjectRef::steal(PyObject_GetAttrString(module, name));
    if (!found) return false;
    if (!PyType_Check(found.get())) {
        PyErr_Format(PyExc_TypeError, "%s is not a class", name);
        return false;
    }
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(found.get());
    ObjectRef method = ObjectRef::steal(PyObject_GetAttr(found.get(), sizeof_name));
    if (!method) return false;
    out.type = reinterpret_cast<PyTypeObject*>(found.release());  // kept for the process
    if (method.get() == object_sizeof && type->tp_itemsize == 0) out.fixed_size = type->tp_basicsize;
    return true;
}

// False (with no error set) when the field is not a getset descriptor of the
// class: the walk is then not used at all.
bool bind_field(const RecordType& record, const char* text, Field& out) {
    ObjectRef name = ObjectRef::steal(PyUnicode_InternFromString(text));
    if (!name) return false;
    // A getset descriptor is a data descriptor: no instance dict overrides it.
    ObjectRef descriptor = ObjectRef::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(record.type), name.get()));
    if (!descriptor || !Py_IS_TYPE(descriptor.get(), &PyGetSetDescr_Type)) return false;
    auto* getset = reinterpret_cast<PyGetSetDescrObject*>(descriptor.get());
    if (getset->d_getset->get == nullptr || !PyType_IsSubtype(record.type, getset->d_common.d_type)) return false;
    out.get = getset->d_getset->get;
    out.closure = getset->d_getset->closure;
    return true;
}

Tables* make_tables() {
    auto tables = std::make_unique<Tables>();
    ObjectRef sizeof_name = ObjectRef::steal(PyUnicode_InternFromString("__sizeof__"));
    if (!sizeof_name) return nullptr;
    tables->str_sizeof = builtin_sizeof(&PyUnicode_Type, sizeof_name.get());
    tables->dict_sizeof = builtin_sizeof(&PyDict_Type, sizeof_name.get());
    tables->list_sizeof = builtin_sizeof(&PyList_Type, sizeof_name.get());
    if (PyErr_Occurred()) return nullptr;
    if (tables->str_sizeof == nullptr || tables->dict_sizeof == nullptr || tables->list_sizeof == nullptr) {
        PyErr_SetString(PyExc_TypeError, "unexpected __sizeof__ of a built-in type");
        return nullptr;
    }
    ObjectRef object_sizeof =
        ObjectRef::steal(PyObject_GetAttr(reinterpret_cast<PyObject*>(&PyBaseObject_Type), sizeof_name.get()));
    if (!object_sizeof) return nullptr;
    ObjectRef structure = ObjectRef::steal(PyImport_ImportModule(k_structure_module));
    if (!structure) return nullptr;
    ObjectRef tag_types = ObjectRef::steal(PyImport_ImportModule(k_tag_types_module));
    if (!tag_types) return nullptr;
    PyObject* s = structure.get();
    PyObject* o = object_sizeof.get();
    PyObject* n = sizeof_name.get();
    Tables& t = *tables;
    if (!record_type(s, "Data", o, n, t.data) || !record_type(s, "TargetData", o, n, t.target_data) ||
        !record_type(s, "Tags", o, n, t.tags) || !record_type(s, "TargetTags", o, n, t.target_tags) ||
        !record_type(s, "TextPart", o, n, t.text_part) || !record_type(s, "CodePart", o, n, t.code_part) ||
        !record_type(s, "Plural", o, n, t.plural) || !record_type(s, "Comment", o, n, t.comment) ||
        !record_type(s, "AdjacentContext", o, n, t.adjacent_context) ||
        !record_type(tag_types.get(), "TieData", o, n, t.tie_data)) {
        return nullptr;
    }
    const std::pair<const RecordType*, std::pair<const char*, Field*>> fields[] = {
        {&t.data, {"source", &t.data_source}},
        {&t.data, {"target", &t.data_target}},
        {&t.data, {"extensions", &t.data_extensions}},
        {&t.data, {"targets", &t.data_targets}},
        {&t.data, {"tags", &t.data_tags}},
        {&t.data, {"plural", &t.data_plural}},
        {&t.data, {"comments", &t.data_comments}},
        {&t.data, {"previous_context", &t.data_previous}},
        {&t.data, {"next_context", &t.data_next}},
        {&t.target_data, {"text", &t.target_text}},
        {&t.target_data, {"extensions", &t.target_extensions}},
        {&t.target_data, {"tags", &t.target_tags_field}},
        {&t.tags, {"source_tag_map", &t.tags_source_map}},
        {&t.tags, {"target_tag_map", &t.tags_target_map}},
        {&t.tags, {"source_parts", &t.tags_source_parts}},
        {&t.tags, {"target_parts", &t.tags_target_parts}},
        {&t.target_tags, {"tag_map", &t.target_tags_map}},
        {&t.target_tags, {"parts", &t.target_tags_parts}},
        {&t.tie_data, {"id", &t.tie_id}},
        {&t.tie_data, {"attribute_data", &t.tie_attribute_data}},
        {&t.tie_data, {"pair_id", &t.tie_pair_id}},
        {&t.tie_data, {"original_name", &t.tie_original_name}},
        {&t.tie_data, {"original_text", &t.tie_original_text}},
        {&t.tie_data, {"attributes", &t.tie_attributes}},
        {&t.text_part, {"value", &t.text_value}},
        {&t.code_part, {"ref", &t.code_ref}},
        {&t.plural, {"variant", &t.plural_variant}},
        {&t.plural, {"extensions", &t.plural_extensions}},
        {&t.comment, {"context", &t.comment_context}},
        {&t.comment, {"timestamp", &t.comment_timestamp}},
        {&t.comment, {"context_key", &t.comment_context_key}},
        {&t.comment, {"extensions", &t.comment_extensions}},
        {&t.adjacent_context, {"unit_id", &t.context_unit_id}},
        {&t.adjacent_context, {"source", &t.context_source}},
        {&t.adjacent_context, {"target", &t.context_target}},
        {&t.adjacent_context, {"extensions", &t.context_extensions}},
    };
    for (const auto& [record, field] : fields) {
        if (!bind_field(*record, field.first, *field.second)) return nullptr;
    }
    for (const RecordType* record : {&t.data, &t.target_data, &t.tags, &t.target_tags, &t.tie_data, &t.text_part,
                                     &t.code_part, &t.plural, &t.comment, &t.adjacent_context}) {
        if (record->fixed_size < 0) return nullptr;
    }
    // Made once; a thread that lost the race takes the winner's (its own leaks, once).
    Tables* made = tables.release();
    Tables* expected = nullptr;
    if (!g_tables.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return expected;
    return made;
}

// The tables, made on first use; null (with no error set) when the walk
// cannot be used.
const Tables* load_tables() {
    Tables* current = g_tables.load(std::memory_order_acquire);
    if (current != nullptr || g_unusable.load(std::memory_order_acquire)) return current;
    current = make_tables();
    if (current == nullptr) {
        PyErr_Clear();
        g_unusable.store(true, std::memory_order_release);
    }
    return current;
}

// The walk; false as soon as anything is not what the plain walk expects,
// the Python error (if any) left for the caller to clear.
class Walk {
public:
    explicit Walk(const Tables& tables) : t_(tables) {}
    Py_ssize_t total = 0;

    bool unit(PyObject* unit_id, PyObject* data) {
        return record(data, t_.data) && text(unit_id) && field_text(data, t_.data_source) &&
               field_text(data, t_.data_target) && field_mapping(data, t_.data_extensions) && targets(data) &&
               optional(data, t_.data_tags, &Walk::tags) && optional(data, t_.data_plural, &Walk::plural) &&
               comments(data) && optional(data, t_.data_previous, &Walk::context) &&
               optional(data, t_.data_next, &Walk::context);
    }

private:
    const Tables& t_;

    // The size a built-in __sizeof__ reports.
    bool builtin(PyCFunction function, PyObject* object) {
        ObjectRef found = ObjectRef::steal(function(object, nullptr));
        if (!found) return false;
        Py_ssize_t size = PyLong_AsSsize_t(found.get());
        if (size == -1 && PyErr_Occurred()) return false;
        total += size;
        return true;
    }

    bool record(PyObject* object, const RecordType& type) {
        if (!Py_IS_TYPE(object, type.type) || type.fixed_size < 0) return false;
        total += type.fixed_size;
        return true;
    }

    bool text(PyObject* object) {
        if (object == Py_None) return true;
        return PyUnicode_CheckExact(object) && str_size(object);
    }

    // A compact ASCII str is its header and its characters with their
    // terminator, as str.__sizeof__ counts it (its UTF-8 form is its data);
    // any other str is asked.
    bool str_size(PyObject* text) {
        if (!PyUnicode_IS_COMPACT_ASCII(text)) return builtin(t_.str_sizeof, text);
        total += static_cast<Py_ssize_t>(sizeof(PyASCIIObject)) + PyUnicode_GET_LENGTH(text) + 1;
        return true;
    }

    bool mapping(PyObject* object) {
        if (!PyDict_CheckExact(object) || !builtin(t_.dict_sizeof, object)) return false;
        Py_ssize_t position = 0;
        PyObject *key, *value;
        while (PyDict_Next(object, &position, &key, &value)) {
            // A value must be a str; a key may also be None.
            if (!PyUnicode_CheckExact(value) || !text(key) || !str_size(value)) return false;
        }
        return true;
    }

    bool field_text(PyObject* object, const Field& field) {
        ObjectRef found = field.read(object);
        return found && text(found.get());
    }

    bool field_mapping(PyObject* object, const Field& field) {
        ObjectRef found = field.read(object);
        return found && mapping(found.get());
    }

    bool field_walk(PyObject* object, const Field& field, bool (Walk::*walk)(PyObject*)) {
        ObjectRef found = field.read(object);
        return found && (this->*walk)(found.get());
    }

    bool optional(PyObject* object, const Field& field, bool (Walk::*walk)(PyObject*)) {
        ObjectRef found = field.read(object);
        return found && (found.get() == Py_None || (this->*walk)(found.get()));
    }

    bool targets(PyObject* data) {
        ObjectRef found = t_.data_targets.read(data);
        if (!found) return false;
        PyObject* map = found.get();
        if (!PyDict_CheckExact(map) || !builtin(t_.dict_sizeof, map)) return false;
        Py_ssize_t position = 0;
        PyObject *locale, *target;
        while (PyDict_Next(map, &position, &locale, &target)) {
            if (!record(target, t_.target_data) || !text(locale) || !field_text(target, t_.target_text) ||
                !field_mapping(target, t_.target_extensions) ||
                !optional(target, t_.target_tags_field, &Walk::target_tags)) {
                return false;
            }
        }
        return true;
    }

    bool tags(PyObject* tags) {
        return record(tags, t_.tags) && field_walk(tags, t_.tags_source_map, &Walk::tie_map) &&
               field_walk(tags, t_.tags_target_map, &Walk::tie_map) &&
               field_walk(tags, t_.tags_source_parts, &Walk::parts) &&
               field_walk(tags, t_.tags_target_parts, &Walk::parts);
    }

    bool target_tags(PyObject* tags) {
        return record(tags, t_.target_tags) && field_walk(tags, t_.target_tags_map, &Walk::tie_map) &&
               field_walk(tags, t_.target_tags_parts, &Walk::parts);
    }

    bool tie_map(PyObject* map) {
        if (!PyDict_CheckExact(map) || !builtin(t_.dict_sizeof, map)) return false;
        Py_ssize_t position = 0;
        PyObject *key, *tie;
        while (PyDict_Next(map, &position, &key, &tie)) {
            if (!record(tie, t_.tie_data) || !text(key) || !field_text(tie, t_.tie_id) ||
                !field_text(tie, t_.tie_attribute_data) || !field_text(tie, t_.tie_pair_id) ||
                !field_text(tie, t_.tie_original_name) || !field_text(tie, t_.tie_original_text) ||
                !field_mapping(tie, t_.tie_attributes)) {
                return false;
            }
        }
        return true;
    }

    bool parts(PyObject* list) {
        if (!PyList_CheckExact(list) || !builtin(t_.list_sizeof, list)) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            PyObject* part = PyList_GET_ITEM(list, i);
            if (Py_IS_TYPE(part, t_.text_part.type)) {
                if (!record(part, t_.text_part) || !field_text(part, t_.text_value)) return false;
            } else if (!record(part, t_.code_part) || !field_text(part, t_.code_ref)) {
                return false;
            }
        }
        return true;
    }

    bool plural(PyObject* plural) {
        return record(plural, t_.plural) && field_text(plural, t_.plural_variant) &&
               field_mapping(plural, t_.plural_extensions);
    }

    bool comments(PyObject* data) {
        ObjectRef found = t_.data_comments.read(data);
        if (!found) return false;
        PyObject* list = found.get();
        if (!PyList_CheckExact(list) || !builtin(t_.list_sizeof, list)) return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            PyObject* comment = PyList_GET_ITEM(list, i);
            if (!record(comment, t_.comment) || !field_text(comment, t_.comment_context) ||
                !field_text(comment, t_.comment_timestamp) || !field_text(comment, t_.comment_context_key) ||
                !field_mapping(comment, t_.comment_extensions)) {
                return false;
            }
        }
        return true;
    }

    bool context(PyObject* context) {
        return record(context, t_.adjacent_context) && field_text(context, t_.context_unit_id) &&
               field_text(context, t_.context_source) && field_text(context, t_.context_target) &&
               field_mapping(context, t_.context_extensions);
    }
};

constexpr const char* k_names[] = {"unit_id", "data"};
constexpr Signature k_signature = {"_unit_size_estimate", k_names, 2, 2};

PyObject* unit_size_estimate(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[2];
        if (!bind_vector(k_signature, args, nargs, kwnames, bound)) return nullptr;
        const Tables* tables = load_tables();
        // Not a data model this walk can read: the caller's own walk decides.
        if (tables == nullptr) Py_RETURN_NONE;
        Walk walk(*tables);
        if (!walk.unit(bound[0], bound[1])) {
            // Whatever went wrong, the caller's walk meets it again and reports it.
            PyErr_Clear();
            Py_RETURN_NONE;
        }
        return PyLong_FromSsize_t(walk.total);
    });
}

PyMethodDef k_definition = {
    "_unit_size_estimate", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(unit_size_estimate)),
    METH_FASTCALL | METH_KEYWORDS, "_unit_size_estimate(unit_id, data)\n--\n\n"};

}  // namespace

PyMethodDef* unit_size_estimate_definition() noexcept { return &k_definition; }

}  // namespace vemra::py
