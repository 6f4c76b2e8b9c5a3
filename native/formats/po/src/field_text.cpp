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

// Empty text passes as well, so a caller that needs at least one digit has to test for emptiness
// itself, as line_colon does.
bool all_ascii_digits(std::string_view text) noexcept {
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The last ':' of `token` when the text after it would be taken as its
// line (digits, and with `line_required` one at least); npos otherwise.
std::size_t line_colon(std::string_view token, bool line_required) noexcept {
    // Searching from the end lets a path contain colons of its own: "a:b:12" is divided after "b",
    // not after "a".
    const std::size_t colon = token.rfind(':');
    if (colon == std::string_view::npos) return colon;
    const std::string_view line = token.substr(colon + 1);
    // For "a.c:" the text after the colon is empty, so the colon counts only when `line_required`
    // is false. For "a.c:x7" it never counts, because "x7" is not all digits.
    return all_ascii_digits(line) && !(line_required && line.empty()) ? colon : std::string_view::npos;
}

bool splits_at_colon(std::string_view token, bool line_required) noexcept {
    return line_colon(token, line_required) != std::string_view::npos;
}

void append_reference(std::vector<PoReference>& out, std::string_view token, bool line_required) {
    // Geometric growth across the lines of one entry, a few slots for its first.
    if (out.size() == out.capacity()) out.reserve(out.empty() ? 4 : 2 * out.size());
    const std::size_t colon = line_colon(token, line_required);
    if (colon == std::string_view::npos) {
        // With no usable colon the whole token becomes the path and the line stays empty, so
        // "a.c:x7" is kept in full.
        out.push_back(PoReference{std::string(token), std::string()});
    } else {
        // "a.c:12" becomes path "a.c" and line "12". The dividing colon itself is not stored,
        // which is why the functions that write references have to put it back.
        out.push_back(PoReference{std::string(token.substr(0, colon)), std::string(token.substr(colon + 1))});
    }
}

// The bytes that may end a token: ASCII's White_Space (tab to carriage
// return, and space), the bytes of every other character (to be decoded),
// and with `commas` the ','.
constexpr std::array<bool, 256> token_stops(bool commas) {
    std::array<bool, 256> table{};
    for (int c = '\t'; c <= '\r'; ++c) table[static_cast<std::size_t>(c)] = true;
    table[' '] = true;
    for (std::size_t c = 0x80; c < 256; ++c) table[c] = true;
    table[','] = commas;
    return table;
}

// The length of the White_Space character at `pos`, or 0 when there is none.
std::size_t white_space_at(std::string_view text, std::size_t pos) noexcept {
    static constexpr std::array<bool, 256> k_ascii_blanks = token_stops(false);
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Only bytes below 0x80 may be answered from the table. Its entries from 0x80 up are all true
    // and merely mean that the character must be decoded.
    if (byte < 0x80) return k_ascii_blanks[byte] ? 1 : 0;
    std::uint32_t cp;
    // The length is capped at the bytes left, so a sequence cut off by the end of the text cannot
    // carry a caller's position past that end.
    std::size_t length = std::min(core::decode_utf8(text, pos, cp), text.size() - pos);
    return core::is_white_space(cp) ? length : 0;
}

// Each token between runs of White_Space to `take`; with `Commas`, a ','
// followed by White_Space ends its token too, and is dropped.
template <bool Commas, typename Take>
void for_each_token(std::string_view text, Take&& take) {
    static constexpr std::array<bool, 256> k_stops = token_stops(Commas);
    const std::size_t n = text.size();
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    auto comma_ends = [&](std::size_t pos) {
        // A comma at the very end of the text does not count as a separator, nor does one with a
        // non-blank after it. "a.c:1,b.c:2" therefore stays one token, which append_reference
        // divides into path "a.c:1,b.c" and line "2".
        return Commas && data[pos] == ',' && pos + 1 < n && white_space_at(text, pos + 1) > 0;
    };
    std::size_t pos = 0;
    while (pos < n) {
        // Between tokens.
        if (const std::size_t blank = white_space_at(text, pos); blank > 0) {
            pos += blank;
            continue;
        }
        // The inner loop stops in front of a separating comma, so that comma is consumed here on
        // the next round. Commas with no token before them, as in "a, , b", are dropped the same
        // way and yield no empty token.
        if (comma_ends(pos)) {
            ++pos;
            continue;
        }
        // The character at `start` is neither blank nor a separating comma, so the inner loop
        // takes it and `take` never receives an empty token. append_po_references_extension relies
        // on this when it calls token.back().
        const std::size_t start = pos;
        while (pos < n) {
            // Nearly every byte of a reference goes by here undecoded.
            const unsigned char byte = data[pos];
            if (!k_stops[byte]) {
                ++pos;
                continue;
            }
            if (byte < 0x80) {
                // ASCII stops are either blanks, which end the token, or a comma, which ends it
                // only when a blank follows; any other comma is part of the token.
                if (byte != ',' || comma_ends(pos)) break;
                ++pos;
                continue;
            }
            if (white_space_at(text, pos) > 0) break;
            // A character that is not White_Space is stepped over whole, so that its continuation
            // bytes are not examined as if they began a character.
            pos += std::min(core::utf8_length(byte), n - pos);
        }
        take(text.substr(start, pos - start));
    }
}

template <bool Commas>
void split_references(std::string_view text, bool line_required, std::vector<PoReference>& out) {
    for_each_token<Commas>(text, [&](std::string_view token) { append_reference(out, token, line_required); });
}

}  // namespace

