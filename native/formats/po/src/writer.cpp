// The text layout of a written PO file.
#include "vemra/po/writer.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

#include "vemra/po/entries_rebuild.hpp"
#include "vemra/po/errors.hpp"
#include "vemra/po/field_text.hpp"
#include "vemra/po/header_rebuild.hpp"

namespace vemra::po {

using core::err;

namespace {

// Writes PO text through calls that can be chained. No call reports a failure: put() notes it in
// failed_ and the chain runs on, so every chain has to end in status(), or the error goes
// unnoticed. The output is only referred to; it must outlive this object and is closed elsewhere.
class Lines {
public:
    explicit Lines(core::OutputFile& output) : output_(output) {}

    Lines& put(std::string_view bytes) {
        // The output's errors are sticky: status() asks for the first one.
        failed_ = !output_.append(bytes).ok() || failed_;
        return *this;
    }
    // A keyword, a blank and the escaped text in double quotes, then a line feed.
    Lines& quoted(std::string_view keyword, std::string_view text) {
        return put(keyword).put(" \"").escaped(text).put("\"\n");
    }
    // The escaped text (through one buffer, reused line after line).
    Lines& escaped(std::string_view text) {
        // Each call overwrites the buffer, so text must not point into it.
        escape_po_string_into(text, escaped_);
        return put(escaped_);
    }
    Lines& joined(std::string_view prefix, const std::vector<std::string>& pieces, std::string_view separator) {
        put(prefix);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (i > 0) put(separator);
            put(pieces[i]);
        }
        return put("\n");
    }
    Lines& comments(std::string_view prefix, const std::vector<std::string>& list) {
        for (const std::string& comment : list) {
            std::string_view rest = comment;
            while (true) {
                // A reader ends a line at LF, CR LF and a CR alone: each of
                // them ends a comment line here, so the lines read back as
                // written and none of them is blank.
                const std::size_t end = rest.find_first_of("\r\n");
                // Runs at least once per comment: an empty one still gives a line, and one that
                // ends in a line break gives a last line of prefix and blank.
                put(prefix).put(" ").put(rest.substr(0, end)).put("\n");
                if (end == std::string_view::npos) break;
                // In "a\r\nb" the CR is at 1 and the pair takes 3 bytes off, leaving "b". Taken
                // singly, the LF would add an empty comment line.
                const bool pair = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
                rest.remove_prefix(end + (pair ? 2 : 1));
            }
        }
        return *this;
    }
    core::Status status() {
        if (!failed_) return {};
        // An empty append fetches the output's first error. Should it succeed, EIO stands in, so a
        // noted failure is never returned as success.
        auto sticky = output_.append(std::string_view());
        return err(io_error(sticky ? EIO : sticky.error()));
    }

private:
    core::OutputFile& output_;
    std::string escaped_;
    bool failed_ = false;
};

}  // namespace

core::Status write_po_comment_lines(core::OutputFile& output, std::string_view prefix,
                                const std::vector<std::string>& comments) {
    return Lines(output).comments(prefix, comments).status();
}

core::Status write_po_header(core::OutputFile& output, const PoHeader& header) {
    Lines lines(output);
    lines.comments("#", header.translator_comments).comments("#.", header.extracted_comments);
    if (!header.flags.empty()) lines.joined("#, ", header.flags, ", ");
    lines.comments("#|", header.previous);
    // The empty msgid marks the header entry. Its msgstr opens with an empty literal, and each
    // field continues it on a line of its own.
    lines.put("msgid \"\"\nmsgstr \"\"\n");
    for (const auto& [key, value] : header.fields) {
        // The first \n reaches the file as a backslash and an n, the second as a line feed:
        // "Language: de\n" in its quotes, then the line end.
        lines.put("\"").escaped(key).put(": ").escaped(value).put("\\n\"\n");
    }
    return lines.put("\n").status();
}

core::Status write_po_entry(core::OutputFile& output, const PoEntry& entry) {
    Lines lines(output);
    lines.comments("#", entry.translator_comments).comments("#.", entry.extracted_comments);
    if (!entry.references.empty()) lines.put("#: ").put(join_po_references(entry.references)).put("\n");
    if (!entry.flags.empty()) lines.joined("#, ", entry.flags, ", ");
    lines.comments("#|", entry.previous);
    if (entry.msgctxt.has_value()) lines.quoted("msgctxt", *entry.msgctxt);
    lines.quoted("msgid", entry.msgid);
    // msgid_plural decides which translation is written: with it msgstr is left out, without it
    // msgstr_forms is.
    if (!entry.msgid_plural.empty()) {
        lines.quoted("msgid_plural", entry.msgid_plural);
        // The highest index plus one, in 64 bits so that the largest 32-bit index does not wrap to
        // 0. No forms at all give one empty msgstr[0].
        std::uint64_t count = entry.msgstr_forms.empty() ? 1 : std::uint64_t{entry.msgstr_forms.rbegin()->first} + 1;
        // Past the bound (no language has that many) only the forms held are written.
        const bool filled = count <= k_max_filled_plural_forms;
        auto form = entry.msgstr_forms.begin();
        // When filled, gaps are written as empty strings: forms 0 and 2 give msgstr[0], an empty
        // msgstr[1] and msgstr[2]. Otherwise the loop follows the map, and index is set anew from
        // each form.
        for (std::uint64_t index = 0; filled ? index < count : form != entry.msgstr_forms.end(); ++index) {
            if (!filled) index = form->first;
            std::string_view text;
            // The iterator moves on only at a match, so it waits at the next held form while a gap
            // is filled.
            if (form != entry.msgstr_forms.end() && form->first == index) text = (form++)->second;
            // "msgstr[", the digits of any index and "]", on the stack.
            std::array<char, 32> keyword{};
            constexpr std::string_view prefix = "msgstr[";
            char* end = std::copy(prefix.begin(), prefix.end(), keyword.data());
            // The prefix takes 7 characters, a 64-bit number at most 20 and the bracket 1. That is
            // 28 of 32, so to_chars has room for any index.
            end = std::to_chars(end, keyword.data() + keyword.size() - 1, index).ptr;
            *end++ = ']';
            lines.quoted(std::string_view(keyword.data(), static_cast<std::size_t>(end - keyword.data())), text);
        }
    } else {
        lines.quoted("msgstr", entry.msgstr);
    }
    return lines.put("\n").status();
}

// The header and all entries are built before the file is created, so a failure while building
// them leaves the target path untouched.
core::Result<std::uint64_t, core::Error> write_po_document(PoExportRequest request) {
    VEMRA_TRY_ASSIGN(PoHeader header, build_po_header(request.extensions, request.target_locale));
    // Taken from the header that will be written, so the entries are built for the plural count
    // the file declares.
    std::optional<std::uint32_t> nplurals = nplurals_of_header(header.fields);
    VEMRA_TRY_ASSIGN(std::vector<PoEntry> entries,
                     build_po_entries(std::move(request.units), request.target_locale, request.mode, nplurals));
    auto file = core::OutputFile::create(request.target_path);
    if (!file) return err(io_error(file.error(), request.target_path));
    core::OutputFile output = std::move(file).value();
    VEMRA_TRY(write_po_header(output, header));
    for (const PoEntry& entry : entries) VEMRA_TRY(write_po_entry(output, entry));
    auto closed = output.close();
    // Closing can fail too, so the entry count is returned only after it has succeeded.
    if (!closed) return err(io_error(closed.error()));
    return static_cast<std::uint64_t>(entries.size());
}

}  // namespace vemra::po
