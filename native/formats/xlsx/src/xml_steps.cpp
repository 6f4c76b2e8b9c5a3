// The document checks both readers of the package make.
#include "vemra/xlsx/detail/xml_steps.hpp"

#include <utility>

#include "vemra/core/text.hpp"
#include "vemra/xlsx/errors.hpp"
#include "vemra/xml/text.hpp"

namespace vemra::xlsx::detail {

namespace {

// Holds a tokenized XML document to the rules the tokenizer leaves to its caller, and turns each
// broken rule into a malformed-document error with a position. A reader pulls an event with
// advance, passes it to check with the number of elements open before that event, and hands
// references inside the root to append_reference. The root_seen and declared flags carry over from
// event to event, so one DocumentShape serves one document and must see its events in order. The
// depth is the caller's to keep.
bool blank(std::string_view text) noexcept {
    for (const char c : text) {
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    }
    return true;
}

}  // namespace

// The position is the start of the tokenizer's current event, not of the bad byte inside it, so
// this must run before the tokenizer advances again.
core::Error malformed_at(const xml::Tokenizer& tokenizer, std::string message) {
    return malformed_error(std::move(message) + tokenizer.where(tokenizer.event().start));
}

core::Status checked_text(const xml::Tokenizer& tokenizer, std::string_view text) {
    const xml::TextFault fault = xml::check_text(text);
    if (!fault) return {};
    if (fault.kind == xml::TextFault::Kind::invalid_utf8) {
        return core::err(malformed_at(tokenizer, "XML text is not valid UTF-8"));
    }
    return core::err(malformed_at(tokenizer, "XML text contains " + xml::code_point_label(fault.code_point)));
}

// Any kind other than entity_ref is taken as a character reference, so callers pass only these
// two. On failure out is left as it was.
core::Status append_reference(const xml::Tokenizer& tokenizer, const xml::Event& event, std::string& out) {
    if (event.kind == xml::EventKind::entity_ref) {
        const char c = xml::predefined_entity(event.name);
        // Zero means the name is not predefined: &amp; appends an ampersand, while &e; fails.
        if (c == 0) {
            return core::err(malformed_at(tokenizer, "XML entity &" + std::string(event.name) + "; is not defined"));
        }
        out.push_back(c);
        return {};
    }
    auto code_point = xml::parse_char_reference(event.name);
    if (!code_point) return core::err(malformed_at(tokenizer, std::move(code_point).error()));
    std::string text;
    core::append_utf8(text, code_point.value());
    // A reference can name a character that XML text may not hold. &#1; parses, then fails here as
    // U+0001, before anything reaches out.
    VEMRA_TRY(checked_text(tokenizer, text));
    out += text;
    return {};
}

core::Status DocumentShape::advance(xml::Tokenizer& tokenizer) const {
    core::Status advanced = tokenizer.advance();
    if (advanced) return {};
    core::Error error = std::move(advanced).error();
    // Only invalid input becomes a malformed-document error. Other classes pass through unchanged,
    // so a failure of another kind is not blamed on the document.
    if (error.error_class() == core::ErrorClass::invalid_input) {
        return core::err(malformed_error(std::move(error.message)));
    }
    return core::err(std::move(error));
}

core::Status DocumentShape::check(const xml::Tokenizer& tokenizer, const xml::Event& event, std::size_t depth) {
    switch (event.kind) {
        case xml::EventKind::start:
        // An empty element at depth zero is a whole root, so the second tag of <w/><w/> is
        // refused.
        case xml::EventKind::empty:
            if (depth == 0) {
                // After the root only white space, comments and processing instructions may follow.
                if (root_seen) return core::err(malformed_at(tokenizer, "XML document has more than one root element"));
                root_seen = true;
            }
            return {};
        case xml::EventKind::end:
            if (!event.matched || depth == 0) {
                return core::err(malformed_at(tokenizer, "XML document has an unexpected end tag"));
            }
            return {};
        case xml::EventKind::text:
        case xml::EventKind::cdata:
            if (depth == 0) {
                // CDATA is refused here even when blank, since XML allows only plain white space
                // outside the root.
                if (event.kind == xml::EventKind::cdata || !blank(event.content)) {
                    return core::err(malformed_at(tokenizer, "XML document has text outside its root element"));
                }
                return {};
            }
            return checked_text(tokenizer, event.content);
        case xml::EventKind::entity_ref:
        case xml::EventKind::char_ref:
            if (depth == 0) {
                return core::err(malformed_at(tokenizer, "XML document has a reference outside its root element"));
            }
            return {};
        case xml::EventKind::comment:
        case xml::EventKind::processing_instruction:
            return {};
        case xml::EventKind::declaration:
            if (root_seen || declared) {
                return core::err(malformed_at(tokenizer, "XML declaration is not at the start of the document"));
            }
            declared = true;
            return {};
        case xml::EventKind::doctype:
            // With no document type there are no declared entities, which is why append_reference
            // needs only the predefined names.
            return core::err(malformed_at(tokenizer, "XML document type declarations are not allowed"));
        case xml::EventKind::end_of_file:
            // Tested before the depth, so empty input is reported as having no root.
            if (!root_seen) return core::err(malformed_at(tokenizer, "XML document has no root element"));
            if (depth != 0) {
                return core::err(malformed_at(tokenizer, "XML document ended before its root element was closed"));
            }
            return {};
    }
    return {};
}

}  // namespace vemra::xlsx::detail
