/*
 * Converts Python data-model objects into native records by reading their attributes one after
 * another, from a whole unit down to its targets, tags, comments and extensions. Small readers for
 * text, integers and dicts sit at the bottom, and the record converters chain them with &&, so the
 * first failure skips the rest and leaves its Python exception pending. Dicts become lists of
 * pairs in insertion order. data_to_native_unit joins the converters, and data_to_export_unit adds
 * the placeholder resolution that writers need. The interned attribute names are the one state
 * shared between calls, kept behind a mutex.
 */
#include "from_python.hpp"

#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "errors.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "vemra/placeholders/resolution.hpp"

namespace vemra::py {

using namespace vemra::core;
namespace {

constexpr const char k_segment_part_error[] = "segment part must be a TextPart or CodePart";
// Thrown as an InternalFailure by walk_dict, not set as a Python exception, so callers up the
// chain don't see it as a false return.
constexpr const char k_dict_changed[] = "dictionary changed size during iteration";

// An empty ObjectRef means that a Python exception is set, which is why callers test `value &&`
// before reading. The key is borrowed from the name cache and must not be released here.
ObjectRef attribute(PyObject* object, const char* name) {
    PyObject* key = attribute_name(name);
    if (key == nullptr) return ObjectRef();
    return ObjectRef::steal(PyObject_GetAttr(object, key));
}

// None clears `out`, while an empty str gives a present, empty text. The text is read into a local
// first, so a failed read leaves `out` unchanged.
bool read_optional_text(PyObject* value, std::optional<std::string>& out) {
    if (value == Py_None) {
        out.reset();
        return true;
    }
    std::string text;
    if (!read_text(value, text)) return false;
    out = std::move(text);
    return true;
}

bool read_integer(PyObject* value, std::int64_t& out) {
    const long long converted = PyLong_AsLongLong(value);
    // -1 is both a valid number and the error mark, so the pending exception decides. For example,
    // -1 itself is accepted, while 2**63 does not fit and raises OverflowError. No exception may
    // be pending on entry, or a real -1 would be taken for a failure.
    if (converted == -1 && PyErr_Occurred() != nullptr) return false;
    out = static_cast<std::int64_t>(converted);
    return true;
}

// None gives an absent number, which stays distinct from a stored 0.
bool read_optional_integer(PyObject* value, std::optional<std::int64_t>& out) {
    if (value == Py_None) {
        out.reset();
        return true;
    }
    std::int64_t number = 0;
    if (!read_integer(value, number)) return false;
    out = number;
    return true;
}

bool integer_attribute(PyObject* object, const char* name, std::int64_t& out) {
    ObjectRef value = attribute(object, name);
    return value && read_integer(value.get(), out);
}
bool optional_integer_attribute(PyObject* object, const char* name, std::optional<std::int64_t>& out) {
    ObjectRef value = attribute(object, name);
    return value && read_optional_integer(value.get(), out);
}
bool extensions_attribute(PyObject* object, NativeExtensions& out) {
    ObjectRef value = attribute(object, "extensions");
    return value && extensions_to_native(value.get(), "extensions", out);
}

// "invalid <what>: <word>" for an enumeration word without a code.
bool set_invalid_word(const char* what, const std::string& word) {
    set_error_text(PyExc_ValueError, std::string("invalid ") + what + ": " + word);
    return false;
}

// Walks a dict's own stored entries in insertion order. Objects read on the
// way may run Python code; one that resizes the dict breaks the walk.
template <class F>
bool walk_dict(PyObject* dict, F&& visit) {
    // The unchecked dict macros need a real dict, so callers run require_dict before the walk. The
    // size taken here is what each step is compared with.
    const Py_ssize_t size = PyDict_GET_SIZE(dict);
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict, &position, &key, &value)) {
        // PyDict_Next lends its key and value. Python code run by the visit could drop them from
        // the dict, so both are held until the visit is over.
        ObjectRef held_key = ObjectRef::borrow(key);
        ObjectRef held_value = ObjectRef::borrow(value);
        if (!visit(held_key.get(), held_value.get())) return false;
        // Checked after each visit, the last one included, and before PyDict_Next is called again
        // on a resized table. A visit that failed has already returned with its own exception.
        // Replacing the value of an existing key keeps the size, and the walk goes on.
        if (PyDict_GET_SIZE(dict) != size) throw InternalFailure(k_dict_changed);
    }
    return true;
}

