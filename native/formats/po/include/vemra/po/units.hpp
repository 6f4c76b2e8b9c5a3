// PO entries -> translation units: one per singular entry, one per plural
// form, with ids from the unit-id marker, the msgid or the entry's index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/core/error.hpp"
#include "vemra/core/records.hpp"
#include "vemra/core/result.hpp"
#include "vemra/po/entry.hpp"
#include "vemra/po/input.hpp"

namespace vemra::po {

struct PoBatch {
    std::vector<core::NativeUnitEntry> items;
    std::optional<Error> error;  // met while filling; the items before it are valid
    bool exhausted = false;
};

// At most `count` (>= 1) units in file order, made in `storage` (emptied).
PoBatch build_po_units(PoInput& input, std::size_t count, std::vector<core::NativeUnitEntry> storage = {});

// `candidate` made unique in the input's registry: candidate, candidate#2, ...
Result<std::string, Error> unique_unit_id(PoInput& input, std::string candidate);

// The CLDR category of plural form `index` for `locale` (its two-letter
// language), given the header's declared form count; none when unknown.
std::optional<core::NativePluralCategory> po_plural_category(const std::optional<std::string>& locale,
                                                             std::uint32_t index,
                                                             std::optional<std::uint32_t> header_count);

// One unit per plural index (ascending, 0 included) of a plural entry.
core::Status expand_po_plural_entry(PoInput& input, const PoEntry& entry,
                                    const std::vector<std::uint32_t>& indexes,
                                    const core::NativeExtensions& extensions,
                                    std::vector<core::NativeComment> comments, const std::string& unit_id,
                                    std::vector<core::NativeUnitEntry>& out);

}  // namespace vemra::po
