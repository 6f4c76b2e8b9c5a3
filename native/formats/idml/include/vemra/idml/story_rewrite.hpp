// The rewrite of one IDML story member: the story's XML read as a stream and
// written back equal, in the serialisation the package's lxml pass gives it,
// with the translations of its paragraphs' plans in their Content elements.
//
// The rewrite takes only XML whose every construct it writes exactly as that
// pass would: UTF-8, no doctype, no CDATA section, no reference to an entity
// beyond XML's own, names of ASCII letters, digits and ".-_", prefixes that
// are declared. On anything else, and on any malformed input, it stops and
// says so; the caller then runs its own pass from the start (the bytes
// written so far are the first bytes that pass writes).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemra/core/input.hpp"
#include "vemra/xml/tokenizer.hpp"

namespace vemra::idml {

// Paragraph ranges nest no deeper in real stories; deeper XML is left to the caller.
inline constexpr std::size_t k_max_story_depth = 128;
// Texts, attribute values, comments and instructions this long are left to the caller.
inline constexpr std::size_t k_max_story_text_bytes = 1000000;
// The output is handed on in pieces of about this size.
inline constexpr std::size_t k_flush_bytes = 1048576;

// One translated paragraph: its whole text, or (`tagged`) its text per pair
// id or character style and the text outside every styled range.
struct StoryPlan {
    std::string target_text;
    bool tagged = false;
    std::vector<std::pair<std::string, std::string>> range_texts;
    std::optional<std::string> plain_text;
};

enum class PlanAnswer : std::uint8_t { none, plan, stop };

// What the rewrite asks of its caller. A false answer (or `stop`) ends the
// rewrite as stopped.
class StoryHost {
public:
    virtual ~StoryHost() = default;
    // The XML declaration with the root's start tag, and the root's end tag,
    // for the root element `element` (its start tag as written, self-closed).
    virtual bool frame(std::string_view element, std::string& head, std::string& tail) = 0;
    // The plan of the paragraph numbered `index` among the numbered ones.
    virtual PlanAnswer take(std::uint64_t index, StoryPlan& plan) = 0;
    // The plan of the next paragraph whose text lies only in XML-tagged ranges.
    virtual PlanAnswer take_tagged(StoryPlan& plan) = 0;
    virtual bool write(std::string_view bytes) = 0;
};

enum class StoryOutcome : std::uint8_t { rewritten, stopped };

// Reads the whole of `source`; writes the story through the host as it goes,
// holding one outermost paragraph range at a time.
StoryOutcome rewrite_story(std::unique_ptr<core::InputSource> source, StoryHost& host,
                           xml::TokenizerOptions options = {});

}  // namespace vemra::idml