bool status_to_native_status(PyObject* value, NativeStatus& out) {
    std::string word;
    if (!read_text(value, word)) return false;
    // The text must match a known status word; otherwise the ValueError carries the word as it was
    // given and `out` keeps its value.
    const std::optional<NativeStatus> status = parse_status_word(word);
    if (!status.has_value()) return set_invalid_word("translation status", word);
    out = *status;
    return true;
}

bool status_attribute(PyObject* object, NativeStatus& out) {
    ObjectRef value = attribute(object, "status");
    return value && status_to_native_status(value.get(), out);
}

bool plural_to_native_plural(PyObject* plural, NativePlural& out) {
    ObjectRef category = attribute(plural, "category");
    if (!category) return false;
    // A None category skips the lookup and leaves the record's default in place; an unknown word
    // is an error rather than a fallback to that default.
    if (category.get() != Py_None) {
        std::string word;
        if (!read_text(category.get(), word)) return false;
        const std::optional<NativePluralCategory> code = parse_plural_category(word);
        if (!code.has_value()) return set_invalid_word("plural category", word);
        out.category = *code;
    }
    return text_attribute(plural, "variant", out.variant) &&
           optional_integer_attribute(plural, "count", out.count) && extensions_attribute(plural, out.extensions);
}

// Reads an optional record attribute: None leaves `out` absent.
template <class Record, class Convert>
bool optional_record_attribute(PyObject* object, const char* name, std::optional<Record>& out,
                               Convert&& convert) {
    ObjectRef value = attribute(object, name);
    if (!value) return false;
    // Unlike read_optional_text, this does not reset `out`, so the caller must pass an optional
    // that is still empty.
    if (value.get() == Py_None) return true;
    // Converted into a local and moved only on success, so a nested record is either complete or
    // absent, never half filled.
    Record record;
    if (!convert(value.get(), record)) return false;
    out = std::move(record);
    return true;
}

bool context_to_native_context(PyObject* context, NativeAdjacentContext& out) {
    return optional_text_attribute(context, "unit_id", out.unit_id) &&
           optional_text_attribute(context, "source", out.source) &&
           optional_text_attribute(context, "target", out.target) && extensions_attribute(context, out.extensions);
}

bool origin_to_native_origin(PyObject* origin, NativeOrigin& out) {
    return optional_text_attribute(origin, "system", out.system) &&
           optional_text_attribute(origin, "project", out.project) &&
           optional_text_attribute(origin, "creator_id", out.creator_id) &&
           extensions_attribute(origin, out.extensions);
}

// The timestamp is carried over as text, without being parsed. A None origin is accepted and stays
// absent, but any other origin must convert in full.
bool comment_to_native_comment(PyObject* comment, NativeComment& out) {
    return text_attribute(comment, "context", out.context) &&
           optional_text_attribute(comment, "timestamp", out.timestamp) &&
           optional_record_attribute(comment, "origin", out.origin, origin_to_native_origin) &&
           optional_text_attribute(comment, "context_key", out.context_key) &&
           extensions_attribute(comment, out.extensions);
}

// Takes any iterable, not just a list; None is not iterable and raises TypeError, so an object
// without comments needs an empty sequence.
bool comments_to_native_comments(PyObject* comments, std::vector<NativeComment>& out) {
    ObjectRef iterator = ObjectRef::steal(PyObject_GetIter(comments));
    if (!iterator) return false;
    while (true) {
        ObjectRef item = ObjectRef::steal(PyIter_Next(iterator.get()));
        // PyIter_Next returns null both at the end and on an error; the pending exception tells
        // the two apart.
        if (!item) return PyErr_Occurred() == nullptr;
        NativeComment comment;
        if (!comment_to_native_comment(item.get(), comment)) return false;
        out.push_back(std::move(comment));
    }
}

bool comments_attribute(PyObject* object, std::vector<NativeComment>& out) {
    ObjectRef value = attribute(object, "comments");
    return value && comments_to_native_comments(value.get(), out);
}

