// The preamble: the magic line "@vemra 1" and the `document {` block.
#include "vemra/line/detail/document_block.hpp"

#include "vemra/core/text.hpp"
#include "vemra/line/detail/block_fields.hpp"

namespace vemra::line::detail {

namespace {

// Reads the start of a document in a fixed order: magic line, opening line of the document block,
// then its fields up to the closing brace. read_preamble checks the first two significant lines
// and hands the same lexer to read_document_block, which fills the header entry by entry. On
// success the lexer has consumed the closing brace, so the next read continues after the block.
// The first fault ends the reading and no header is returned.
constexpr std::string_view k_magic_line = "@vemra 1";
constexpr std::string_view k_magic_prefix = "@vemra ";
constexpr std::uint64_t k_schema_version = 1;

// "1", "01", "+1" ... : digits only after an optional '+', within 32 bits.
std::optional<std::uint32_t> parse_version(std::string_view rest) {
    // Only one sign is dropped: "+1" gives 1, while "++1" fails on the second sign and a lone "+"
    // fails as empty.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the value stays within 32 bits before the next
        // multiplication and the 64-bit sum cannot overflow. "4294967295" passes; "4294967296" is
        // refused.
        if (value > UINT32_MAX) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

Result<NativeDocumentHeader, Error> read_document_block(LineFormatLexer& lexer) {
    NativeDocumentHeader header;
    NameSet seen;
    // Extension labels are kept apart from field names, so an extension labelled "source_locale"
    // does not clash with the field of that name.
    NameSet extension_keys;
    while (true) {
        VEMRA_TRY_ASSIGN(auto&& step, read_block_entry(lexer, 1, "document"));
        if (step.end) {
            // The one required field. Presence is judged by the names met, not by the value, so an
            // empty string would satisfy this test.
            if (seen.count("source_locale") == 0) {
                return err(missing_field_diagnostic("document", "source_locale", step.brace_span));
            }
            return header;
        }
        LineFormatEntry& entry = step.entry;
        const std::string& name = entry.name;
        Status done{};
        auto optional_string = [&](std::optional<std::string>& slot) {
            return read_optional_string_field(entry, seen, slot);
        };
        // Applies the order of read_once_property, duplicate then kind then value, but for arrays;
        // the slot is replaced only once all three checks pass.
        auto string_list = [&](std::vector<std::string>& slot) -> Status {
            VEMRA_TRY(check_new_field(seen, entry));
            VEMRA_TRY(expect_kind(entry, EntryKind::property));
            VEMRA_TRY(expect_value(entry, ValueKind::string_array));
            slot = std::move(entry.value.array);
            return {};
        };
        // Handled without `seen`, because this name may occur many times and only its labels must
        // differ.
        if (name == "extension") {
            done = read_map_entry(entry, header.extensions, extension_keys);
        } else if (name == "source_locale") {
            done = read_string_field(entry, seen, header.source_locale);
        } else if (name == "target_locale") {
            done = optional_string(header.target_locale);
        } else if (name == "target_locales") {
            done = string_list(header.target_locales);
        } else if (name == "format_version") {
            done = read_string_field(entry, seen, header.format_version);
        } else if (name == "export_origin") {
            done = read_string_field(entry, seen, header.export_origin);
        } else if (name == "export_timestamp") {
            done = read_string_field(entry, seen, header.export_timestamp);
        } else if (name == "source_language") {
            done = optional_string(header.source_language);
        } else if (name == "target_language") {
            done = optional_string(header.target_language);
        } else if (name == "target_languages") {
            done = string_list(header.target_languages);
        } else {
            return err(unknown_entry_diagnostic(entry, "document"));
        }
        // Single exit for the faults of the branches above; without it a refused field would be
        // skipped silently and the loop would go on.
        VEMRA_TRY(done);
    }
}

}  // namespace

Result<NativeDocumentHeader, Error> read_preamble(LineFormatLexer& lexer) {
    VEMRA_TRY_ASSIGN(auto&& first, lexer.read_significant_line());
    if (!first) return err(lexer.at_next_line(DiagnosticKind::magic_line, "missing Vemra magic line"));
    const LineFormatLine& magic = *first;
    // An indented magic line is reported as an indentation fault, before its text is compared.
    VEMRA_TRY(check_entry_depth(magic, 0));
    std::string_view content = magic.content();
    if (content != k_magic_line) {
        std::string expected = "expected magic line " + quote_for_message(k_magic_line);
        if (content.substr(0, k_magic_prefix.size()) == k_magic_prefix) {
            std::string_view rest = content.substr(k_magic_prefix.size());
            auto version = parse_version(rest);
            // The text already differs from the exact magic line, so a version of 1 here means
            // another spelling, such as "@vemra 01" or "@vemra +1". That is a magic-line fault,
            // while "@vemra 2" and "@vemra x" are reported as unsupported versions.
            if (version && *version == k_schema_version) {
                return err(diagnostic_at(magic, DiagnosticKind::magic_line, std::move(expected), 0));
            }
            return err(diagnostic_at(magic, DiagnosticKind::schema_version,
                                     "unsupported Vemra schema version " + quote_for_message(rest), 0));
        }
        return err(diagnostic_at(magic, DiagnosticKind::magic_line, std::move(expected), 0));
    }

    VEMRA_TRY_ASSIGN(auto&& second, lexer.read_significant_line());
    if (!second) return err(lexer.at_next_line(DiagnosticKind::document_block, "missing document block"));
    const LineFormatLine& line = *second;
    VEMRA_TRY(check_entry_depth(line, 0));
    VEMRA_TRY_ASSIGN(auto&& entry, classify_line(line));
    // Both tests are needed: a property named `document` and a block with another name are refused
    // alike.
    if (entry.kind != EntryKind::block || entry.name != "document") {
        return err(diagnostic_at(line, DiagnosticKind::document_block, "expected `document {` after the magic line", 0));
    }
    return read_document_block(lexer);
}

}  // namespace vemra::line::detail
