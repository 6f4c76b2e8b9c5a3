// A text slot (a text with its parts and tag map) as it was before any
// projection: the parts and tag map are checked against the text, projected
// runtime placeholders are folded back into their original text, and the
// projection metadata is read and stripped from the inline codes that stay.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "vemra/core/records.hpp"
#include "vemra/placeholders/errors.hpp"

namespace vemra::placeholders {

using core::NativeExtensions;
using core::NativePart;
using core::NativeTagMap;
using core::NativeTie;

enum class ProjectionKind : std::uint8_t { runtime, inline_code };

struct ProjectionMetadata {
    ProjectionKind kind = ProjectionKind::runtime;
    std::uint64_t sequence = 0;
    std::string token;  // as stored
};

// The projected tokens of one slot, met in part order: numbered 1, 2, ...
// as their metadata says, and all of one prefix.
class ProjectedSequence {
public:
    Status accept(const ProjectionMetadata& metadata);

private:
    std::uint64_t expected_ = 1;
    std::optional<std::string> prefix_;
};

// Runs are parts: a text run is a text part (never two in a row), a code run
// a code part naming its tag-map key.
struct NormalizedSlot {
    std::string resolved_text;
    NativeTagMap kept_entries;
    std::vector<NativePart> runs;
};

// Nothing for an ordinary inline code; TagMapEntryAlreadyProjected for
// metadata that is repeated, malformed or incomplete.
Result<std::optional<ProjectionMetadata>, Error> read_projection_metadata(std::string_view key,
                                                                           const NativeExtensions& attributes);
bool has_projection_metadata(const NativeTagMap& tag_map) noexcept;
// Appends non-empty text, joined to a text run at the end.
void push_text_run(std::vector<NativePart>& runs, std::string_view text);
// The first entry, in tag-map order, whose key is not in `keys`.
const NativeTagMap::value_type* first_unreferenced_entry(const NativeTagMap& entries,
                                                         const std::unordered_set<std::string_view>& keys);
// `entry` without its projection metadata attributes, everything else kept.
NativeTie strip_projection_metadata(const NativeTie& entry);

Result<NormalizedSlot, Error> normalize_slot(std::string_view text, const std::vector<NativePart>& parts,
                                             const NativeTagMap& tag_map);

}  // namespace vemra::placeholders