// The type word is checked before the remaining fields are read, so an unknown type is reported
// even when a later field is bad too.
bool tie_to_native_tie(PyObject* tie, NativeTie& out) {
    if (!text_attribute(tie, "id", out.id)) return false;
    std::string word;
    if (!text_attribute(tie, "type", word)) return false;
    const std::optional<NativeTieType> type = parse_tie_type(word);
    if (!type.has_value()) return set_invalid_word("tie type", word);
    out.type = *type;
    // Attributes are a str-to-str dict like extensions, so the same reader serves; the name passed
    // in makes the error say "attributes must be a dict".
    ObjectRef attributes = attribute(tie, "attributes");
    if (!attributes || !extensions_to_native(attributes.get(), "attributes", out.attributes)) return false;
    return text_attribute(tie, "attribute_data", out.attribute_data) &&
           integer_attribute(tie, "position", out.position) && integer_attribute(tie, "order", out.order) &&
           optional_text_attribute(tie, "pair_id", out.pair_id) &&
           optional_text_attribute(tie, "original_name", out.original_name) &&
           optional_text_attribute(tie, "original_text", out.original_text);
}

bool tag_map_to_native_tag_map(PyObject* value, const char* name, NativeTagMap& out) {
    if (!require_dict(value, name)) return false;
    // Pairs are appended as the dict yields them, so {"2": a, "1": b} gives "2" and then "1", with
    // no sorting by key or by the tie's position.
    return walk_dict(value, [&out](PyObject* key, PyObject* tie) {
        std::string text;
        if (!read_text(key, text)) return false;
        NativeTie record;
        if (!tie_to_native_tie(tie, record)) return false;
        out.emplace_back(std::move(text), std::move(record));
        return true;
    });
}

bool tag_map_attribute(PyObject* object, const char* name, NativeTagMap& out) {
    ObjectRef value = attribute(object, name);
    return value && tag_map_to_native_tag_map(value.get(), name, out);
}

bool parts_attribute(PyObject* object, const char* name, std::vector<NativePart>& out) {
    ObjectRef value = attribute(object, name);
    return value && parts_to_native_parts(value.get(), out);
}

// A target holds one tag map and one part list, unlike the unit's own tags, which carry both for
// source and target (see tags_to_native_tags).
bool target_tags_to_native(PyObject* tags, NativeTargetTags& out) {
    ObjectRef map = attribute(tags, "tag_map");
    if (!map || !tag_map_to_native_tag_map(map.get(), "tag_map", out.tag_map)) return false;
    return parts_attribute(tags, "parts", out.parts);
}

bool meta_attribute(PyObject* object, NativeMeta& out) {
    ObjectRef value = attribute(object, "meta");
    return value && meta_to_native_meta(value.get(), out);
}

bool target_data_to_native_target(PyObject* key, PyObject* value, std::string& locale, NativeTarget& out) {
    // The && chain fixes the reading order and thereby which error is raised when several fields
    // are bad. The text may be None, but the status must be a known word.
    return read_text(key, locale) && optional_text_attribute(value, "text", out.text) &&
           status_attribute(value, out.status) &&
           optional_record_attribute(value, "tags", out.tags, target_tags_to_native) &&
           optional_record_attribute(value, "plural", out.plural, plural_to_native_plural) &&
           meta_attribute(value, out.meta) && comments_attribute(value, out.comments) &&
           extensions_attribute(value, out.extensions);
}

bool targets_attribute(PyObject* data, std::vector<std::pair<std::string, NativeTarget>>& out) {
    ObjectRef targets = attribute(data, "targets");
    // None is refused here; a unit without targets needs an empty dict, which gives an empty list.
    if (!targets || !require_dict(targets.get(), "targets")) return false;
    return walk_dict(targets.get(), [&out](PyObject* key, PyObject* value) {
        std::string locale;
        NativeTarget target;
        if (!target_data_to_native_target(key, value, locale, target)) return false;
        out.emplace_back(std::move(locale), std::move(target));
        return true;
    });
}

}  // namespace

