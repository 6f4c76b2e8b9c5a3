// References, flags, escaping, header lines, the header's plural count and
// the XML 1.0 check of an entry.
#include "vemra/po/field_text.hpp"

#include <array>

#include "vemra/core/text.hpp"
#include "vemra/core/unicode.hpp"
#include "vemra/xml/writer.hpp"

namespace vemra::po {

using core::err;
using core::Error;

namespace {

// The escape of each byte that PO strings escape; empty for every other byte.
constexpr auto k_po_escapes = [] {
    std::array<std::string_view, 256> table{};
    table['\a'] = "\\a";
    table['\b'] = "\\b";
    table['\t'] = "\\t";
    table['\n'] = "\\n";
    table['\v'] = "\\v";
    table['\f'] = "\\f";
    table['\r'] = "\\r";
    table['"'] = "\\\"";
    table['\\'] = "\\\\";
    return table;
}();

bool all_ascii_digits(std::string_view text) noexcept {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

PoReference reference_of(std::string_view token) {
    std::size_t colon = token.rfind(':');
    if (colon != std::string_view::npos && all_ascii_digits(token.substr(colon + 1))) {
        return PoReference{std::string(token.substr(0, colon)), std::string(token.substr(colon + 1))};
    }
    return PoReference{std::string(token), std::string()};
}

}  // namespace

std::vector<PoReference> split_po_references(std::string_view text) {
    std::vector<PoReference> references;
    std::size_t pos = 0;
    std::size_t token_start = std::string_view::npos;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        std::size_t length = 1;
        bool blank;
        if (byte < 0x80) {
            // The common case; ASCII's White_Space is tab to carriage return, and space.
            blank = byte == ' ' || (byte >= '\t' && byte <= '\r');
        } else {
            std::uint32_t cp;
            length = core::decode_utf8(text, pos, cp);
            blank = core::is_white_space(cp);
        }
        if (blank) {
            if (token_start != std::string_view::npos) {
                references.push_back(reference_of(text.substr(token_start, pos - token_start)));
                token_start = std::string_view::npos;
            }
        } else if (token_start == std::string_view::npos) {
            token_start = pos;
        }
        pos += length;
    }
    if (token_start != std::string_view::npos) references.push_back(reference_of(text.substr(token_start)));
    return references;
}

std::vector<std::string> split_po_flags(std::string_view text) {
    std::vector<std::string> flags;
    while (true) {
        std::size_t comma = text.find(',');
        std::string_view piece = core::trim_white_space(text.substr(0, comma));
        if (!piece.empty() && piece != "fuzzy") flags.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return flags;
}

void escape_po_string_into(std::string_view text, std::string& out) {
    out.clear();
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view escape = k_po_escapes[static_cast<unsigned char>(text[i])];
        if (escape.empty()) [[likely]] continue;
        out.append(text.substr(run, i - run)).append(escape);
        run = i + 1;
    }
    out.append(text.substr(run));
}

std::string escape_po_string(std::string_view text) {
    std::string out;
    escape_po_string_into(text, out);
    return out;
}

void store_header_lines(std::map<std::string, std::string>& extensions, const std::string& key,
                        const std::vector<std::string>& lines) {
    if (lines.empty()) return;
    std::string joined;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) joined += '\n';
        joined += lines[i];
    }
    extensions[key] = std::move(joined);
}

std::optional<std::uint32_t> header_nplurals(const core::NativeExtensions& fields) {
    const std::string* value = nullptr;
    for (const auto& [key, text] : fields) {
        if (key == "Plural-Forms") {
            value = &text;
            break;
        }
    }
    if (value == nullptr) return std::nullopt;
    std::string_view rest = *value;
    while (true) {
        std::size_t semicolon = rest.find(';');
        std::string_view piece = core::trim_white_space(rest.substr(0, semicolon));
        if (piece.substr(0, 8) == "nplurals") {
            piece = core::trim_white_space_start(piece.substr(8));
            if (!piece.empty() && piece.front() == '=') {
                piece = core::trim_white_space(piece.substr(1));
                if (std::optional<std::uint32_t> number = parse_u32_decimal(piece)) return number;
            }
        }
        if (semicolon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(semicolon + 1);
    }
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) noexcept {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        if (number > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(number);
}

void push_unique(std::vector<std::string>& list, std::string_view text) {
    for (const std::string& present : list) {
        if (present == text) return;
    }
    list.emplace_back(text);
}

std::string join_po_references(const std::vector<PoReference>& references) {
    std::string joined;
    for (std::size_t i = 0; i < references.size(); ++i) {
        if (i > 0) joined += ' ';
        joined += references[i].path;
        if (!references[i].line.empty()) {
            joined += ':';
            joined += references[i].line;
        }
    }
    return joined;
}

core::Result<void, Error> check_po_entry_xml(const PoEntry& entry) {
    VEMRA_TRY(xml::check_xml_text(entry.msgid, k_field_msgid));
    VEMRA_TRY(xml::check_xml_text(entry.msgid_plural, k_field_msgid_plural));
    VEMRA_TRY(xml::check_xml_text(entry.msgstr, k_field_msgstr));
    if (entry.msgctxt.has_value()) VEMRA_TRY(xml::check_xml_text(*entry.msgctxt, k_field_msgctxt));
    for (const auto& [index, text] : entry.msgstr_forms) VEMRA_TRY(xml::check_xml_text(text, k_field_other));
    for (const auto* list : {&entry.translator_comments, &entry.extracted_comments, &entry.flags, &entry.previous}) {
        for (const std::string& text : *list) VEMRA_TRY(xml::check_xml_text(text, k_field_other));
    }
    for (const PoReference& reference : entry.references) {
        VEMRA_TRY(xml::check_xml_text(reference.path, k_field_reference_path));
        VEMRA_TRY(xml::check_xml_text(reference.line, k_field_reference_line));
    }
    return {};
}

}  // namespace vemra::po
