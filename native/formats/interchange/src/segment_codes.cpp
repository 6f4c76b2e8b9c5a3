// Inline codes of TMX and XLIFF 1.2 segments, as the data model holds them.
#include "vemra/interchange/detail/segment_codes.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vemra/core/text.hpp"
#include "vemra/core/unicode.hpp"
#include "vemra/interchange/detail/attributes.hpp"
#include "vemra/interchange/status.hpp"

namespace vemra::interchange::detail {

namespace {

// The key under which a container that names no pair takes its number: it
// starts with a NUL character, which no attribute value can hold.
constexpr std::string_view k_generated_pair = std::string_view("\0generated_", 11);

struct TieTypes {
    core::NativeTieType open;
    core::NativeTieType close;
    core::NativeTieType standalone;
};

// Looked up once: every code needs one.
const TieTypes& tie_types() noexcept {
    static const TieTypes types{*core::parse_tie_type("custom.open"), *core::parse_tie_type("custom.close"),
                                *core::parse_tie_type("custom.standalone")};
    return types;
}

// The close type of a container's open type ("b.open" -> "b.close").
core::NativeTieType closing_type(core::NativeTieType open) {
    if (open == tie_types().open) return tie_types().close;
    std::string_view name = core::tie_type_text(open);
    name.remove_suffix(std::string_view(".open").size());
    return *core::parse_tie_type(std::string(name) + ".close");
}

// The text of the segment since the last code, as one part.
void flush_run(InlineSegment& segment, const std::string& sink) {
    if (sink.size() <= segment.run_start) return;
    std::string_view run = std::string_view(sink).substr(segment.run_start);
    segment.length += static_cast<std::int64_t>(core::count_chars(run));
    segment.codes.parts.push_back(core::NativePart::text_part(std::string(run)));
    segment.run_start = sink.size();
}

const std::string* attribute(const core::NativeExtensions& attributes, std::string_view name) noexcept {
    for (const auto& [key, value] : attributes) {
        if (key == name) return &value;
    }
    return nullptr;
}

// The pair the file names: a non-empty "i", else "id" (empty or not).
std::optional<std::string_view> source_pair(const core::NativeExtensions& attributes) noexcept {
    const std::string* i = attribute(attributes, "i");
    if (i != nullptr && !i->empty()) return std::string_view(*i);
    const std::string* id = attribute(attributes, "id");
    if (id != nullptr) return std::string_view(*id);
    return std::nullopt;
}

// The segment's pair id for a key, numbered in order of first use.
std::string pair_for(InlineSegment& segment, std::string_view key) {
    for (const auto& [known, pair_id] : segment.pairs) {
        if (known == key) return pair_id;
    }
    std::string pair_id = "p" + std::to_string(segment.pairs.size());
    segment.pairs.emplace_back(std::string(key), pair_id);
    return pair_id;
}

std::string generated_pair(InlineSegment& segment) {
    const std::string number = std::to_string(segment.pairs.size());
    std::string key(k_generated_pair);
    key += number;
    segment.pairs.emplace_back(std::move(key), "p" + number);
    return segment.pairs.back().second;
}

core::NativeTieType code_type(std::string_view local, const core::NativeExtensions& attributes) {
    if (local == "it") {
        if (const std::string* position = attribute(attributes, "pos")) {
            const std::string lowered = lowercase_ascii(*position);
            if (lowered == "begin") return tie_types().open;
            if (lowered == "end") return tie_types().close;
        }
    }
    if (local == "bpt") return tie_types().open;
    if (local == "ept") return tie_types().close;
    return tie_types().standalone;
}

// A pair whose codes all open or all close has its other side in another
// segment: its codes stand alone.
void drop_one_sided_pairs(core::NativeTagMap& codes) {
    constexpr int k_open = 1, k_close = 2, k_other = 4;
    std::vector<std::pair<std::string_view, int>> kinds;
    auto kind_of = [](const core::NativeTie& code) {
        const std::string_view type = core::tie_type_text(code.type);
        if (type.ends_with(".open")) return k_open;
        if (type.ends_with(".close")) return k_close;
        return k_other;
    };
    for (const auto& [id, code] : codes) {
        if (!code.pair_id) continue;
        bool found = false;
        for (auto& [pair_id, kind] : kinds) {
            if (pair_id == *code.pair_id) {
                kind |= kind_of(code);
                found = true;
                break;
            }
        }
        if (!found) kinds.emplace_back(*code.pair_id, kind_of(code));
    }
    std::vector<std::string> one_sided;
    for (const auto& [pair_id, kind] : kinds) {
        if (kind == k_open || kind == k_close) one_sided.emplace_back(pair_id);
    }
    for (auto& [id, code] : codes) {
        if (!code.pair_id) continue;
        for (const std::string& pair_id : one_sided) {
            if (*code.pair_id == pair_id) {
                code.pair_id.reset();
                break;
            }
        }
    }
}

bool is_unit_structure(std::string_view local) noexcept {
    return local == "tu" || local == "tuv" || local == "seg" || local == "prop" || local == "note" ||
           local == "header" || local == "body";
}

}  // namespace

void begin_segment_codes(OpenUnit& unit, std::size_t text_start) {
    unit.segment_codes.reset();
    unit.segment_start = text_start;
    unit.segment_node_seen = false;
}

namespace {

// The open segment, for an element that starts inside it; none when the
// element lies inside a code, which drops it with its content.
InlineSegment* markup_segment(OpenUnit& unit) {
    // Inline markup always needs the raw XML, for whoever reads the unit as XML.
    unit.complex = true;
    if (!unit.segment_codes) {
        unit.segment_codes.emplace();
        unit.segment_codes->run_start = unit.segment_start;
    }
    InlineSegment& segment = *unit.segment_codes;
    if (!segment.open.empty() && segment.open.back().first != InlineFrame::container) {
        // Inside a code: dropped with its content, and the code's text ends here.
        segment.code_text_open = false;
        segment.open.emplace_back(InlineFrame::inside_code, 0);
        return nullptr;
    }
    unit.codes_seen = true;
    return &segment;
}

// The code of the element that starts, at the end of the segment's text so
// far, its attributes as written; its type and pair are the caller's.
core::NativeTie new_code(const ParserState& state, OpenUnit& unit, InlineSegment& segment, const std::string& sink,
                         std::string_view local) {
    flush_run(segment, sink);
    const std::size_t index = segment.codes.tag_map.size();
    core::NativeTie code;
    code.id = "c" + std::to_string(index);
    code.position = segment.length;
    code.order = static_cast<std::int64_t>(index);
    code.original_name = std::string(local);
    // A name that is not UTF-8 the unit's XML reading refuses; this reader does not check names.
    const std::string_view name = state.tokenizer.event().name;
    if (core::valid_utf8_prefix(name) != name.size()) unit.needs_xml = true;
    if (!inline_code_attributes(state, code.attributes)) unit.needs_xml = true;
    return code;
}

// The code joins the segment, and its element the open ones.
void add_code(InlineSegment& segment, core::NativeTie code, InlineFrame frame) {
    segment.open.emplace_back(frame, segment.codes.tag_map.size());
    if (frame == InlineFrame::code) segment.code_text_open = true;
    segment.codes.parts.push_back(core::NativePart::code_part(code.id));
    std::string id = code.id;
    segment.codes.tag_map.emplace_back(std::move(id), std::move(code));
}

}  // namespace

void inline_element_start(const ParserState& state, OpenUnit& unit, std::string& sink, std::string_view local) {
    InlineSegment* segment = markup_segment(unit);
    if (segment == nullptr) return;
    const std::string_view name = state.tokenizer.event().name;
    if (name.find(':') != std::string_view::npos || is_unit_structure(local)) unit.needs_xml = true;
    core::NativeTie code = new_code(state, unit, *segment, sink, local);
    const std::optional<std::string_view> pair = source_pair(code.attributes);
    if (local == "hi" || local == "sub") {
        code.type = tie_types().open;
        code.pair_id = pair ? pair_for(*segment, *pair) : generated_pair(*segment);
        add_code(*segment, std::move(code), InlineFrame::container);
    } else {
        code.type = code_type(local, code.attributes);
        if (pair) code.pair_id = pair_for(*segment, *pair);
        add_code(*segment, std::move(code), InlineFrame::code);
    }
}

bool inline_element_end(OpenUnit& unit, std::string& sink) {
    if (!unit.segment_codes || unit.segment_codes->open.empty()) return false;
    InlineSegment& segment = *unit.segment_codes;
    const auto [frame, index] = segment.open.back();
    segment.open.pop_back();
    if (frame == InlineFrame::code) segment.code_text_open = false;
    if (frame != InlineFrame::container) return true;
    // The container's close code: its open code's fields, at the end of its content.
    flush_run(segment, sink);
    const std::size_t order = segment.codes.tag_map.size();
    core::NativeTie close = segment.codes.tag_map[index].second;
    close.id = "c" + std::to_string(order);
    close.type = closing_type(close.type);
    close.position = segment.length;
    close.order = static_cast<std::int64_t>(order);
    segment.codes.parts.push_back(core::NativePart::code_part(close.id));
    std::string id = close.id;
    segment.codes.tag_map.emplace_back(std::move(id), std::move(close));
    return true;
}

bool inline_text(OpenUnit& unit, std::string_view text) {
    if (!unit.segment_codes || unit.segment_codes->open.empty()) return false;
    InlineSegment& segment = *unit.segment_codes;
    const auto [frame, index] = segment.open.back();
    if (frame == InlineFrame::container) return false;
    if (frame == InlineFrame::code && segment.code_text_open && !text.empty()) {
        std::optional<std::string>& original = segment.codes.tag_map[index].second.original_text;
        if (!original) original.emplace();
        original->append(text);
    }
    return true;
}

void inline_node(OpenUnit& unit) {
    if (unit.segment_codes && !unit.segment_codes->open.empty() &&
        unit.segment_codes->open.back().first != InlineFrame::container) {
        unit.segment_codes->code_text_open = false;
        return;
    }
    // Between the segment's own texts: it would split them into parts.
    unit.segment_node_seen = true;
}

void end_segment_codes(const ParserState& state, OpenUnit& unit, const std::string& sink, bool source) {
    if (!unit.segment_codes) return;
    InlineSegment& segment = *unit.segment_codes;
    flush_run(segment, sink);
    if (unit.segment_node_seen || sink.size() == unit.segment_start) unit.needs_xml = true;
    drop_one_sided_pairs(segment.codes.tag_map);
    if (source) {
        unit.codes.source = std::move(segment.codes);
    } else if (state.requested_target || state.xliff()) {
        unit.codes.target = std::move(segment.codes);
    } else {
        unit.tuv_codes = std::move(segment.codes);
    }
    unit.segment_codes.reset();
}

void end_tuv_codes(OpenUnit& unit, bool target_added) {
    if (unit.tuv_codes && target_added) {
        unit.codes.targets.resize(unit.targets.size());
        unit.codes.targets.back() = std::move(unit.tuv_codes);
    }
    unit.tuv_codes.reset();
}

void take_unit_codes(OpenUnit& unit, InterchangeUnit& out) {
    if (!unit.complex || !unit.codes_seen || unit.needs_xml) return;
    // Two targets of one locale: the unit's XML decides which is kept.
    for (std::size_t i = 0; i < out.targets.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (out.targets[i].first == out.targets[j].first) return;
        }
    }
    out.codes = std::move(unit.codes);
    out.codes->targets.resize(out.targets.size());
}

