// The unit block and its per-locale target blocks.
#include "vemra/line/detail/unit_block.hpp"

#include "vemra/core/text.hpp"
#include "vemra/line/detail/block_fields.hpp"
#include "vemra/line/detail/unit_sub_blocks.hpp"

namespace vemra::line::detail {

namespace {

// Builds a NativeUnit, with its per-locale NativeTarget records, from the entries that follow a
// unit's opening line. Both block decoders loop over read_block_entry, choose a reader by entry
// name, and return once the closing brace arrives. Nested blocks pull their own lines from the
// same lexer, so each must be decoded to its end before the next entry is read. Sets local to each
// block track once-only fields, locales and extension keys, and the first error abandons the whole
// unit.
constexpr std::uint64_t k_unit_entry_depth = 1;
constexpr std::uint64_t k_target_entry_depth = 2;

// The value must be a bare word; a quoted status fails the value check before the word is looked
// up.
Result<NativeStatus, Error> decode_status_field(const LineFormatEntry& entry) {
    VEMRA_TRY(expect_value(entry, ValueKind::identifier));
    auto status = parse_status_word(entry.value.text);
    if (!status) {
        return err(span_diagnostic(entry.span, DiagnosticKind::invalid_value,
                                   "invalid status value " + quote_for_message(entry.value.text)));
    }
    return *status;
}

// Shared by units and targets. The slot is written only after every check has passed, so a failed
// read leaves the earlier status in place.
Status read_status(LineFormatEntry& entry, NameSet& seen, NativeStatus& slot) {
    VEMRA_TRY(check_new_field(seen, entry));
    VEMRA_TRY(expect_kind(entry, EntryKind::property));
    VEMRA_TRY_ASSIGN(auto&& status, decode_status_field(entry));
    slot = status;
    return {};
}

// A once-only block: seen check, line kind, then its decoder.
template <class Record, class Decode>
Status read_once_block(LineFormatEntry& entry, NameSet& seen, std::optional<Record>& slot,
                                                   Decode&& decode) {
    // The repeat check comes before the kind check, so a second occurrence is judged as a repeat
    // whatever its form.
    VEMRA_TRY(check_new_field(seen, entry));
    VEMRA_TRY(expect_kind(entry, EntryKind::block));
    // Runs only once the opening line is accepted, because `decode` starts consuming the lines of
    // the block's body.
    VEMRA_TRY_ASSIGN(auto&& record, decode());
    slot = std::move(record);
    return {};
}

// Reads the body of one `target "locale" {` block; the caller has consumed the opening line and
// keeps the locale. No field is demanded here, so an empty block yields a target as initialised.
Result<NativeTarget, Error> decode_target_block(LineFormatLexer& lexer) {
    constexpr std::uint64_t depth = k_target_entry_depth - 1;
    NativeTarget target;
    NameSet seen;
    NameSet extension_keys;
    while (true) {
        VEMRA_TRY_ASSIGN(auto&& step, read_block_entry(lexer, k_target_entry_depth, "target"));
        if (step.end) return target;
        LineFormatEntry& entry = step.entry;
        const std::string& name = entry.name;
        Status done{};
        if (name == "text") {
            done = read_optional_string_field(entry, seen, target.text);
        } else if (name == "status") {
            done = read_status(entry, seen, target.status);
        } else if (name == "tags") {
            // The depth passed on is that of the nested block itself: 1 + 1 = 2, the level of the
            // target's entries. The decoder then reads its own entries one level deeper, at 3.
            done = read_once_block(entry, seen, target.tags, [&] { return decode_target_tags_block(lexer, depth + 1); });
        } else if (name == "plural") {
            done = read_once_block(entry, seen, target.plural, [&] { return decode_plural_block(lexer, depth + 1); });
        } else if (name == "meta") {
            // read_once_block fills an optional, but target.meta is a plain record, so a local
            // optional takes the result and is moved over on success.
            std::optional<NativeMeta> meta;
            done = read_once_block(entry, seen, meta, [&] { return decode_meta_block(lexer, depth + 1); });
            if (done && meta) target.meta = std::move(*meta);
        } else if (name == "comment") {
            // Comments may repeat, so they skip the `seen` check and are appended in the order
            // they are read.
            done = expect_kind(entry, EntryKind::block);
            if (done) {
                VEMRA_TRY_ASSIGN(auto&& comment, decode_comment_block(lexer, depth + 1));
                target.comments.push_back(std::move(comment));
            }
        } else if (name == "extension") {
            done = read_map_entry(entry, target.extensions, extension_keys);
        } else {
            // An unknown name is an error rather than something to skip, so a new field must get
            // its branch here before documents may carry it.
            return err(unknown_entry_diagnostic(entry, "target"));
        }
        VEMRA_TRY(done);
    }
}

}  // namespace

// Reads a unit's body up to its closing brace; the caller has already consumed the opening line,
// and the unit's id is not handled here.
Result<NativeUnit, Error> decode_unit_block(LineFormatLexer& lexer) {
    constexpr std::uint64_t depth = k_unit_entry_depth - 1;
    NativeUnit unit;
    NameSet seen;
    NameSet locales;
    NameSet extension_keys;
    while (true) {
        VEMRA_TRY_ASSIGN(auto&& step, read_block_entry(lexer, k_unit_entry_depth, "unit"));
        if (step.end) {
            // `source` is the one field a unit cannot omit. Its absence is known only at the
            // closing brace, so the error points there.
            if (seen.count("source") == 0) return err(missing_field_diagnostic("unit", "source", step.brace_span));
            return unit;
        }
        LineFormatEntry& entry = step.entry;
        const std::string& name = entry.name;
        Status done{};
        // `target` has two forms: `target = "Hallo"` sets the unit's single target text, while
        // `target "de" {` opens a locale block. The entry kind separates them, so the property
        // test has to come first.
        if (name == "source") {
            done = read_string_field(entry, seen, unit.source);
        } else if (name == "target" && entry.kind == EntryKind::property) {
            done = read_optional_string_field(entry, seen, unit.target);
        } else if (name == "target") {
            done = expect_kind(entry, EntryKind::named_block);
            if (done) {
                // A repeated locale is refused at its opening line, before any of its body is
                // read. Locale blocks use their own set because the name `target` itself may
                // repeat.
                if (locales.count(entry.label) != 0) {
                    return err(duplicate_key_diagnostic("target locale", entry.label, entry.span));
                }
                locales.insert(entry.label);
                VEMRA_TRY_ASSIGN(auto&& target, decode_target_block(lexer));
                // The label is moved only here, after the duplicate check and the insertion have
                // used it. Targets keep their reading order.
                unit.targets.emplace_back(std::move(entry.label), std::move(target));
            }
        } else if (name == "status") {
            done = read_status(entry, seen, unit.status);
        } else if (name == "plural") {
            done = read_once_block(entry, seen, unit.plural, [&] { return decode_plural_block(lexer, depth + 1); });
        } else if (name == "tags") {
            done = read_once_block(entry, seen, unit.tags, [&] { return decode_tags_block(lexer, depth + 1); });
        } else if (name == "meta") {
            // Goes through a local optional for the same reason as in decode_target_block: the
            // unit's meta is a plain record.
            std::optional<NativeMeta> meta;
            done = read_once_block(entry, seen, meta, [&] { return decode_meta_block(lexer, depth + 1); });
            if (done && meta) unit.meta = std::move(*meta);
        } else if (name == "comment") {
            done = expect_kind(entry, EntryKind::block);
            if (done) {
                VEMRA_TRY_ASSIGN(auto&& comment, decode_comment_block(lexer, depth + 1));
                unit.comments.push_back(std::move(comment));
            }
        } else if (name == "previous_context") {
            done = read_once_block(entry, seen, unit.previous_context,
                                   [&] { return decode_context_block(lexer, depth + 1); });
        } else if (name == "next_context") {
            done = read_once_block(entry, seen, unit.next_context,
                                   [&] { return decode_context_block(lexer, depth + 1); });
        } else if (name == "extension") {
            done = read_map_entry(entry, unit.extensions, extension_keys);
        } else {
            return err(unknown_entry_diagnostic(entry, "unit"));
        }
        // The branches only record their outcome in `done`; this one check stops the loop on
        // failure.
        VEMRA_TRY(done);
    }
}

}  // namespace vemra::line::detail
