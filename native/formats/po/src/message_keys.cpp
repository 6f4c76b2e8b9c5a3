// One registry key per (msgctxt, msgid) pair.
#include "vemra/po/message_keys.hpp"

#include <optional>
#include <string>

#include "vemra/po/field_text.hpp"
#include "vemra/po/unit_id_marker.hpp"

namespace vemra::po {

namespace {

// A key per pair: an absent context differs from an empty one, and the
// context's length keeps it apart from the msgid.
std::string message_key(const std::optional<std::string>& msgctxt, std::string_view msgid) {
    std::string key;
    if (!msgctxt) {
        key.reserve(1 + msgid.size());
        key += '-';
    } else {
        const std::string length = std::to_string(msgctxt->size());
        key.reserve(2 + length.size() + msgctxt->size() + msgid.size());
        key += '+';
        key += length;
        key += ':';
        key += *msgctxt;
    }
    key += msgid;
    return key;
}

}  // namespace

core::Result<bool, core::Error> MessageKeys::claim(PoEntry& entry, std::string_view unit_id) {
    if (!header_taken_) {
        VEMRA_TRY(registry_.register_id(message_key(std::nullopt, std::string_view())));
        header_taken_ = true;
    }
    VEMRA_TRY_ASSIGN(core::Registration first, registry_.register_id(message_key(entry.msgctxt, entry.msgid)));
    if (first.inserted) return false;
    // The unit id's own pair counts the suffixes tried, as unit ids do.
    std::string context(unit_id);
    const std::string base = message_key(context, entry.msgid);
    VEMRA_TRY_ASSIGN(core::Registration own, registry_.register_id(base));
    while (!own.inserted) {
        VEMRA_TRY_ASSIGN(std::uint64_t suffix, registry_.next_suffix(base));
        context = std::string(unit_id) + "#" + std::to_string(suffix);
        VEMRA_TRY_ASSIGN(own, registry_.register_id(message_key(context, entry.msgid)));
    }
    entry.msgctxt = std::move(context);
    push_unique(entry.extracted_comments, encode_unit_id_marker(unit_id));
    return true;
}

}  // namespace vemra::po
