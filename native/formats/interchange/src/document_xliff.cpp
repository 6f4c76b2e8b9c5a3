// TMX to XLIFF 1.2 in the layout of the package's document writer.
#include "vemra/interchange/document_xliff.hpp"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unistd.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vemra/core/output.hpp"
#include "vemra/core/records.hpp"
#include "vemra/interchange/record_units.hpp"
#include "vemra/interchange/unit_writer.hpp"
#include "vemra/xml/writer.hpp"

namespace vemra::interchange {

namespace {

using core::NativeComment;
using core::NativePart;
using core::NativePartKind;
using core::NativeTagMap;
using core::NativeTarget;
using core::NativeTie;
using core::NativeUnit;

// The most target locales the document split takes; more fail there.
constexpr std::size_t k_split_locale_limit = 256;
// The largest piece read back from the temporary file at once when a stream is copied out.
constexpr std::size_t k_copy_bytes = 65536;

// The fixed pieces of the layout. Apart from the declaration and the root start tag, they begin
// with their own line break and indent, so pieces can be appended one after another without
// tracking where a line ends.
constexpr std::string_view k_declaration = "<?xml version='1.0' encoding='UTF-8'?>\n";
constexpr std::string_view k_root_start = "<xliff xmlns=\"urn:oasis:names:tc:xliff:document:1.2\" version=\"1.2\">";
constexpr std::string_view k_root_end = "\n</xliff>\n";
constexpr std::string_view k_body_start = "\n    <header/>\n    <body>";
constexpr std::string_view k_file_end = "\n    </body>\n  </file>";
constexpr std::string_view k_unit_indent = "\n      ";
constexpr std::string_view k_child_indent = "\n        ";
constexpr std::string_view k_property_prefix = "property.";
constexpr std::string_view k_property_context_prefix = "x-property-";

// Escapes as the XML writer of the document writers does: in text &, <, >
// and the carriage return; in attribute values also the quote, the tab and
// the line feed.
void put_escaped(std::string& out, std::string_view text, bool attribute) {
    // A parser would read a literal carriage return as a line feed, and a tab or line feed in an
    // attribute as a space. Written as references, these characters survive being read back.
    const std::string_view special = attribute ? std::string_view("&<>\"\n\r\t") : std::string_view("&<>\r");
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find_first_of(special, start);
        if (at == std::string_view::npos) {
            out.append(text.substr(start));
            return;
        }
        // The stretch before a special character is copied in one go; "a<b" is appended as "a",
        // the reference, and "b" in the next round.
        out.append(text.substr(start, at - start));
        switch (text[at]) {
            case '&': out.append("&amp;"); break;
            case '<': out.append("&lt;"); break;
            case '>': out.append("&gt;"); break;
            case '"': out.append("&quot;"); break;
            case '\n': out.append("&#10;"); break;
            case '\r': out.append("&#13;"); break;
            // The tab is the one special character left here, and it is searched for in attributes
            // alone.
            default: out.append("&#9;"); break;
        }
        start = at + 1;
    }
}

// The first of equal keys wins, in contrast to find_code. The pointer leads into the list and
// holds only while that list is unchanged.
const std::string* find_extension(const core::NativeExtensions& extensions, std::string_view key) noexcept {
    for (const auto& [name, value] : extensions) {
        if (name == key) return &value;
    }
    return nullptr;
}

// The code a ref names, as a dictionary built from the map holds it: the last of equal keys.
const NativeTie* find_code(const NativeTagMap& map, std::string_view ref) noexcept {
    for (auto it = map.rbegin(); it != map.rend(); ++it) {
        if (it->first == ref) return &it->second;
    }
    return nullptr;
}

// An isolated code's `pos`, as XLIFF spells it, from XLIFF's own spelling or TMX's.
std::optional<std::string_view> it_position(std::string_view pos) noexcept {
    // Other values give nothing, and the code is then written by its type instead of as an
    // isolated one.
    if (pos == "open" || pos == "begin") return std::string_view("open");
    if (pos == "close" || pos == "end") return std::string_view("close");
    return std::nullopt;
}

// Renders trans-units into a byte string; `declined` is set once a text
// is met that XML cannot hold or parts that the writer would read otherwise.
struct UnitRenderer {
    std::string out;
    // Stays set once it is raised: the conversion clears the output between units but not this
    // flag, so one unsuitable text declines the whole document.
    bool declined = false;

