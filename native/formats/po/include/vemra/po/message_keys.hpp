// The (msgctxt, msgid) pairs of a PO file being written. gettext's tools
// refuse a file in which two entries share one, so an entry whose pair is
// already taken takes its unit id as its context (and the unit-id marker, so
// that a reader finds the id again); every other entry keeps its bytes.
#pragma once

#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"
#include "vemra/core/unit_id_registry.hpp"
#include "vemra/po/entry.hpp"

namespace vemra::po {

class MessageKeys {
public:
    // Takes the entry's pair. When it is taken already, the context becomes
    // `unit_id`, or unit_id#2, unit_id#3, ... for the first pair still free,
    // and the marker of `unit_id` joins the extracted comments unless it is
    // there. True when the entry was changed. The pairs are held by a unit-id
    // registry, so millions of entries need bounded memory; its I/O errors
    // are the only failure.
    core::Result<bool, core::Error> claim(PoEntry& entry, std::string_view unit_id);

private:
    core::UnitIdRegistry registry_;
    bool header_taken_ = false;  // the header's pair: no context, empty msgid
};

}  // namespace vemra::po