namespace {

constexpr std::string_view k_xliff_namespace_prefix = "urn:oasis:names:tc:xliff:document:";
// Deeper inline markup is left to the unit's XML, whose reading has its own
// depth limit and error.
constexpr std::size_t k_max_made_inline_depth = 128;

bool is_xliff_container(std::string_view local) noexcept {
    return local == "g" || local == "mrk" || local == "pc" || local == "sub";
}

bool is_xliff_atomic(std::string_view local) noexcept {
    static constexpr std::string_view k_atomic[] = {"bpt", "bx", "cp", "ec", "em", "ept", "ex",
                                                   "it",  "ph", "sc", "sm", "ut", "x"};
    for (std::string_view name : k_atomic) {
        if (name == local) return true;
    }
    return false;
}

core::NativeTieType xliff_atomic_type(std::string_view local) noexcept {
    if (local == "bpt" || local == "bx" || local == "sc") return tie_types().open;
    if (local == "ept" || local == "ex" || local == "ec") return tie_types().close;
    return tie_types().standalone;
}

// A container's open type by its `ctype`, else its `type` (its close type follows from it).
core::NativeTieType xliff_container_type(const core::NativeExtensions& attributes) {
    const std::string* value = attribute(attributes, "ctype");
    if (value == nullptr || value->empty()) value = attribute(attributes, "type");
    if (value == nullptr || value->empty()) return tie_types().open;
    const std::string lowered = lowercase_ascii(*value);
    std::string_view kind;
    if (lowered == "b" || lowered == "bold" || lowered == "fmt:bold" || lowered == "x-bold") {
        kind = "b.open";
    } else if (lowered == "fmt:italic" || lowered == "i" || lowered == "italic" || lowered == "x-italic") {
        kind = "i.open";
    } else if (lowered == "em" || lowered == "emphasis" || lowered == "fmt:emphasis") {
        kind = "em.open";
    } else if (lowered == "fmt:strong" || lowered == "strong") {
        kind = "strong.open";
    } else {
        return tie_types().open;
    }
    return *core::parse_tie_type(kind);
}

// The segment's pair id of an XLIFF code: the first non-empty of `rid`,
// `id`, `xid` and `ctype`, else an empty `ctype`, else `startRef`; none for
// an isolated code.
std::optional<std::string> xliff_pair(InlineSegment& segment, const core::NativeExtensions& attributes) {
    const std::string* named = nullptr;
    for (std::string_view name : {"rid", "id", "xid", "ctype"}) {
        const std::string* value = attribute(attributes, name);
        if (value != nullptr && !value->empty()) {
            named = value;
            break;
        }
    }
    if (named == nullptr) named = attribute(attributes, "ctype");
    if (named == nullptr) {
        named = attribute(attributes, "startRef");
        if (named == nullptr || named->empty()) return std::nullopt;
    }
    const std::string* isolated = attribute(attributes, "isolated");
    if (isolated != nullptr && *isolated == "yes") return std::nullopt;
    return pair_for(segment, *named);
}

// Whether the default namespace the unit's XML is read under is XLIFF's, or none.
bool xliff_default_namespace(const ParserState& state) noexcept {
    for (const auto& [name, value] : state.namespaces) {
        if (name == "xmlns") return value.empty() || std::string_view(value).starts_with(k_xliff_namespace_prefix);
    }
    return true;
}

// The kind of comment a note's `from` makes, as the package's PO reading names them.
std::string_view note_kind(const std::optional<std::string>& author) {
    if (!author || *author == "developer") return "extracted";
    if (*author == "po-translator") return "translator";
    std::string field(core::trim_white_space(*author));
    for (char& c : field) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == '-' || c == ' ') c = '_';
    }
    return field == "po_translator" ? "translator" : "extracted";
}

}  // namespace

