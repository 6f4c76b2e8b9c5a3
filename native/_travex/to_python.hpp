// Native records -> objects of the data model. The classes are looked up by
// module and class name once per native call (one batch or one document) and
// every object is built with positional arguments only.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "vemra/core/locale.hpp"
#include "vemra/core/records.hpp"
#include "vemra/interchange/reader.hpp"

namespace vemra::py {

// Holds off the cyclic garbage collector while a batch is converted: the
// tens of thousands of objects a batch makes are all alive and hold no
// cycles, so collection passes over them find nothing but cost a third of the
// conversion. The collector's previous state comes back at the end.
class CollectorPause {
public:
    CollectorPause() noexcept : was_enabled_(PyGC_Disable() == 1) {}
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;
    ~CollectorPause() {
        if (was_enabled_) PyGC_Enable();
    }

private:
    bool was_enabled_;
};

// The strs already made for one unit's own texts (its id, source, target,
// plural variant), borrowed from whoever builds the unit: an extension often
// repeats one of them (a PO entry's msgid is its first form's source, the id
// of an interchange unit is also its "unit_id"), and then gets the same str.
class UnitTexts {
public:
    void add(std::string_view text, PyObject* object) noexcept {
        if (count_ < k_capacity) entries_[count_++] = {text, object};
    }
    PyObject* find(std::string_view text) const noexcept {
        for (std::size_t i = 0; i < count_; ++i) {
            if (entries_[i].text == text) return entries_[i].object;
        }
        return nullptr;
    }

private:
    static constexpr std::size_t k_capacity = 4;
    struct Entry {
        std::string_view text;
        PyObject* object = nullptr;
    };
    std::array<Entry, k_capacity> entries_{};
    std::size_t count_ = 0;
};

class SharedTexts;

// The strs of the text parts of one unit's segments, borrowed from the parts
// made with them: equal texts get one str.
class PartTexts {
public:
    // A new reference to the str of `text`, shared with an equal one made
    // before; a text not met before in the unit is taken from `shared`.
    ObjectRef get(std::string_view text, SharedTexts& shared);

private:
    static constexpr std::size_t k_capacity = 64;
    struct Entry {
        std::string_view text;
        PyObject* object;
    };
    std::vector<Entry> entries_;
};

// The strs of dict keys and values. The keys of extensions and attributes
// repeat from unit to unit, so short ones are made once and shared (their
// hash is then computed once too), and interned, so that other tables share
// them as well; each shared key also keeps the strs of some of its short
// values (comment kinds and flags that alternate, the references the forms of
// one PO entry share, a resource, the tokens, pair ids and markup of inline
// codes) and hands them out again while they recur. The interpreter's table
// (`DataModelClasses::texts`) lives as long as the process, so that units
// converted one native call at a time share them too.
class SharedTexts {
public:
    SharedTexts() = default;
    SharedTexts(const SharedTexts&) = delete;
    SharedTexts& operator=(const SharedTexts&) = delete;

    // New references to the strs of one (key, value) item; a value equal to
    // one of `unit`'s texts (when given) is that text's str.
    std::pair<ObjectRef, ObjectRef> item(std::string_view key, std::string_view value, const UnitTexts* unit);
    // A new reference to the str of a key-like text (a locale, a code id):
    // the shared, interned one when it is short.
    ObjectRef key(std::string_view text);
    // A new reference to the str of a short text that recurs in one field of
    // many records (the original text, name or pair id of a code): shared as
    // the values of a key are.
    ObjectRef field_text(std::string_view field, std::string_view text);
    // A new reference to the str of the text of a text part: the short texts
    // that recur around placeholders and codes ("Open <b>" before one) are
    // shared while they recur. Each short text has one slot, found by its
    // hash, that keeps the last text there: no allocation per text, and a
    // text met once only costs its slot.
    ObjectRef part_text(std::string_view text);

private:
    static constexpr std::size_t k_max_shared_part_bytes = 64;
    static constexpr std::size_t k_part_slots = 1024;  // a power of two
    struct PartSlot {
        std::string text;
        ObjectRef object;  // unset while the slot is free
    };
    static constexpr std::size_t k_max_shared_key_bytes = 64;
    static constexpr std::size_t k_max_shared_keys = 512;
    static constexpr std::size_t k_max_shared_value_bytes = 128;
    // The last short values of a key: enough that the values which take turns
    // within a unit (the tokens and pair ids of its codes) all stay.
    static constexpr std::size_t k_shared_values_per_key = 16;
    static constexpr std::size_t k_none = static_cast<std::size_t>(-1);
    struct Value {
        std::string text;
        ObjectRef object;  // unset while the slot is free
    };
    struct Entry {
        std::string text;
        ObjectRef key;
        std::array<Value, k_shared_values_per_key> values;  // the last short values
        std::size_t next_value = 0;  // the slot the next new value replaces
        std::size_t next = k_none;  // the entry found right after this one, last time
    };
    // The shared entry of a key; null for a key that is too long to share.
    Entry* find(std::string_view key);
    ObjectRef shared_value(Entry& entry, std::string_view value);
    // Threads that convert at once (the module runs without the GIL where
    // the interpreter has none) take turns on the table; nothing done while
    // it is held runs Python code or waits for the interpreter.
    std::mutex mutex_;
    std::deque<Entry> entries_;  // in the order first seen; they never move
    std::unordered_map<std::string_view, std::size_t> index_;  // views of the entries' texts
    std::size_t last_ = k_none;
    std::vector<PartSlot> part_slots_;  // made at the first part text
};

// The attribute dicts of tag-map records within one native call. The same
// few attribute sets recur from record to record (the projection metadata of
// the placeholders a file uses), so each short one is built once, item by
// item, as a template that is never handed out, and every record gets its
// own copy of it: copying a table of str keys and values is one block copy,
// where building it is an insertion per item and a resize.
class AttributeTemplates {
public:
    // A new dict of `attributes`; `build` makes one item by item.
    template <class Build>
    ObjectRef dict(const core::NativeExtensions& attributes, Build&& build);

private:
    static constexpr std::size_t k_max_templates = 1024;
    static constexpr std::size_t k_max_template_bytes = 512;
    // Fills `scratch_` with the set as one text (every key and value after
    // its length); false for a set too long to keep.
    bool serialise(const core::NativeExtensions& attributes);
    std::string scratch_;
    std::unordered_map<std::string, ObjectRef> templates_;
};

class DataModelClasses {
public:
    // Imports vemra.data.structure and vemra.data.tag_types and fetches the
    // classes; std::nullopt with the import or look-up error set on failure.
    static std::optional<DataModelClasses> load();

