// References, flags, escaping, header lines, the header's plural count and
// the XML 1.0 check of an entry.
#include "vemra/po/field_text.hpp"

#include <algorithm>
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

// True when the text after the last ':' of `token` would be taken as its
// line: digits, and with `line_required` one at least.
bool splits_at_colon(std::string_view token, bool line_required) noexcept {
    std::size_t colon = token.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view line = token.substr(colon + 1);
    return all_ascii_digits(line) && !(line_required && line.empty());
}

PoReference reference_of(std::string_view token, bool line_required) {
    if (splits_at_colon(token, line_required)) {
        std::size_t colon = token.rfind(':');
        return PoReference{std::string(token.substr(0, colon)), std::string(token.substr(colon + 1))};
    }
    return PoReference{std::string(token), std::string()};
}

// The length of the White_Space character at `pos`, or 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t pos) noexcept {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
        // The common case; ASCII's White_Space is tab to carriage return, and space.
        return byte == ' ' || (byte >= '\t' && byte <= '\r') ? 1 : 0;
    }
    std::uint32_t cp;
    std::size_t length = std::min(core::decode_utf8(text, pos, cp), text.size() - pos);
    return core::is_white_space(cp) ? length : 0;
}

// Tokens between runs of White_Space; with `commas`, a ',' followed by
// White_Space ends its token too, and is dropped.
std::vector<PoReference> split_references(std::string_view text, bool commas, bool line_required) {
    std::vector<PoReference> references;
    std::size_t pos = 0;
    std::size_t token_start = std::string_view::npos;
    auto end_token = [&](std::size_t end) {
        if (token_start == std::string_view::npos) return;
        if (end > token_start) references.push_back(reference_of(text.substr(token_start, end - token_start), line_required));
        token_start = std::string_view::npos;
    };
    while (pos < text.size()) {
        std::size_t blank = white_space_at(text, pos);
        if (blank > 0) {
            end_token(pos);
            pos += blank;
            continue;
        }
        if (commas && text[pos] == ',' && pos + 1 < text.size() && white_space_at(text, pos + 1) > 0) {
            end_token(pos);
            pos += 1;
            continue;
        }
        if (token_start == std::string_view::npos) token_start = pos;
        pos += std::min(core::utf8_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
    }
    end_token(text.size());
    return references;
}

}  // namespace

std::vector<PoReference> split_po_references(std::string_view text) { return split_references(text, false, true); }

std::vector<PoReference> split_po_reference_list(std::string_view text, bool line_required) {
    return split_references(text, true, line_required);
}

std::string po_references_extension(const std::vector<PoReference>& references) {
    std::string text;
    std::size_t length = 0;
    for (const PoReference& reference : references) length += reference.path.size() + reference.line.size() + 3;
    text.reserve(length);
    for (std::size_t i = 0; i < references.size(); ++i) {
        if (i > 0) text += ", ";
        const PoReference& reference = references[i];
        text += reference.path;
        if (!reference.line.empty() || splits_at_colon(reference.path, false)) {
            text += ':';
            text += reference.line;
        }
    }
    return text;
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