void xliff_inline_element_start(const ParserState& state, OpenUnit& unit, std::string& sink, std::string_view local,
                                bool empty) {
    InlineSegment* segment = markup_segment(unit);
    if (segment == nullptr) return;
    const std::string_view name = state.tokenizer.event().name;
    const bool container = is_xliff_container(local);
    // An element that is neither kind by name is a container only when it has content.
    if (name.find(':') != std::string_view::npos || !xliff_default_namespace(state) ||
        (!container && !is_xliff_atomic(local) && !empty) || segment->open.size() >= k_max_made_inline_depth) {
        unit.needs_xml = true;
    }
    core::NativeTie code = new_code(state, unit, *segment, sink, local);
    code.pair_id = xliff_pair(*segment, code.attributes);
    code.type = container ? xliff_container_type(code.attributes) : xliff_atomic_type(local);
    add_code(*segment, std::move(code), container ? InlineFrame::container : InlineFrame::code);
}

void end_xliff_note(OpenUnit& unit) {
    if (!unit.note_text) return;
    core::NativeComment& comment = unit.codes.comments.emplace_back();
    comment.context = std::string(core::trim_white_space(*unit.note_text));
    comment.extensions.emplace_back("po_comment_kind", std::string(note_kind(unit.note_from)));
    unit.note_text.reset();
    unit.note_from.reset();
}

void take_xliff_unit_codes(const ParserState& state, OpenUnit& unit, InterchangeUnit& out) {
    if (!unit.complex || unit.needs_xml || (!unit.codes_seen && unit.codes.comments.empty())) return;
    // A larger unit is left to its XML, whose reading limits texts and names and fails on them.
    if (state.event_end - state.unit_start > k_max_made_unit_bytes) return;
    out.codes = std::move(unit.codes);
}

}  // namespace vemra::interchange::detail