    // The text is still written after a decline, so callers need no check at each step; the
    // conversion tests the flag later and discards the output.
    void text(std::string_view value) {
        if (!xml::is_xml_text(value)) declined = true;
        put_escaped(out, value, false);
    }

    // Brings its own leading blank, so it can follow directly on the element name or on another
    // attribute.
    void attribute(std::string_view name, std::string_view value) {
        if (!xml::is_xml_text(value)) declined = true;
        out.push_back(' ');
        out.append(name);
        out.append("=\"");
        put_escaped(out, value, true);
        out.push_back('"');
    }

    // The type text's ending tells an opening from a closing code. A code without original text
    // becomes an empty element (bx, ex or x); one with it, even an empty one, becomes an element
    // that wraps the escaped text (bpt, ept, it or ph).
    void code(const NativeTie& code) {
        const std::string_view kind = core::tie_type_text(code.type);
        const bool open = kind.ends_with(".open");
        const bool close = kind.ends_with(".close");
        if (!code.original_text) {
            const std::string_view local = open ? "bx" : close ? "ex" : "x";
            out.push_back('<');
            out.append(local);
            attribute("id", code.id);
            if (code.pair_id) attribute("rid", *code.pair_id);
            out.append("/>");
            return;
        }
        // An isolated code needs both the original name "it" and a known position. If either is
        // missing, the code falls back to bpt, ept or ph by its type.
        const std::string* pos = find_extension(code.attributes, "pos");
        const std::optional<std::string_view> isolated =
            code.original_name && *code.original_name == "it" && pos != nullptr ? it_position(*pos) : std::nullopt;
        std::string_view local = "ph";
        if (isolated) {
            local = "it";
        } else if (open || close) {
            local = open ? "bpt" : "ept";
        }
        out.push_back('<');
        out.append(local);
        attribute("id", code.id);
        if (isolated) {
            attribute("pos", *isolated);
        } else if ((open || close) && code.pair_id) {
            // The pair id is written for a bpt or ept; an isolated code has its position in that
            // place, and a ph has neither.
            attribute("rid", *code.pair_id);
        }
        out.push_back('>');
        text(*code.original_text);
        out.append("</");
        out.append(local);
        out.push_back('>');
    }

    // The parts when they spell the text (codes take no room in it), else the text alone.
    void segment(std::string_view text_value, const std::vector<NativePart>* parts, const NativeTagMap* map) {
        // The map must be given whenever parts are, since it is used without a test. The spelling
        // check runs over the parts before any of them is written, so a mismatch leaves no
        // half-written segment.
        if (parts == nullptr || parts->empty() || !spelled(text_value, *parts, *map)) {
            text(text_value);
            return;
        }
        for (const NativePart& part : *parts) {
            if (part.kind == NativePartKind::text) {
                text(part.value);
            } else if (const NativeTie* found = find_code(*map, part.ref())) {
                code(*found);
            }
        }
    }

    // Follows the text parts along the text. For "Hello world" with the parts "Hello ", a code and
    // "world", the position goes from 0 to 6, stays there at the code, and ends at 11, the full
    // length. Text that is left over or differs gives false, and the segment is then written
    // without codes.
    bool spelled(std::string_view text_value, const std::vector<NativePart>& parts, const NativeTagMap& map) {
        std::size_t at = 0;
        for (const NativePart& part : parts) {
            if (part.kind == NativePartKind::text) {
                if (text_value.substr(at, part.value.size()) != part.value) return false;
                at += part.value.size();
            } else if (const NativeTie* found = find_code(map, part.ref());
                       found != nullptr && find_extension(found->attributes, "token") != nullptr) {
                // A projected placeholder stands in the text as its token: left to the package.
                declined = true;
            }
        }
        return at == text_value.size();
    }