// Attribute names are string literals read for every unit: each becomes an interned str once
// per process (kept for good), so a read neither allocates nor hashes its name.
PyObject* attribute_name(const char* name) {
    // The map is keyed by the pointer, not by the characters. Two literals with equal text may
    // take two entries, yet interning gives both the same str. A reused buffer would find the str
    // of its earlier text, so names must be literals.
    static std::mutex lock;
    static std::unordered_map<const char*, PyObject*> names;
    std::lock_guard<std::mutex> guard(lock);
    auto found = names.find(name);
    // The map owns the reference and the caller only borrows it; releasing it would damage later
    // reads of the same name.
    if (found != names.end()) return found->second;
    PyObject* interned = PyUnicode_InternFromString(name);
    // A failed interning is not stored, so the next call with this name tries again.
    if (interned != nullptr) names.emplace(name, interned);
    return interned;
}

bool text_attribute(PyObject* object, const char* name, std::string& out) {
    ObjectRef value = attribute(object, name);
    return value && read_text(value.get(), out);
}
bool optional_text_attribute(PyObject* object, const char* name, std::optional<std::string>& out) {
    ObjectRef value = attribute(object, name);
    return value && read_optional_text(value.get(), out);
}

// A sequence of str; a str itself is refused rather than split into characters.
bool text_sequence_attribute(PyObject* object, const char* name, std::vector<std::string>& out) {
    ObjectRef value = attribute(object, name);
    if (!value) return false;
    // A str passes PySequence_Check, so it has to be tested on its own. Dicts and sets fail the
    // check. Bytes pass it, but their items are ints, which read_text then refuses.
    if (PyUnicode_Check(value.get()) || !PySequence_Check(value.get())) {
        PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'Sequence'", Py_TYPE(value.get())->tp_name);
        return false;
    }
    // For a list or tuple this returns the object itself with a new reference, and for other
    // sequences a new list. The items taken from it below are borrowed, so `items` must outlive
    // the loop.
    ObjectRef items = ObjectRef::steal(PySequence_Fast(value.get(), "expected a sequence"));
    if (!items) return false;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
        std::string text;
        if (!read_text(PySequence_Fast_GET_ITEM(items.get(), i), text)) return false;
        out.push_back(std::move(text));
    }
    return true;
}

bool read_text(PyObject* value, std::string& out) {
    if (!PyUnicode_Check(value)) {
        if (value == Py_None) {
            PyErr_SetString(PyExc_TypeError, "'None' is not an instance of 'str'");
        } else {
            PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'str'", Py_TYPE(value)->tp_name);
        }
        return false;
    }
    Py_ssize_t size = 0;
    if (PyUnicode_IS_ASCII(value)) {
        // An ASCII str is its own UTF-8.
        const char* data = PyUnicode_AsUTF8AndSize(value, &size);
        if (data == nullptr) return false;
        // The length comes from Python rather than from a terminator, so a NUL character inside
        // the text is kept.
        out.assign(data, static_cast<std::size_t>(size));
        return true;
    }
    // Any other str would keep a UTF-8 copy of itself for the rest of its
    // life once asked for one; the units a projection or writer reads stay
    // in their documents, so the copy is made apart and dropped.
    ObjectRef encoded = ObjectRef::steal(PyUnicode_AsUTF8String(value));
    if (!encoded) return false;  // lone surrogate: the interpreter's UnicodeEncodeError
    out.assign(PyBytes_AS_STRING(encoded.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(encoded.get())));
    return true;
}

bool require_dict(PyObject* value, const char* name) {
    // Dict subclasses pass, other mappings do not. This check is what makes the unchecked
    // PyDict_GET_SIZE and PyDict_Next of the walks valid.
    if (PyDict_Check(value)) return true;
    PyErr_Format(PyExc_ValueError, "%s must be a dict", name);
    return false;
}

bool extensions_to_native(PyObject* value, const char* name, NativeExtensions& out) {
    if (!require_dict(value, name)) return false;
    // Both sides must be str: {"a": 1} raises TypeError for the int instead of turning it into
    // text. Pairs read before a failure stay in `out`, so a caller must drop it when this returns
    // false.
    return walk_dict(value, [&out](PyObject* key, PyObject* item) {
        std::string k;
        std::string v;
        if (!read_text(key, k) || !read_text(item, v)) return false;
        out.emplace_back(std::move(k), std::move(v));
        return true;
    });
}

