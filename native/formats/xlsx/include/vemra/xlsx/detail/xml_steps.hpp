// What the worksheet and shared-strings readers check alike in the
// tokenizer's events: the document's shape around its root element, the
// text of XML 1.0 characters, and the references a text may hold. Every
// failure is the package's ("XLSX package cannot be read: ...", with the
// event's position).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vemra/core/error.hpp"
#include "vemra/core/result.hpp"
#include "vemra/xml/tokenizer.hpp"

namespace vemra::xlsx::detail {

core::Error malformed_at(const xml::Tokenizer& tokenizer, std::string message);

// A fault of the text `text`, if any.
core::Status checked_text(const xml::Tokenizer& tokenizer, std::string_view text);

// The character an entity or character reference stands for, appended to `out`.
core::Status append_reference(const xml::Tokenizer& tokenizer, const xml::Event& event, std::string& out);

// The document's shape, event by event: one root element, nothing but
// white space, comments and processing instructions outside it, a
// declaration only at the start and no document type declaration.
struct DocumentShape {
    bool root_seen = false;
    bool declared = false;

    // The tokenizer's next event; a document fault is the package's, a
    // failed read stays what it was.
    core::Status advance(xml::Tokenizer& tokenizer) const;
    // Whether the event `event`, met at element depth `depth` (before it),
    // may stand there, its text checked; updates what was seen.
    core::Status check(const xml::Tokenizer& tokenizer, const xml::Event& event, std::size_t depth);
};

}  // namespace vemra::xlsx::detail