    // One trans-unit, its target the selected one (none: the unit's own, which it never has here).
    void unit(std::string_view pair_id, const NativeUnit& record, const NativeTarget* selected) {
        // The unit's own stored id goes first; when it is missing or empty, the id passed in by
        // the caller stands in for it.
        const std::string* stored_id = find_extension(record.extensions, "unit_id");
        const std::string_view id = stored_id != nullptr && !stored_id->empty() ? std::string_view(*stored_id) : pair_id;
        // Bound by reference to whichever target applies, so the text is not copied; the record
        // must outlive the rendering.
        const std::optional<std::string>& target = selected != nullptr ? selected->text : record.target;
        // A selected target with an unknown status falls back to the status of the unit.
        const core::NativeStatus status =
            selected != nullptr && selected->status != core::NativeStatus::unknown ? selected->status : record.status;
        out.append(k_unit_indent);
        out.append("<trans-unit");
        attribute("id", id);
        // A stored value is written as it is. Without one, preserve is set when either the source
        // or the target being written needs it, so the same unit can differ between locales.
        const std::string* space = find_extension(record.extensions, "space");
        if (space != nullptr && !space->empty()) {
            attribute("xml:space", *space);
        } else if (needs_preserved_space(record.source) || (target && needs_preserved_space(*target))) {
            attribute("xml:space", "preserve");
        }
        out.push_back('>');
        out.append(k_child_indent);
        out.append("<source>");
        // Parts and map are passed together or not at all, as segment requires; without tags the
        // plain text is written.
        if (record.tags) {
            segment(record.source, &record.tags->source_parts, &record.tags->source_tag_map);
        } else {
            segment(record.source, nullptr, nullptr);
        }
        out.append("</source>");
        // A target that exists but is empty still gets its element; only a missing one leaves it
        // out.
        if (target) {
            out.append(k_child_indent);
            out.append("<target");
            // A status with no XLIFF counterpart writes no state attribute.
            if (auto state = xliff_state_of_status(core::status_text(status))) attribute("state", *state);
            out.push_back('>');
            if (selected != nullptr) {
                if (selected->tags) {
                    segment(*target, &selected->tags->parts, &selected->tags->tag_map);
                } else {
                    segment(*target, nullptr, nullptr);
                }
            } else if (record.tags) {
                segment(*target, &record.tags->target_parts, &record.tags->target_tag_map);
            } else {
                segment(*target, nullptr, nullptr);
            }
            out.append("</target>");
        }
        contexts(record);
        for (const NativeComment& comment : record.comments) {
            // A comment without text gives no note, though its context key can still be used by
            // contexts above.
            if (comment.context.empty()) continue;
            out.append(k_child_indent);
            out.append("<note>");
            text(comment.context);
            out.append("</note>");
        }
        out.append(k_unit_indent);
        out.append("</trans-unit>");
    }

    // The unit's context (the first comment's context key, else its PO context) and its
    // "property." extensions, in one context group.
    void contexts(const NativeUnit& record) {
        const std::string* context = nullptr;
        for (const NativeComment& comment : record.comments) {
            // The first comment with a non-empty key decides; later keys are not written.
            if (comment.context_key && !comment.context_key->empty()) {
                context = &*comment.context_key;
                break;
            }
        }
        if (context == nullptr) {
            const std::string* stored = find_extension(record.extensions, "po_msgctxt");
            if (stored != nullptr && !stored->empty()) context = stored;
        }
        bool properties = false;
        for (const auto& [key, value] : record.extensions) properties = properties || key.starts_with(k_property_prefix);
        // Returns before the group is opened, so a unit with neither kind of entry gets no empty
        // group.
        if (context == nullptr && !properties) return;
        out.append(k_child_indent);
        out.append("<context-group purpose=\"information\">");
        if (context != nullptr) {
            out.append("<context context-type=\"x-po-msgctxt\">");
            text(*context);
            out.append("</context>");
        }
        for (const auto& [key, value] : record.extensions) {
            if (!key.starts_with(k_property_prefix)) continue;
            out.append("<context");
            // The stored prefix is exchanged for the one used in XLIFF: "property.client" becomes
            // "x-property-client".
            attribute("context-type", std::string(k_property_context_prefix) + key.substr(k_property_prefix.size()));
            out.push_back('>');
            text(value);
            out.append("</context>");
        }
        out.append("</context-group>");
    }
};

// Byte streams kept in memory up to a bound each, and beyond it in one
// unnamed temporary file as chunks that each stream indexes.
class Spool {
public:
    // The bound applies to each stream, so the memory used for buffers grows with the number of
    // streams.
    explicit Spool(std::size_t buffer_bytes) noexcept : buffer_bytes_(buffer_bytes) {}
    // The descriptor has one owner; a copy would close it a second time.
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool() {
        // The file has no name left by now, so closing the descriptor also frees its space.
        if (fd_ >= 0) ::close(fd_);
    }