bool meta_to_native_meta(PyObject* meta, NativeMeta& out) {
    // Dates are copied as text and not parsed; the counts and lengths may be None, which stays
    // distinct from 0.
    return optional_integer_attribute(meta, "usage_count", out.usage_count) &&
           optional_text_attribute(meta, "last_used", out.last_used) &&
           optional_text_attribute(meta, "first_used", out.first_used) &&
           optional_text_attribute(meta, "created", out.created) &&
           optional_text_attribute(meta, "updated", out.updated) &&
           optional_integer_attribute(meta, "max_length", out.max_length) &&
           optional_integer_attribute(meta, "min_length", out.min_length) && extensions_attribute(meta, out.extensions);
}

bool tags_to_native_tags(PyObject* tags, NativeTags& out) {
    return tag_map_attribute(tags, "source_tag_map", out.source_tag_map) &&
           tag_map_attribute(tags, "target_tag_map", out.target_tag_map) &&
           parts_attribute(tags, "source_parts", out.source_parts) &&
           parts_attribute(tags, "target_parts", out.target_parts);
}

bool parts_to_native_parts(PyObject* parts, std::vector<NativePart>& out) {
    ObjectRef iterator = ObjectRef::steal(PyObject_GetIter(parts));
    if (!iterator) return false;
    while (true) {
        ObjectRef item = ObjectRef::steal(PyIter_Next(iterator.get()));
        if (!item) return PyErr_Occurred() == nullptr;
        // An error other than a missing attribute, such as one raised inside a property, gives -1
        // and ends the conversion instead of counting as "no value".
        const int has_value = PyObject_HasAttrStringWithError(item.get(), "value");
        if (has_value < 0) return false;
        // "value" is tested first, so an object that has both attributes becomes a text part and
        // its "ref" is never read.
        if (has_value == 1) {
            std::string text;
            if (!text_attribute(item.get(), "value", text)) return false;
            out.push_back(NativePart::text_part(std::move(text)));
            continue;
        }
        const int has_ref = PyObject_HasAttrStringWithError(item.get(), "ref");
        if (has_ref < 0) return false;
        // With neither attribute the part cannot be classed, so it raises ValueError instead of
        // being skipped, which would silently shorten the segment.
        if (has_ref == 0) {
            PyErr_SetString(PyExc_ValueError, k_segment_part_error);
            return false;
        }
        std::string ref;
        if (!text_attribute(item.get(), "ref", ref)) return false;
        out.push_back(NativePart::code_part(std::move(ref)));
    }
}

bool data_to_native_unit(PyObject* data, NativeUnit& out) {
    // Fields are filled directly in `out`, so a failure midway leaves it partly written; pass a
    // fresh record and discard it on false. The unit's single target may be None, while `targets`
    // must be a dict even when it is empty.
    return text_attribute(data, "source", out.source) && optional_text_attribute(data, "target", out.target) &&
           targets_attribute(data, out.targets) &&
           optional_record_attribute(data, "plural", out.plural, plural_to_native_plural) &&
           optional_record_attribute(data, "tags", out.tags, tags_to_native_tags) && meta_attribute(data, out.meta) &&
           status_attribute(data, out.status) && comments_attribute(data, out.comments) &&
           optional_record_attribute(data, "previous_context", out.previous_context, context_to_native_context) &&
           optional_record_attribute(data, "next_context", out.next_context, context_to_native_context) &&
           extensions_attribute(data, out.extensions);
}

bool data_to_export_unit(PyObject* data, NativeUnit& out) {
    // Converting into a local keeps `out` untouched until both the conversion and the resolution
    // have succeeded.
    NativeUnit converted;
    if (!data_to_native_unit(data, converted)) return false;
    // The converted unit is moved into the resolution and must not be used afterwards; the result
    // replaces it as a whole.
    auto resolved = placeholders::resolve_unit_placeholders(std::move(converted));
    if (!resolved) {
        // The resolution reports a native error, so it is turned into a Python exception here to
        // keep the rule that false comes with one set.
        set_python_error(resolved.error());
        return false;
    }
    out = std::move(resolved).value();
    return true;
}

}  // namespace vemra::py
