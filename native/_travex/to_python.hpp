// Native records -> objects of the data model. The classes are looked up by
// module and class name once per native call (one batch or one document) and
// every object is built with positional arguments only.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/object_ref.hpp"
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
    // A str for a dict key. The keys of extensions and attributes repeat from
    // unit to unit, so short ones are made once per table and shared (their
    // hash is then computed once too).
    ObjectRef key_object(std::string_view key) const;

private:
    static constexpr std::size_t k_max_shared_key_bytes = 64;
    static constexpr std::size_t k_max_shared_keys = 256;
    mutable std::unordered_map<std::string, ObjectRef> keys_;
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
ObjectRef native_parts_to_list(const DataModelClasses& classes, const std::vector<core::NativePart>& parts);
ObjectRef native_extensions_to_dict(const core::NativeExtensions& extensions);
// The same with the table's shared keys.
ObjectRef native_extensions_to_dict(const DataModelClasses& classes, const core::NativeExtensions& extensions);
// The (unit id, Data) 2-tuples of one batch, in order, as a new list; each
// unit's native memory is released once it has its Python form.
ObjectRef unit_entries_to_list(const DataModelClasses& classes, std::vector<core::NativeUnitEntry>& units);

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

}  // namespace vemra::py