    // Streams are named by their index, which stays valid as more are added; a reference into the
    // vector would not.
    std::size_t add_stream() {
        streams_.emplace_back();
        return streams_.size() - 1;
    }

    // Counts the bytes already moved to the file as well as those still in memory.
    std::size_t size(std::size_t stream) const noexcept { return streams_[stream].size; }

    // The bytes go into the buffer first and the bound is tested afterwards, so one append can
    // exceed it and is then written out whole. False means that the temporary file could not be
    // opened or written.
    bool append(std::size_t stream, std::string_view bytes) {
        Stream& s = streams_[stream];
        s.buffer.append(bytes);
        s.size += bytes.size();
        if (s.buffer.size() < buffer_bytes_) return true;
        return flush(s);
    }

    // The first `limit` bytes of `stream` (all of them when it holds fewer) appended to `out`.
    bool copy(std::size_t stream, std::size_t limit, core::OutputFile& out) {
        // Chunks come before the buffer because they hold the older bytes. With 70000 bytes in one
        // chunk, 20000 in the buffer and a limit of 80000, it reads 65536 and 4464 bytes from the
        // file and takes 10000 from the buffer.
        const Stream& s = streams_[stream];
        std::size_t left = limit;
        std::vector<char> buffer;
        for (const auto& [offset, length] : s.chunks) {
            std::size_t done = 0;
            while (done < length && left > 0) {
                // Allocated at the first read, so a stream that stayed in memory needs no copy
                // buffer.
                if (buffer.empty()) buffer.resize(k_copy_bytes);
                const std::size_t want = std::min({buffer.size(), length - done, left});
                // Reads at an explicit offset, so chunks of different streams can be read in
                // whatever order without moving a shared file position.
                const ssize_t got = ::pread(fd_, buffer.data(), want, offset + static_cast<off_t>(done));
                // An end of file counts as a failure too, since the index says that these bytes
                // were written.
                if (got <= 0) return false;
                if (!out.append(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return false;
                done += static_cast<std::size_t>(got);
                left -= static_cast<std::size_t>(got);
            }
        }
        const std::size_t tail = std::min(left, s.buffer.size());
        return tail == 0 || static_cast<bool>(out.append(std::string_view(s.buffer.data(), tail)));
    }

private:
    struct Stream {
        // Offset and length of the pieces in the shared file, in the order they were appended.
        std::vector<std::pair<off_t, std::size_t>> chunks;
        std::string buffer;
        std::size_t size = 0;
    };

    bool flush(Stream& s) {
        // The file is created at the first overflow; a small conversion touches no temporary
        // directory.
        if (fd_ < 0 && !open_file()) return false;
        std::size_t done = 0;
        while (done < s.buffer.size()) {
            // A short write is continued from where it stopped, at the matching place in the file.
            const ssize_t put = ::pwrite(fd_, s.buffer.data() + done, s.buffer.size() - done,
                                         end_ + static_cast<off_t>(done));
            if (put <= 0) return false;
            done += static_cast<std::size_t>(put);
        }
        // Indexed only after the whole buffer is written. The end then moves past it, so the next
        // chunk, of whichever stream, cannot overlap this one.
        s.chunks.emplace_back(end_, s.buffer.size());
        end_ += static_cast<off_t>(s.buffer.size());
        s.buffer.clear();
        return true;
    }

    // A new file in the temporary directory (TMPDIR, else /tmp), removed at once: it goes
    // with its descriptor, whatever ends the conversion.
    bool open_file() {
        const char* directory = std::getenv("TMPDIR");
        std::string pattern = directory != nullptr && *directory != '\0' ? directory : "/tmp";
        pattern += "/vemra-spool-XXXXXX";
        // Replaces the X characters in the string itself, so the unlink below removes the file
        // that was really created. The close-on-exec flag keeps the descriptor out of programs
        // started meanwhile.
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) return false;
        ::unlink(pattern.c_str());
        return true;
    }

    std::size_t buffer_bytes_;
    std::vector<Stream> streams_;
    // Negative until the first flush has opened the file.
    int fd_ = -1;
    // Where the next chunk of any stream goes; a failed flush leaves it unmoved.
    off_t end_ = 0;
};

// One file element of a split document. Its units are the first missing_prefix bytes of the shared
// stream without targets, followed by the whole of its own stream.
struct LocaleFile {
    std::string locale;
    std::size_t stream;
    // Its first units are the units read before the locale was met, without a target.
    std::size_t missing_prefix;
};

// Uses a renderer for its escaping and its text check alone. The flag passed in is raised but not
// lowered, so an earlier decline survives. Without a target the target-language attribute is left
// out.
std::string file_start(std::string_view datatype, std::string_view source, const std::string* target, bool& declined) {
    UnitRenderer head;
    head.out.append("\n  <file");
    head.attribute("original", "vemra");
    head.attribute("datatype", datatype);
    head.attribute("source-language", source);
    if (target != nullptr) head.attribute("target-language", *target);
    head.out.push_back('>');
    head.out.append(k_body_start);
    declined = declined || head.declined;
    return std::move(head.out);
}

// The conversion proper; a decline or a failure both give nothing.
std::optional<std::uint64_t> convert(const ConversionRequest& request) {
    // Works in two stages: the units are rendered into the spool while the file is read, and the
    // target is created only when all of them are there. The split into locales needs this, since
    // a later unit can name a locale not met before.
    ReadOptions options;
    options.format = Format::tmx;
    options.source_language = request.source_language;
    options.target_language = request.target_language;
    options.mode = ReadMode::full;
    options.read_size = request.read_size;
    options.interrupts = request.interrupts;
    auto opened = open_interchange_read(request.source_path, options);
    if (!opened) return std::nullopt;
    InterchangeParser parser = std::move(opened).value();

    // The document's target is the chosen one, else the one the reader knows once it has
    // read the first unit (a file whose first unit has a single target language).
    const bool chosen_target = request.target_language.has_value();
    std::optional<std::string> single = parser.header().target_locale;
    if (chosen_target && !single) return std::nullopt;
    // One record is enough to bring the header up to the first unit, which settles whether there
    // is a single target or a split.
    RecordBatch batch = read_interchange_records(parser, 1);
    if (batch.error) return std::nullopt;
    const core::InterchangeHeader& header = parser.header();
    if (!header.source_locale) return std::nullopt;
    // An empty source locale is written as "und", the language tag for an undetermined language.
    const std::string source_language = header.source_locale->empty() ? std::string("und") : *header.source_locale;
    if (!chosen_target) single = header.target_locale;
    std::vector<LocaleFile> files;
    std::unordered_map<std::string, std::size_t> positions;
    Spool spool(request.spool_bytes);
    // In a split document this stream holds the units without targets, for locales met later; with
    // a single target it holds the finished units themselves.
    const std::size_t missing = spool.add_stream();
    // Registers a locale at its first appearance and notes how many bytes of target-less units
    // came before it. If the third unit is the first to name "it", the prefix covers units one and
    // two, and the locale's own stream begins with unit three.
    auto meet = [&](const std::string& locale) {
        if (positions.contains(locale)) return;
        positions.emplace(locale, files.size());
        files.push_back({locale, spool.add_stream(), spool.size(missing)});
    };
    if (!single) {
        // Locales that the header already knows come first, so their file elements follow the
        // header's order; others follow as units name them.
        for (const std::string& locale : header.target_locales) meet(locale);
    }

    std::optional<std::string> datatype;
    std::vector<const NativeTarget*> chosen;
    UnitRenderer renderer;
    std::string blank;
    std::uint64_t count = 0;
    while (!batch.units.empty()) {
        for (InterchangeUnit& record : batch.units) {
            // Only a chosen target is read as the unit's own.
            if (left_to_xml(record) || (record.target && !chosen_target)) return std::nullopt;
            // Kept apart from the converted unit, whose extensions may hold an empty id or none.
            const std::string id = record.unit_id;
            NativeUnit unit;
            record_to_unit(record, Format::tmx, std::nullopt, unit);
            // The first unit's datatype is used for every file element of the document.
            if (!datatype) {
                const std::string* stored = find_extension(unit.extensions, "data_type");
                datatype = stored != nullptr ? *stored : std::string("plaintext");
            }
            if (single) {
                // The selected locale's target, else the one target of a unit without its own.
                const NativeTarget* selected = nullptr;
                for (const auto& [locale, target] : unit.targets) {
                    if (locale != *single) continue;
                    // Two targets for the same locale cannot both be written, so the document is
                    // declined instead of one being chosen.
                    if (selected != nullptr) return std::nullopt;
                    selected = &target;
                }
                // A unit whose only target has another locale still contributes it; with two or
                // more such targets the unit is written without one.
                if (selected == nullptr && !unit.target && unit.targets.size() == 1) {
                    selected = &unit.targets.front().second;
                }
                renderer.out.clear();
                renderer.unit(id, unit, selected);
                if (!spool.append(missing, renderer.out)) return std::nullopt;
            } else {
                // This must come before the unit is added to the stream without targets. Otherwise
                // a new locale's prefix would include this unit, and it would appear twice in that
                // file.
                for (const auto& [locale, target] : unit.targets) meet(locale);
                if (files.size() > k_split_locale_limit) return std::nullopt;
                // One slot per file, reset for each unit and sized after new locales were added,
                // so the position lookup below always finds its slot.
                chosen.assign(files.size(), nullptr);
                for (const auto& [locale, target] : unit.targets) {
                    const NativeTarget*& slot = chosen[positions.find(locale)->second];
                    if (slot != nullptr) return std::nullopt;
                    slot = &target;
                }
                renderer.out.clear();
                // Rendered once without a target and then reused for each locale that this unit
                // does not translate.
                renderer.unit(id, unit, nullptr);
                blank = renderer.out;
                if (!spool.append(missing, blank)) return std::nullopt;
                // Every locale gets one trans-unit for this record, with its target or blank, so
                // the file elements keep the same units in the same order.
                for (std::size_t i = 0; i < files.size(); ++i) {
                    if (chosen[i] == nullptr) {
                        if (!spool.append(files[i].stream, blank)) return std::nullopt;
                        continue;
                    }
                    renderer.out.clear();
                    renderer.unit(id, unit, chosen[i]);
                    if (!spool.append(files[i].stream, renderer.out)) return std::nullopt;
                }
            }
            // Checked after the unit went into the spool, which does no harm to the target because
            // nothing has been written there yet.
            if (renderer.declined) return std::nullopt;
            ++count;
        }
        batch = read_interchange_records(parser, k_conversion_batch);
        if (batch.error) return std::nullopt;
    }

    // The default is still needed for a document without units, where no datatype was set.
    const std::string data_type = datatype.value_or("plaintext");
    // Declines up to this point leave the target path untouched. From here on, a failure can leave
    // an incomplete file, for which the caller gets no count.
    auto created = core::OutputFile::create(request.target_path, request.interrupts);
    if (!created) return std::nullopt;
    core::OutputFile out = std::move(created).value();
    bool declined = false;
    if (!out.append(k_declaration) || !out.append(k_root_start)) return std::nullopt;
    // Also taken when no locale was met at all; the stream without targets then holds the whole
    // document. In both cases the list of files is empty, so the loop below adds nothing.
    if (single || files.empty()) {
        // One file element: the selected locale's, or one without a target language.
        const std::string head = file_start(data_type, source_language, single ? &*single : nullptr, declined);
        if (declined || !out.append(head) || !spool.copy(missing, spool.size(missing), out)) return std::nullopt;
        if (!out.append(k_file_end)) return std::nullopt;
    }
    for (const LocaleFile& file : files) {
        const std::string head = file_start(data_type, source_language, &file.locale, declined);
        if (declined || !out.append(head)) return std::nullopt;
        // The prefix goes first to keep the order of reading: the units from before the locale was
        // met, then those in its own stream.
        if (!spool.copy(missing, file.missing_prefix, out)) return std::nullopt;
        if (!spool.copy(file.stream, spool.size(file.stream), out)) return std::nullopt;
        if (!out.append(k_file_end)) return std::nullopt;
    }
    // The count is returned only after a successful close, so a late write error is not reported
    // as a finished conversion.
    if (!out.append(k_root_end) || !out.close()) return std::nullopt;
    return count;
}

}  // namespace

// Takes just TMX to XLIFF in full mode; other requests get the empty optional before a file is
// opened. Failures inside the conversion come back the same way, so the caller cannot tell them
// from a decline.
ConversionResult convert_tmx_to_document_xliff(const ConversionRequest& request) {
    if (request.input != Format::tmx || request.output != Format::xliff || request.mode != ReadMode::full) {
        return std::optional<std::uint64_t>();
    }
    return convert(request);
}

}  // namespace vemra::interchange