std::vector<PoReference> split_po_references(std::string_view text) {
    std::vector<PoReference> references;
    // A line is required here, so "a.c:" keeps its colon and becomes path "a.c:" with an empty
    // line.
    split_references<false>(text, true, references);
    return references;
}

void append_po_references(std::string_view text, std::vector<PoReference>& out) {
    // `out` is not cleared: references are added after those already present, so one vector can
    // gather several lines.
    split_references<false>(text, true, out);
}

void append_po_references_extension(std::string_view text, std::string& out) {
    for_each_token<false>(text, [&](std::string_view token) {
        // The test is on `out`, not on the token's position, so text left by an earlier call is
        // also separated from the first token of this one.
        if (!out.empty()) out += ", ";
        // A token split at its last ':' is path ':' line again; one left
        // whole that ends in ':' takes one more.
        out += token;
        // "a.c:" is written as "a.c::". When split_po_reference_list reads that with
        // `line_required` false, it cuts at the last colon and gets path "a.c:" with an empty
        // line, just what split_po_references yields for the original token.
        if (token.back() == ':') out += ':';
    });
}

std::vector<PoReference> split_po_reference_list(std::string_view text, bool line_required) {
    std::vector<PoReference> references;
    split_references<true>(text, line_required, references);
    return references;
}

std::string po_references_extension(const std::vector<PoReference>& references) {
    std::string text;
    std::size_t length = 0;
    // Three bytes per reference cover the ", " and the ':', so the sum is an upper bound and the
    // appends below need no further allocation.
    for (const PoReference& reference : references) length += reference.path.size() + reference.line.size() + 3;
    text.reserve(length);
    for (std::size_t i = 0; i < references.size(); ++i) {
        if (i > 0) text += ", ";
        const PoReference& reference = references[i];
        text += reference.path;
        // A path without a line still gets a colon if it would be divided on reading. Path
        // "a.c:12" with an empty line is written "a.c:12:", which split_po_reference_list, with
        // `line_required` false, turns back into that path; without the colon, "12" would be taken
        // as the line.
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
        // The fuzzy flag is left out of the list, as are empty pieces: "fuzzy, c-format," gives
        // just "c-format". Duplicates and order are kept.
        if (!piece.empty() && piece != "fuzzy") flags.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return flags;
}

void escape_po_string_into(std::string_view text, std::string& out) {
    // Clearing first means that `text` must not be a view into `out`. It also lets a caller reuse
    // one buffer for many strings.
    out.clear();
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::string_view escape = k_po_escapes[static_cast<unsigned char>(text[i])];
        if (escape.empty()) [[likely]] continue;
        // `run` is the start of the stretch not yet copied. For a"b the quote at index 1 appends
        // "a" and the escape, then sets `run` to 2; the append after the loop adds "b".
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
    // Without lines the key is not created, so an absent key means no lines, whereas a single
    // empty line is stored as an empty value.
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
            // The first field with exactly this name decides, even if its value turns out to hold
            // no usable count.
            break;
        }
    }
    if (value == nullptr) return std::nullopt;
    std::string_view rest = *value;
    while (true) {
        std::size_t semicolon = rest.find(';');
        std::string_view piece = core::trim_white_space(rest.substr(0, semicolon));
        if (piece.substr(0, 8) == "nplurals") {
            // Blanks are allowed before the '=', so "nplurals = 3; plural=n" gives 3. A longer
            // name such as "nplurals2=3" leaves "2=3" here, which does not start with '=', and the
            // piece is passed over.
            piece = core::trim_white_space_start(piece.substr(8));
            if (!piece.empty() && piece.front() == '=') {
                piece = core::trim_white_space(piece.substr(1));
                // A number that does not parse does not end the search; a later nplurals piece may
                // still supply the count.
                if (std::optional<std::uint32_t> number = parse_u32_decimal(piece)) return number;
            }
        }
        if (semicolon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(semicolon + 1);
    }
}

std::optional<std::uint32_t> parse_u32_decimal(std::string_view text) noexcept {
    // One leading '+' is accepted, so "+2" gives 2. A lone "+", a minus sign or a blank yields no
    // number.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps `number` within 32 bits before the next multiplication,
        // so the 64-bit sum cannot wrap however long the text is. 4294967295 is accepted and
        // 4294967296 is refused.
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
        // An empty line adds no colon, whatever the path looks like, unlike in
        // po_references_extension.
        if (!references[i].line.empty()) {
            joined += ':';
            joined += references[i].line;
        }
    }
    return joined;
}

core::Status check_po_entry_xml(const PoEntry& entry) {
    VEMRA_TRY(xml::check_xml_text(entry.msgid, k_field_msgid));
    VEMRA_TRY(xml::check_xml_text(entry.msgid_plural, k_field_msgid_plural));
    VEMRA_TRY(xml::check_xml_text(entry.msgstr, k_field_msgstr));
    if (entry.msgctxt.has_value()) VEMRA_TRY(xml::check_xml_text(*entry.msgctxt, k_field_msgctxt));
    // Plural forms, comments, flags and previous lines share one field label, while the texts
    // checked above and the two parts of a reference each have their own.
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
