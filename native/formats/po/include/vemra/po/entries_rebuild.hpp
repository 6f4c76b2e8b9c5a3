// Document units to the PO entries a PO export writes: which units merge
// into one entry, which texts become msgid, msgctxt and msgid_plural, which
// translation fills msgstr or a plural form, and when the unit id goes into
// a unit-id marker comment.
#pragma once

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

// N of a final "[N]": the id ends with ']', its last '[' is not its first
// character, and the text between is an unsigned 32-bit decimal number.
std::optional<std::uint32_t> plural_index_suffix(std::string_view id) noexcept;

// Whether a translation in `status` is written with the fuzzy flag, so that
// gettext never serves it: a draft or rejected one, and a new one that has a
// text (what an XLIFF state of "new" or "needs-translation" reads as).
bool is_unconfirmed_translation(core::NativeStatus status, std::string_view translation) noexcept;

// The entries in the order their group keys first occur; the units are
// consumed. Units of a plural form at or past `nplurals` are dropped;
// an entry with an unconfirmed translation is fuzzy. The
// only failure is an I/O error of the group-key registry's temporary files.
core::Result<std::vector<PoEntry>, core::Error> build_po_entries(std::vector<core::NativeUnitEntry> units,
                                                                 const std::optional<std::string>& target_locale,
                                                                 PoMode mode, std::optional<std::uint32_t> nplurals);

}  // namespace vemra::po
