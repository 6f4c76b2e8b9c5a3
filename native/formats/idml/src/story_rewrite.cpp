/*
 * Rewrites a story in one forward pass that streams what lies outside paragraph ranges and builds
 * a tree of nodes for one outermost paragraph range at a time. That tree is matched with the
 * host's plans, changed in place, serialised into the shared output buffer and then dropped by
 * resetting the node arena. Namespace bindings are pushed as start tags are read and cut back as
 * elements end, so name checks see what is in scope. A step that meets something it does not take
 * returns false, which ends the run as stopped.
 */
#include "vemra/idml/story_rewrite.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemra/core/text.hpp"
#include "vemra/core/xml_chars.hpp"
#include "vemra/xml/encoding.hpp"
#include "vemra/xml/tokenizer.hpp"

namespace vemra::idml {
namespace {

using xml::EventKind;

constexpr std::string_view k_paragraph = "ParagraphStyleRange";
constexpr std::string_view k_character_range = "CharacterStyleRange";
constexpr std::string_view k_xml_element = "XMLElement";
constexpr std::string_view k_content = "Content";
constexpr std::string_view k_break = "Br";
constexpr std::string_view k_style_attribute = "AppliedCharacterStyle";
// A range with this style is treated like one with no style: its text comes from the plan's plain
// text, not from a pair or style entry.
constexpr std::string_view k_default_style = "CharacterStyle/$ID/[No character style]";

enum class Kind : std::uint8_t { element, comment, instruction };

// Text is kept the way lxml keeps it: what comes before the first child is in the parent's `text`,
// what follows a node's end is in that node's own `tail`. With "a", a Br and "b" in a row, the
// parent holds "a" and the Br holds "b".
struct Node {
    Kind kind = Kind::element;
    std::string name;  // the qualified name, or an instruction's target
    std::string text;  // an element's leading text, a comment's or instruction's content
    // Tells an empty text from none. An element with neither text nor children is written
    // self-closed; one whose text was set to "" gets a start and an end tag.
    bool has_text = false;
    std::string tail;
    std::vector<std::pair<std::string, std::string>> namespaces;  // (prefix, name) as declared
    std::vector<std::pair<std::string, std::string>> attributes;  // (qualified name, value)
    // Points into the arena without owning: once `used_` is reset, the nodes are handed out again
    // and these pointers must not be followed.
    std::vector<Node*> children;
    Node* parent = nullptr;
    bool paragraph = false;  // local name ParagraphStyleRange
};

// The prefix is dropped whatever it is, so "Content" and "a:Content" both give "Content".
std::string_view local_of(std::string_view name) noexcept {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

std::string_view prefix_of(std::string_view name) noexcept {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// The kind is checked because an instruction keeps its target in `name` too, and a target may be
// spelled like an element.
bool is_local(const Node* node, std::string_view local) noexcept {
    return node->kind == Kind::element && local_of(node->name) == local;
}

// A byte of a multibyte character falls in none of these ranges, so a name with one is refused.
bool name_start(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool name_char(char c) noexcept { return name_start(c) || (c >= '0' && c <= '9') || c == '.' || c == '-'; }

// The check for an empty part comes before part[0] is read, and it is what makes plain_name refuse
// "a:" and ":a". A second colon fails as well, since ':' is not a name character.
bool plain_part(std::string_view part) noexcept {
    if (part.empty() || !name_start(part[0])) return false;
    return std::all_of(part.begin() + 1, part.end(), name_char);
}

// An ASCII name with at most one colon between two non-empty parts.
bool plain_name(std::string_view name) noexcept {
    const auto colon = name.find(':');
    if (colon == std::string_view::npos) return plain_part(name);
    return plain_part(name.substr(0, colon)) && plain_part(name.substr(colon + 1));
}

bool xml_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool all_xml_space(std::string_view text) noexcept { return std::all_of(text.begin(), text.end(), xml_space); }

// Python's str.isspace over valid UTF-8 (false for the empty text).
bool python_space(std::uint32_t cp) noexcept {
    if (cp <= 0x20) return (cp >= 0x09 && cp <= 0x0D) || (cp >= 0x1C && cp <= 0x20);
    switch (cp) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

// Wider than XML's four blanks: a text of U+00A0 or U+3000 alone is blank here, and so does not
// make a paragraph count as holding text.
bool python_isspace(std::string_view text) noexcept {
    if (text.empty()) return false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::uint32_t cp = 0;
        const std::size_t length = core::decode_utf8(text, pos, cp);
        if (length == 0) return false;
        if (!python_space(cp)) return false;
        pos += length;
    }
    return true;
}

// Meant for a whole run of text with its references already resolved, since a reference can add
// characters and length that the raw bytes do not show.
bool valid_text(std::string_view text) noexcept {
    return text.size() <= k_max_story_text_bytes && core::valid_utf8_prefix(text) == text.size() &&
           !core::first_non_xml_char(text).has_value();
}

// Line ends as the parser gives them: CR LF and a lone CR become LF.
void append_normalized(std::string& out, std::string_view raw, bool& after_cr) {
    // An empty piece returns before `after_cr` is touched, so a CR at the end of one piece still
    // swallows an LF that opens the next non-empty one: "a\r" and then "\nb" give "a\nb".
    if (raw.empty()) return;
    if (after_cr && raw[0] == '\n') raw.remove_prefix(1);
    after_cr = false;
    while (!raw.empty()) {
        const auto cr = raw.find('\r');
        if (cr == std::string_view::npos) {
            out.append(raw);
            return;
        }
        out.append(raw.substr(0, cr));
        out += '\n';
        raw.remove_prefix(cr + 1);
        if (raw.empty()) {
            after_cr = true;
        } else if (raw[0] == '\n') {
            raw.remove_prefix(1);
        }
    }
}

// A reference's character, or false for one the rewrite leaves to the caller.
bool reference_text(EventKind kind, std::string_view name, std::string& out) {
    if (kind == EventKind::entity_ref) {
        if (name == "lt") out += '<';
        else if (name == "gt") out += '>';
        else if (name == "amp") out += '&';
        else if (name == "quot") out += '"';
        else if (name == "apos") out += '\'';
        else return false;
        return true;
    }
    if (name.size() < 2 || name[0] != '#') return false;
    std::uint32_t cp = 0;
    const bool hex = name[1] == 'x';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 8) return false;
    for (const char c : digits) {
        std::uint32_t digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
        else if (hex && c >= 'a' && c <= 'f') digit = static_cast<std::uint32_t>(c - 'a' + 10);
        else if (hex && c >= 'A' && c <= 'F') digit = static_cast<std::uint32_t>(c - 'A' + 10);
        else return false;
        // The bound is tested after each digit, so `cp` is at most 0x10FFFF here and cannot
        // overflow 32 bits when multiplied. For "#x41" it goes 4, then 4 * 16 + 1 = 65.
        cp = cp * (hex ? 16 : 10) + digit;
        if (cp > 0x10FFFF) return false;
    }
    if (!core::is_xml_char(cp)) return false;
    core::append_utf8(out, cp);
    return true;
}

// An attribute value as written, with its references and white space as the parser gives them.
bool attribute_value(std::string_view raw, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '<') return false;
        if (c == '&') {
            // The search runs to the next semicolon wherever it is; in "a & b;" the name becomes "
            // b", which reference_text refuses.
            const auto end = raw.find(';', i);
            if (end == std::string_view::npos) return false;
            const std::string_view name = raw.substr(i + 1, end - i - 1);
            const EventKind kind = !name.empty() && name[0] == '#' ? EventKind::char_ref : EventKind::entity_ref;
            if (!reference_text(kind, name, out)) return false;
            i = end;
        } else if (c == '\r') {
            // White space written literally becomes a space, CR LF a single one. A reference has
            // gone through reference_text above instead, so "&#10;" stays a line feed in the
            // value.
            out += ' ';
            if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
        } else if (c == '\n' || c == '\t') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return valid_text(out);
}

// `text` with the characters of `special` replaced as `replace` says, the runs between them
// appended whole.
template <class Replace>
void escape_runs(std::string& out, std::string_view text, const char* special, Replace replace) {
    while (!text.empty()) {
        const auto at = text.find_first_of(special);
        if (at == std::string_view::npos) {
            out.append(text);
            return;
        }
        out.append(text.substr(0, at));
        // `replace` is given characters of `special` alone, so the default branch of each caller's
        // switch stands for one character: CR in text, tab in attributes.
        out += replace(text[at]);
        text.remove_prefix(at + 1);
    }
}

// Raw CRs were turned into LF on reading, so one found here came from a reference or a plan.
// Written as a reference it survives the next parse; written raw it would come back as LF.
void escape_text(std::string& out, std::string_view text) {
    escape_runs(out, text, "&<>\r", [](char c) -> std::string_view {
        switch (c) {
            case '&': return "&amp;";
            case '<': return "&lt;";
            case '>': return "&gt;";
            default: return "&#13;";
        }
    });
}

// Line feeds, tabs and CRs need references here, since a parser would read the raw characters back
// as spaces.
void escape_attribute(std::string& out, std::string_view text) {
    escape_runs(out, text, "&<>\"\r\n\t", [](char c) -> std::string_view {
        switch (c) {
            case '&': return "&amp;";
            case '<': return "&lt;";
            case '>': return "&gt;";
            case '"': return "&quot;";
            case '\r': return "&#13;";
            case '\n': return "&#10;";
            default: return "&#9;";
        }
    });
}

// The version, encoding and standalone pseudo-attributes the rewrite takes, in that order.
bool plain_declaration(std::string_view content) {
    std::size_t pos = 0;
    const char* expected[] = {"version", "encoding", "standalone"};
    std::size_t next = 0;
    bool any = false;
    while (true) {
        // Blanks are required before each pseudo-attribute, the first included; only then may the
        // content end, with or without a "?" left over.
        const std::size_t blank = pos;
        while (pos < content.size() && xml_space(content[pos])) ++pos;
        if (pos >= content.size() || content.substr(pos) == "?") return any;
        if (pos == blank) return false;
        const auto equals = content.find('=', pos);
        if (equals == std::string_view::npos) return false;
        // The name runs right up to the equals sign, so a blank before the sign makes it match
        // nothing and the declaration is refused.
        const std::string_view name = content.substr(pos, equals - pos);
        // `next` moves forward only, which enforces order and refuses repeats. With version then
        // standalone, `next` is 1 after the version, skips encoding and matches at 2; an encoding
        // after that would run it to 3.
        while (next < 3 && name != expected[next]) {
            if (next == 0) return false;  // the version comes first
            ++next;
        }
        if (next == 3) return false;
        pos = equals + 1;
        if (pos >= content.size() || (content[pos] != '"' && content[pos] != '\'')) return false;
        const char quote = content[pos];
        const auto close = content.find(quote, pos + 1);
        if (close == std::string_view::npos) return false;
        std::string value(content.substr(pos + 1, close - pos - 1));
        if (next == 0 && value != "1.0") return false;
        if (next == 1) {
            // Encoding names are compared without regard to ASCII case, so "UTF-8" is taken.
            for (char& c : value) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            if (value != "utf-8") return false;
        }
        if (next == 2 && value != "yes" && value != "no") return false;
        ++next;
        any = true;
        pos = close + 1;
    }
}

// An element open outside every paragraph range: written as it streams by.
struct Open {
    std::string name;
    std::size_t mark;  // the namespace bindings before this element's
};

// Holds the state of one run over one source. The scratch vectors and the arena are members so
// that their storage is reused from paragraph to paragraph; none of their content is meant to
// outlast the paragraph being handled.
class Rewrite {
public:
    Rewrite(std::unique_ptr<core::InputSource> source, StoryHost& host, xml::TokenizerOptions options)
        : tokenizer_(std::move(source), options), host_(host) {}

    StoryOutcome run() {
        // The three stages share the tokenizer's position, so they must run in this order, and the
        // first that fails keeps the later ones from running.
        if (!prologue() || !body() || !epilogue()) return StoryOutcome::stopped;
        return StoryOutcome::rewritten;
    }

private:
    bool step() {
        if (!tokenizer_.advance().ok()) return false;
        // A raw "]]>" is looked for across the pieces of one run of text only.
        if (tokenizer_.event().kind != EventKind::text) raw_tail_.clear();
        return true;
    }

    // What may stand outside the root (none of it written): blanks, comments, instructions.
    bool outside_root(const xml::Event& event) const {
        switch (event.kind) {
            case EventKind::text:
                return all_xml_space(event.content);
            case EventKind::comment:
                return event.complete && plain_comment(event.content);
            case EventKind::processing_instruction: {
                bool content = false;
                return event.complete && plain_instruction(event.name) && instruction_shape(event, content);
            }
            default:
                return false;
        }
    }

    // Up to the root's start tag, which opens the output.
    bool prologue() {
        bool first = true;
        while (true) {
            if (!step()) return false;
            const xml::Event& event = tokenizer_.event();
            // Tested before the root opens the output, so a story in another encoding is refused
            // with nothing written.
            if (tokenizer_.decoded() || tokenizer_.encoding() != xml::k_utf8) return false;
            if (event.kind == EventKind::start || event.kind == EventKind::empty) return open_root(event);
            if (event.kind == EventKind::declaration) {
                // A declaration is taken as the very first event at byte 0; a second one, or one
                // after a comment, ends the run.
                if (!first || event.start != 0 || !plain_declaration(event.content)) return false;
            } else if (!outside_root(event)) {
                return false;
            }
            first = false;
        }
    }

    bool open_root(const xml::Event& event) {
        std::string_view raw;
        if (!tokenizer_.buffered(event.start, event.end, raw)) return false;
        // Copied because the tag may have its end rewritten below before the host sees it.
        std::string element(raw);
        Node& root = allocate();
        if (!element_of(event, root)) return false;
        // The node is recycled just below, so the declarations are copied for put_start to repeat
        // on the root's children. The same pairs stay at the bottom of `bindings_` for the whole
        // run, below the marks that elements take.
        root_namespaces_ = root.namespaces;
        root_empty_ = event.kind == EventKind::empty;
        used_ = 0;
        if (!root_empty_) {
            // The host expects the root self-closed: the final ">" is cut off and "/>" put in its
            // place.
            element.pop_back();
            element += "/>";
        }
        std::string head;
        if (!host_.frame(element, head, root_tail_)) return false;
        output_ += head;
        return true;
    }

    // After the root: read to the end, nothing written.
    bool epilogue() {
        // The root's end is handed to the host before what follows it is read. A refusal after
        // this point still gives `stopped`, although the output is already whole.
        output_ += root_tail_;
        if (!flush()) return false;
        while (true) {
            if (!step()) return false;
            const xml::Event& event = tokenizer_.event();
            if (event.kind == EventKind::end_of_file) return true;
            if (!outside_root(event)) return false;
        }
    }

    bool flush() {
        if (output_.empty()) return true;
        // An empty buffer never reaches the host. The buffer is cleared even when the write fails,
        // because a failure ends the run anyway.
        const bool ok = host_.write(output_);
        output_.clear();
        return ok;
    }

    // ---- the root's content: streamed outside paragraph ranges, each outermost paragraph
    // range built as a tree, given its plans and written once it has ended

    bool body() {
        if (root_empty_) return true;
        bool after_cr = false;
        while (true) {
            if (!step()) return false;
            const xml::Event& event = tokenizer_.event();
            if (event.kind == EventKind::text || is_reference(event.kind)) {
                // One run of text can arrive as several events, with references between them. It
                // is gathered in `text_` until another kind of event ends it, so the checks see
                // the whole run.
                if (!add_text(event, text_, after_cr)) return false;
                continue;
            }
            after_cr = false;
            // The open start tag has to be closed before the text is written, or the text would
            // land inside the tag. It may end as "/>" only if an end tag follows with no text in
            // between.
            if (!close_pending(event.kind == EventKind::end && text_.empty())) return false;
            if (!write_text()) return false;
            switch (event.kind) {
                case EventKind::start:
                case EventKind::empty:
                    if (!streamed_start(event)) return false;
                    break;
                case EventKind::end:
                    if (!event.matched) return false;
                    // The root is not on `open_`, so an end tag met with nothing open is the
                    // root's and finishes the body.
                    if (open_.empty()) return true;  // the root's own
                    if (!streamed_end(event)) return false;
                    break;
                case EventKind::comment:
                case EventKind::processing_instruction: {
                    Node& node = allocate();
                    if (!leaf_of(event, node)) return false;
                    serialize(node, false);
                    used_ = 0;
                    break;
                }
                default:
                    return false;
            }
            // Tested after whole events, so a large paragraph range can push a piece well past
            // this size.
            if (output_.size() >= k_flush_bytes && !flush()) return false;
        }
    }

    // The start tag written last still open: ">" before content, "/>" when it ends at once.
    bool close_pending(bool ending) {
        if (!pending_) return true;
        pending_ = false;
        output_ += ending ? "/>" : ">";
        // Tells streamed_end, which runs for this same event, that "/>" has already ended the
        // element.
        ended_empty_ = ending;
        return true;
    }

    bool write_text() {
        if (text_.empty()) return true;
        if (!valid_text(text_)) return false;
        escape_text(output_, text_);
        text_.clear();
        return true;
    }

    bool streamed_start(const xml::Event& event) {
        // The root is not counted: a start tag met with 127 elements open below it is refused.
        // paragraph_tree applies the same limit to both stacks together, which also bounds the
        // recursion of the functions that walk a tree.
        if (open_.size() + 1 >= k_max_story_depth) return false;
        Node& node = allocate();
        // Taken before element_of adds the element's own declarations, so that cutting back to it
        // removes exactly those.
        const std::size_t mark = bindings_.size();
        if (!element_of(event, node)) return false;
        const bool top = open_.empty();
        if (node.paragraph) {
            // Reads on to the end tag of the paragraph range, after which `event` no longer
            // describes its start tag. The plans must be applied before serialising, and the arena
            // reset only after it.
            if (!paragraph_tree(event, node)) return false;
            bindings_.resize(mark);
            if (!apply_plans(node)) return false;
            serialize(node, top);
            used_ = 0;
            return true;
        }
        put_start(node, top);
        used_ = 0;
        if (event.kind == EventKind::empty) {
            output_ += "/>";
            bindings_.resize(mark);
            return true;
        }
        // Whether the tag ends in ">" or "/>" depends on the next event, so it is left open until
        // close_pending is called.
        pending_ = true;
        open_.push_back(Open{std::string(event.name), mark});
        return true;
    }

    bool streamed_end(const xml::Event& event) {
        Open& open = open_.back();
        // `open_` and `matched` are both consulted: the tag must pair up for the tokenizer and
        // carry the same full name, prefix included.
        if (event.name != open.name) return false;
        if (!ended_empty_) {
            output_ += "</";
            output_ += open.name;
            output_ += '>';
        }
        ended_empty_ = false;
        bindings_.resize(open.mark);
        open_.pop_back();
        return true;
    }

    // The rest of the paragraph range `top` (its start tag read) as a tree.
    bool paragraph_tree(const xml::Event& start, Node& top) {
        if (start.kind == EventKind::empty) return true;
        // The mark beside `top` already includes its own declarations, so its end leaves them
        // bound; streamed_start cuts them off afterwards.
        std::vector<std::pair<Node*, std::size_t>> open{{&top, bindings_.size()}};
        bool after_cr = false;
        while (!open.empty()) {
            if (!step()) return false;
            const xml::Event& event = tokenizer_.event();
            Node* parent = open.back().first;
            if (event.kind == EventKind::text || is_reference(event.kind)) {
                std::string* into = nullptr;
                // Comments and instructions are children too: after one of them, text goes to its
                // tail and no longer to the parent's `text`.
                if (parent->children.empty()) {
                    parent->has_text = true;
                    into = &parent->text;
                } else {
                    into = &parent->children.back()->tail;
                }
                if (!add_text(event, *into, after_cr)) return false;
                continue;
            }
            after_cr = false;
            // Any event but text or a reference ends the current run, so the run is checked here,
            // once and complete, before a new child changes where text goes.
            if (!valid_text(parent->children.empty() ? parent->text : parent->children.back()->tail)) return false;
            switch (event.kind) {
                case EventKind::start:
                case EventKind::empty: {
                    if (open_.size() + open.size() + 1 >= k_max_story_depth) return false;
                    Node& node = allocate();
                    const std::size_t mark = bindings_.size();
                    if (!element_of(event, node)) return false;
                    node.parent = parent;
                    parent->children.push_back(&node);
                    // An empty element has no end event to cut its declarations back, so that is
                    // done at once.
                    if (event.kind == EventKind::start) open.emplace_back(&node, mark);
                    else bindings_.resize(mark);
                    break;
                }
                case EventKind::end:
                    if (!event.matched || event.name != parent->name) return false;
                    bindings_.resize(open.back().second);
                    open.pop_back();
                    break;
                case EventKind::comment:
                case EventKind::processing_instruction: {
                    Node& node = allocate();
                    if (!leaf_of(event, node)) return false;
                    node.parent = parent;
                    parent->children.push_back(&node);
                    break;
                }
                default:
                    return false;
            }
        }
        return true;
    }

    static bool is_reference(EventKind kind) noexcept {
        return kind == EventKind::entity_ref || kind == EventKind::char_ref;
    }

    bool add_text(const xml::Event& event, std::string& into, bool& after_cr) {
        if (event.kind == EventKind::text) {
            // A raw "]]>" is malformed; one made of references is not, so look at the raw run only.
            raw_tail_ += event.content;
            if (raw_tail_.find("]]>") != std::string::npos) return false;
            // Two bytes are enough to recognise a "]]>" split over pieces: after "a]]" the tail is
            // "]]", and a next piece of ">b" makes "]]>b", which is refused.
            raw_tail_.erase(0, raw_tail_.size() > 2 ? raw_tail_.size() - 2 : 0);
            append_normalized(into, event.content, after_cr);
        } else {
            raw_tail_.clear();
            after_cr = false;
            if (!reference_text(event.kind, event.name, into)) return false;
        }
        // Tested after every piece, so a run that grows too long is given up early instead of
        // being gathered to its end.
        return into.size() <= k_max_story_text_bytes;
    }

    static bool plain_comment(std::string_view content) {
        // XML allows neither "--" inside a comment nor a hyphen right before its closing mark.
        if (content.find("--") != std::string_view::npos) return false;
        return content.empty() || content.back() != '-';
    }

    static bool plain_instruction(std::string_view target) {
        // The target must be a name without a colon, and "xml" in any mix of case is reserved by
        // XML.
        if (!plain_part(target)) return false;
        if (target.size() != 3) return true;
        std::string lower(target);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        return lower != "xml";
    }

    // Whether an instruction has content (blanks after its target), and false for one whose
    // target runs on into its data.
    bool instruction_shape(const xml::Event& event, bool& has_content) const {
        std::string_view raw;
        if (!tokenizer_.buffered(event.start, event.end, raw)) return false;
        // Skips the "<?" and the target. If just "?>" is left there is no content; otherwise a
        // blank must come next. The difference is kept because serialize writes a space after the
        // target when there is content, even empty content.
        const std::string_view after = raw.substr(std::min(raw.size(), 2 + event.name.size()));
        if (after.empty()) return false;
        has_content = after != "?>";
        return !has_content || xml_space(after[0]);
    }

    bool leaf_of(const xml::Event& event, Node& node) {
        if (!event.complete) return false;
        bool after_cr = false;
        if (event.kind == EventKind::comment) {
            if (!plain_comment(event.content)) return false;
            node.kind = Kind::comment;
            append_normalized(node.text, event.content, after_cr);
            return valid_text(node.text);
        }
        if (!plain_instruction(event.name)) return false;
        node.kind = Kind::instruction;
        node.name.assign(event.name);
        // No content at all ("<?t?>"), or blanks and then the data, which may be empty.
        if (!instruction_shape(event, node.has_text)) return false;
        append_normalized(node.text, event.content, after_cr);
        return valid_text(node.text);
    }

    // A start tag's name, declarations and attributes; binds its namespaces.
    bool element_of(const xml::Event& event, Node& node) {
        if (!plain_name(event.name)) return false;
        node.kind = Kind::element;
        node.name.assign(event.name);
        node.paragraph = local_of(node.name) == k_paragraph;
        for (const xml::Attribute& attribute : tokenizer_.attributes()) {
            if (!plain_name(attribute.name)) return false;
            if (!attribute_value(attribute.value, value_)) return false;
            if (attribute.name == "xmlns") return false;  // default namespaces are left to the caller
            if (prefix_of(attribute.name) == "xmlns") {
                const std::string_view prefix = local_of(attribute.name);
                // The two reserved prefixes may not be declared, and a prefix may not be bound to
                // an empty name.
                if (prefix == "xml" || prefix == "xmlns" || value_.empty()) return false;
                // Names that would need quoting in a declaration are left to the caller.
                if (value_.find_first_of("\"'&<>\t\n\r") != std::string::npos) return false;
                node.namespaces.emplace_back(prefix, value_);
                // Bound while the tag's attributes are still being read, while prefixes are looked
                // up after the loop, so a prefix may be used earlier in the tag than it is
                // declared.
                bindings_.emplace_back(prefix, value_);
            } else {
                node.attributes.emplace_back(attribute.name, value_);
            }
        }
        if (!prefix_of(node.name).empty() && lookup(prefix_of(node.name)) == nullptr) return false;
        // Attributes must be declared and distinct by namespace and local name.
        for (std::size_t i = 0; i < node.attributes.size(); ++i) {
            const std::string_view name = node.attributes[i].first;
            const std::string_view prefix = prefix_of(name);
            if (prefix.empty()) continue;
            if (prefix == "xml") return false;
            const std::string* space = lookup(prefix);
            if (space == nullptr) return false;
            // Two different prefixes can stand for one namespace: with `a` and `b` bound to the
            // same name, a:x and b:x are the same attribute twice, and the tag is refused.
            for (std::size_t j = 0; j < node.attributes.size(); ++j) {
                const std::string_view other = node.attributes[j].first;
                if (j == i || prefix_of(other).empty() || local_of(other) != local_of(name)) continue;
                const std::string* other_space = lookup(prefix_of(other));
                if (other_space != nullptr && *other_space == *space) return false;
            }
        }
        return true;
    }

    const std::string* lookup(std::string_view prefix) const {
        // Searched from the newest binding back, so an inner declaration hides an outer one of the
        // same prefix.
        for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
            if (it->first == prefix) return &it->second;
        }
        return nullptr;
    }

    // A node of the arena, emptied: the arena is reused for each tree.
    Node& allocate() {
        // The arena is a deque because adding at its end leaves references to earlier nodes valid;
        // a tree in the making, and new_content later on, rely on that. Every field is reset,
        // since a reused node still holds its last content.
        if (used_ == arena_.size()) arena_.emplace_back();
        Node& node = arena_[used_++];
        node.kind = Kind::element;
        node.name.clear();
        node.text.clear();
        node.has_text = false;
        node.tail.clear();
        node.namespaces.clear();
        node.attributes.clear();
        node.children.clear();
        node.parent = nullptr;
        node.paragraph = false;
        return node;
    }

    // ---- numbering and placement, on one finished outermost paragraph range

    bool apply_plans(Node& top) {
        order_.clear();
        paragraphs_in_end_order(&top, order_);
        for (Node* psr : order_) {
            const int numbering = numbering_as_read(psr);
            if (numbering == 0) continue;
            // Emptied for each paragraph, so that what the host left unset does not carry over
            // from the plan before.
            plan_ = StoryPlan();
            const PlanAnswer answer =
                numbering == 1 ? host_.take(paragraph_index_++, plan_) : host_.take_tagged(plan_);
            if (answer == PlanAnswer::stop) return false;
            if (answer == PlanAnswer::plan && !apply_plan(psr, plan_)) return false;
        }
        return true;
    }

    static void paragraphs_in_end_order(Node* node, std::vector<Node*>& out) {
        // Children are visited before the node itself, so a nested paragraph range is numbered
        // ahead of the one around it, in the order of their end tags.
        for (Node* child : node->children) {
            if (child->kind == Kind::element) paragraphs_in_end_order(child, out);
        }
        if (node->paragraph) out.push_back(node);
    }

    // The character ranges of a paragraph: its CharacterStyleRange children
    // and those inside its XMLElement children, at any depth of those.
    static void character_ranges(Node* node, std::vector<Node*>& out) {
        for (Node* child : node->children) {
            // A range found is not searched further, so ranges inside another character range are
            // not listed separately.
            if (is_local(child, k_character_range)) out.push_back(child);
            else if (is_local(child, k_xml_element)) character_ranges(child, out);
        }
    }

    // Whether some Content below `node` (nested paragraphs passed over) holds a character
    // that is not white space.
    static bool holds_text(const Node* node) {
        for (const Node* child : node->children) {
            if (child->kind != Kind::element || child->paragraph) continue;
            // The empty text needs its own test because python_isspace is false for it, as
            // Python's is.
            if (is_local(child, k_content) && !child->text.empty() && !python_isspace(child->text)) return true;
            if (holds_text(child)) return true;
        }
        return false;
    }

    // 1: numbered, 2: numbered apart (text only in XML-tagged ranges), 0: no unit.
    int numbering_as_read(Node* psr) {
        bool tagged = false;
        for (const Node* child : psr->children) {
            if (is_local(child, k_character_range)) {
                // One direct range with text settles it as numbered, even if tagged ranges came
                // first. Ranges inside XML elements are looked at only when no direct one holds
                // text.
                if (holds_text(child)) return 1;
            } else if (is_local(child, k_xml_element)) {
                tagged = true;
            }
        }
        if (!tagged) return 0;
        ranges_.clear();
        character_ranges(psr, ranges_);
        for (const Node* range : ranges_) {
            if (holds_text(range)) return 2;
        }
        return 0;
    }

    // The Content and Br elements below `node` in document order, nested paragraphs passed over.
    static void text_nodes(Node* node, std::vector<Node*>& out) {
        for (Node* child : node->children) {
            if (child->kind != Kind::element || child->paragraph) continue;
            const std::string_view local = local_of(child->name);
            // The element is listed before its own descendants, which are searched too, so nested
            // Content elements come after the one around them.
            if (local == k_content || local == k_break) out.push_back(child);
            text_nodes(child, out);
        }
    }

    static void set_text(Node* node, std::string_view text) {
        node->text.assign(text);
        // Set for an empty text as well, so an emptied Content is written with a start and an end
        // tag instead of self-closed.
        node->has_text = true;
    }

    bool apply_plan(Node* psr, const StoryPlan& plan) {
        // A text the tree cannot hold fails in the caller's pass, with its message.
        if (!valid_text(plan.target_text) || (plan.plain_text && !valid_text(*plan.plain_text))) return false;
        for (const auto& [name, text] : plan.range_texts) {
            // All texts are checked before the tree is changed, including entries that no range
            // will ask for.
            if (!valid_text(text)) return false;
        }
        ranges_.clear();
        character_ranges(psr, ranges_);
        if (ranges_.empty()) return true;
        if (plan.tagged) return tagged_texts(plan);
        return place_text(ranges_, plan.target_text, true);
    }

    static const std::string* range_text(const StoryPlan& plan, std::string_view key) {
        // With a name given twice, the first entry wins.
        for (const auto& [name, text] : plan.range_texts) {
            if (name == key) return &text;
        }
        return nullptr;
    }

    bool holds_text_as_read(Node* range) {
        probe_.clear();
        text_nodes(range, probe_);
        for (const Node* node : probe_) {
            // A break counts as text here, and so does a blank Content, unlike in holds_text. The
            // pair numbers follow this wider test.
            if (local_of(node->name) == k_break || !node->text.empty()) return true;
        }
        return false;
    }

    bool tagged_texts(const StoryPlan& plan) {
        unstyled_.clear();
        std::uint64_t pair = 0;
        static const std::string empty;
        for (Node* range : ranges_) {
            std::string_view style;
            for (const auto& [name, value] : range->attributes) {
                if (name == k_style_attribute) style = value;
            }
            if (style.empty() || style == k_default_style) {
                unstyled_.push_back(range);
                continue;
            }
            const std::string* text = nullptr;
            // Asked before place_text changes the range. The number advances for ranges that hold
            // text, whether or not the plan has the key: of three styled ranges with the middle
            // one empty, the first asks for "pair0" and the third for "pair1".
            if (holds_text_as_read(range)) {
                text = range_text(plan, "pair" + std::to_string(pair));
                ++pair;
            }
            if (text == nullptr) text = range_text(plan, style);
            // A styled range with neither a pair nor a style entry is emptied, so its source text
            // does not stay in the output.
            if (text == nullptr) text = &empty;
            single_[0] = range;
            if (!place_text(single_, *text, false)) return false;
        }
        // No plain text means the unstyled ranges lose theirs: their Content elements are emptied
        // and their breaks stay.
        if (!plan.plain_text) {
            for (Node* range : unstyled_) {
                probe_.clear();
                text_nodes(range, probe_);
                for (Node* node : probe_) {
                    if (local_of(node->name) == k_content) set_text(node, "");
                }
            }
        } else if (!unstyled_.empty()) {
            return place_text(unstyled_, *plan.plain_text, false);
        }
        return true;
    }

    // The text over the ranges' Content elements, a line per stretch between two breaks.
    bool place_text(const std::vector<Node*>& ranges, std::string_view text, bool after_leading_breaks) {
        // The Content and Br elements in order; a stretch ends at each break.
        nodes_.clear();
        for (Node* range : ranges) text_nodes(range, nodes_);
        std::size_t breaks = 0;
        std::size_t first = 0;
        bool leading = after_leading_breaks;
        for (const Node* node : nodes_) {
            if (local_of(node->name) == k_content) {
                // Counts the breaks ahead of the first Content that is not blank, so that lines
                // start where the source text started. For a Br, a Content "x", a Br and a Content
                // "z", `breaks` is 2 and `first` is 1; the text "A\nB" then puts "A" in place of
                // "x" and "B" in place of "z".
                if (leading) leading = node->text.empty() || python_isspace(node->text);
            } else {
                ++breaks;
                if (leading) ++first;
            }
        }
        // With no text at all there is no starting point to keep, so lines begin at the first
        // stretch.
        if (leading) first = 0;
        lines_.clear();
        std::size_t start = 0;
        while (true) {
            const auto feed = text.find('\n', start);
            if (feed == std::string_view::npos) {
                lines_.push_back(text.substr(start));
                break;
            }
            lines_.push_back(text.substr(start, feed - start));
            start = feed + 1;
        }
        // At least 1, since `first` counts some of the same breaks, so lines_[room - 1] below
        // always exists.
        const std::size_t room = breaks + 1 - first;
        if (lines_.size() > room) {
            // The lines beyond the last stretch stay in it, joined again.
            const auto offset = static_cast<std::size_t>(lines_[room - 1].data() - text.data());
            lines_.resize(room);
            // The lines are views into `text`, so the offset recovers where the last one starts.
            // "a\nb\n\nc" over two stretches has four lines; the second starts at offset 2 and
            // becomes "b\n\nc".
            lines_[room - 1] = text.substr(offset);
        }
        auto line_of = [&](std::size_t stretch) -> std::string_view {
            // Stretches before the first line or past the last one get an empty text, which clears
            // their Content elements.
            if (stretch < first || stretch - first >= lines_.size()) return {};
            return lines_[stretch - first];
        };
        // Breaks before which a stretch without Content needs a new one, and after the last.
        std::size_t stretch = 0;
        bool filled = false;
        // Borrowed scratch: holds_text_as_read and tagged_texts use the same vector, so they may
        // not rely on its content across a call to this function.
        std::vector<Node*>& break_nodes = probe_;
        break_nodes.clear();
        for (Node* node : nodes_) {
            if (local_of(node->name) == k_content) {
                // The first Content of a stretch takes the whole line and the others are emptied.
                // The lines point into the plan, not into the nodes, so overwriting a node's text
                // cannot spoil them.
                set_text(node, filled ? std::string_view() : line_of(stretch));
                filled = true;
            } else {
                // A stretch with a line but no Content gets a new one just before the break that
                // ends it. `nodes_` is a separate list, so inserting among the children does not
                // disturb this loop.
                if (!filled && !line_of(stretch).empty() && !new_content(node, false, line_of(stretch))) return false;
                break_nodes.push_back(node);
                ++stretch;
                filled = false;
            }
        }
        // The last stretch has no break after it, so its new Content goes behind the last break
        // instead.
        if (!filled && breaks > 0 && !line_of(stretch).empty() && !new_content(break_nodes.back(), true, line_of(stretch)))
            return false;
        return true;
    }

    // A new Content beside `anchor`: before it, or (`after`) after it and its tail.
    bool new_content(Node* anchor, bool after, std::string_view line) {
        // A break in a namespace would need its namespace reconciled: left to the caller.
        if (!prefix_of(anchor->name).empty()) return false;
        Node* parent = anchor->parent;
        if (parent == nullptr) return false;
        Node& node = allocate();
        node.name.assign(k_content);
        set_text(&node, line);
        node.parent = parent;
        auto at = std::find(parent->children.begin(), parent->children.end(), anchor);
        // The tail belongs to the anchor node, so inserting behind the anchor also places the new
        // element behind the tail.
        if (after) ++at;
        parent->children.insert(at, &node);
        return true;
    }

    // ---- serialisation, as libxml2 writes a tree

    // "<name", the namespace declarations and the attributes. A child of the root declares
    // the namespaces in scope: its own, then those its name and attributes use, then the root's.
    void put_start(const Node& node, bool top) {
        output_ += '<';
        output_ += node.name;
        if (top) {
            declared_.clear();
            auto add = [this](std::string_view prefix, std::string_view name) {
                // The first declaration of a prefix wins. The node's own are added first, so they
                // hide the root's of the same prefix.
                for (const auto& [known, _] : declared_) {
                    if (known == prefix) return;
                }
                declared_.emplace_back(prefix, name);
            };
            for (const auto& [prefix, name] : node.namespaces) add(prefix, name);
            auto inherited = [&](std::string_view prefix) {
                if (prefix.empty()) return;
                for (const auto& [known, _] : node.namespaces) {
                    if (known == prefix) return;
                }
                for (const auto& [known, name] : root_namespaces_) {
                    if (known == prefix) add(prefix, name);
                }
            };
            // Affects order alone, since the root's declarations are all added in the end: with
            // `a` and `b` on the root, a child named b:x declares `b` first and then `a`.
            inherited(prefix_of(node.name));
            for (const auto& [name, _] : node.attributes) inherited(prefix_of(name));
            for (const auto& [prefix, name] : root_namespaces_) add(prefix, name);
            for (const auto& [prefix, name] : declared_) put_namespace(prefix, name);
        } else {
            for (const auto& [prefix, name] : node.namespaces) put_namespace(prefix, name);
        }
        for (const auto& [name, value] : node.attributes) {
            output_ += ' ';
            output_ += name;
            output_ += "=\"";
            escape_attribute(output_, value);
            output_ += '"';
        }
    }

    void serialize(const Node& node, bool top) {
        if (node.kind == Kind::comment) {
            output_ += "<!--";
            output_ += node.text;
            output_ += "-->";
            return;
        }
        if (node.kind == Kind::instruction) {
            output_ += "<?";
            output_ += node.name;
            if (node.has_text) {
                output_ += ' ';
                output_ += node.text;
            }
            output_ += "?>";
            return;
        }
        put_start(node, top);
        if (node.children.empty() && !node.has_text) {
            output_ += "/>";
            return;
        }
        output_ += '>';
        escape_text(output_, node.text);
        for (const Node* child : node.children) {
            serialize(*child, false);
            // A node's tail is written by its parent, so the top node's is not written here; text
            // after an outermost paragraph range goes through `text_` in body.
            escape_text(output_, child->tail);
        }
        output_ += "</";
        output_ += node.name;
        output_ += '>';
    }

    void put_namespace(std::string_view prefix, std::string_view name) {
        output_ += " xmlns:";
        output_ += prefix;
        output_ += "=\"";
        output_ += name;  // holds nothing to escape
        output_ += '"';
    }

    xml::Tokenizer tokenizer_;
    StoryHost& host_;
    std::string output_;
    // Set by the host together with the head, and kept until the epilogue writes it.
    std::string root_tail_;
    bool root_empty_ = false;
    std::vector<std::pair<std::string, std::string>> root_namespaces_;
    // The declarations in scope, innermost last. Elements cut it back to the size it had before
    // their own were added.
    std::vector<std::pair<std::string, std::string>> bindings_;
    std::vector<Open> open_;
    bool pending_ = false;
    bool ended_empty_ = false;
    std::string text_;
    std::string raw_tail_;
    std::string value_;
    std::deque<Node> arena_;
    std::size_t used_ = 0;
    // Runs on through the whole story and is not reset between paragraph ranges.
    std::uint64_t paragraph_index_ = 0;
    StoryPlan plan_;
    std::vector<Node*> order_;
    std::vector<Node*> ranges_;
    std::vector<Node*> unstyled_;
    std::vector<Node*> nodes_;
    std::vector<Node*> probe_;
    // The braces make one element, not an empty vector; tagged_texts overwrites it to pass a
    // single range to place_text.
    std::vector<Node*> single_{nullptr};
    std::vector<std::string_view> lines_;
    // Views into the node's and the root's declarations, valid while put_start writes the tag and
    // refilled for each child of the root.
    std::vector<std::pair<std::string_view, std::string_view>> declared_;
};

}  // namespace

StoryOutcome rewrite_story(std::unique_ptr<core::InputSource> source, StoryHost& host,
                           xml::TokenizerOptions options) {
    // Lives for this one call and keeps a reference to the host, while the source is handed over
    // to its tokenizer.
    Rewrite rewrite(std::move(source), host, options);
    return rewrite.run();
}

}  // namespace vemra::idml
