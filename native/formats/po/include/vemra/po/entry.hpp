// One PO entry with every field it can hold, as the reader decodes it and
// the writers encode it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vemra::po {

struct PoReference {
    std::string path;
    std::string line;  // empty when the reference names no line

    bool operator==(const PoReference&) const = default;
};

struct PoEntry {
    std::string msgid;
    std::string msgid_plural;  // empty for a singular entry
    std::string msgstr;
    std::vector<std::string> flags;
    std::vector<std::string> extracted_comments;
    std::vector<std::string> translator_comments;
    std::vector<PoReference> references;
    std::vector<std::string> previous;  // "#|" lines, kept as written
    std::optional<std::string> msgctxt;  // absent differs from empty
    std::map<std::uint32_t, std::string> msgstr_forms;  // msgstr[n], ascending n
    std::uint64_t msgid_line = 0;  // line of the last msgid line; 0: none
    bool obsolete = false;
};

// A live entry that carries a message: a msgid, or an empty one with a
// context (the empty msgid alone is the header's).
inline bool is_message_entry(const PoEntry& entry) noexcept {
    return !entry.obsolete && (!entry.msgid.empty() || entry.msgctxt.has_value());
}

}  // namespace vemra::po