    ObjectRef adjacent_context, base_structure, code_part, comment, data, meta, origin, plural,
        plural_category, tags, target_data, target_tags, text_part, tie_data, tie_type;
    // The TranslationStatus members, indexed by status code.
    std::array<ObjectRef, core::k_status_count> statuses;

    // Enumeration members found by value, memoised for the life of this table.
    PyObject* tie_type_member(core::NativeTieType type) const;
    PyObject* plural_category_member(core::NativePluralCategory category) const;
    // The shared strs of dict keys and values: the interpreter's table (the
    // main interpreter's lives as long as the process; another interpreter's
    // units share strs within one table only, since objects do not cross
    // interpreters).
    SharedTexts& texts() const noexcept { return *texts_; }
    // The attribute dicts of tag-map records made with this table.
    AttributeTemplates& attribute_templates() const noexcept { return attribute_templates_; }

private:
    SharedTexts* texts_ = nullptr;
    std::unique_ptr<SharedTexts> own_texts_;
    mutable AttributeTemplates attribute_templates_;
    mutable std::array<ObjectRef, core::k_tie_type_count> tie_types_;
    mutable std::array<ObjectRef, core::k_plural_category_count> plural_categories_;
};

// Each returns a new reference, or null with the Python exception set.
// Failure of the interpreter to make a str/int/dict/list/tuple throws
// InternalFailure (it becomes NativePanic).
ObjectRef native_unit_to_data(const DataModelClasses& classes, const core::NativeUnit& unit);
ObjectRef native_header_to_structure(const DataModelClasses& classes,
                                     const core::NativeDocumentHeader& header, PyObject* data);
ObjectRef native_tag_map_to_dict(const DataModelClasses& classes, const core::NativeTagMap& map);
// With `texts` given, equal text parts share their strs through it.
ObjectRef native_parts_to_list(const DataModelClasses& classes, const std::vector<core::NativePart>& parts,
                               PartTexts* texts = nullptr);
ObjectRef native_extensions_to_dict(const core::NativeExtensions& extensions);
// The same with the table's shared keys and values; a value equal to one of
// `unit`'s texts (when given) is that text's str.
ObjectRef native_extensions_to_dict(const DataModelClasses& classes, const core::NativeExtensions& extensions,
                                    const UnitTexts* unit = nullptr);
// The (unit id, Data) 2-tuples of one batch, in order, as a new list; each
// unit's native memory is released once it has its Python form.
ObjectRef unit_entries_to_list(const DataModelClasses& classes, std::vector<core::NativeUnitEntry>& units);
// One unit and its id as the pair of new references (id, Data); a source or
// target equal to the id shares its str. Null Data with the Python exception
// set on failure.
std::pair<ObjectRef, ObjectRef> native_unit_entry(const DataModelClasses& classes, std::string_view id,
                                                  const core::NativeUnit& unit);

// Plain values.
ObjectRef text_to_python(std::string_view text);
ObjectRef optional_text_to_python(const std::optional<std::string>& text);
ObjectRef text_list_to_python(const std::vector<std::string>& texts);  // a new list
ObjectRef text_tuple_to_python(const std::vector<std::string>& texts);

// The header's extensions as a new dict.
ObjectRef header_extensions_to_dict(const core::InterchangeHeader& header);

// Interchange records: the 8-tuples (complex, unit_id, source, target,
// targets, status, extensions, fragment) of Reader.read_batch, one list per
// batch; each unit's native memory is released once it has its Python form.
ObjectRef interchange_units_to_list(std::vector<interchange::InterchangeUnit>& units);

template <class Build>
ObjectRef AttributeTemplates::dict(const core::NativeExtensions& attributes, Build&& build) {
    if (attributes.empty() || !serialise(attributes)) return build();
    auto found = templates_.find(scratch_);
    if (found == templates_.end()) {
        if (templates_.size() >= k_max_templates) return build();
        ObjectRef made = build();
        found = templates_.emplace(scratch_, std::move(made)).first;
    }
    PyObject* copy = PyDict_Copy(found->second.get());
    if (copy == nullptr) interpreter_failure("could not copy a dict");
    return ObjectRef::steal(copy);
}

}  // namespace vemra::py
