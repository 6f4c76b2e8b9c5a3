// Canonical texts and signatures, for matching texts whose placeholders
// differ only in how they are spelt, and reform, which rewrites the keys of a
// stored translation for a new source with the same signature.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vemra/placeholders/detect.hpp"
#include "vemra/placeholders/errors.hpp"
#include "vemra/placeholders/options.hpp"

namespace vemra::placeholders {

// Opens and closes a marker; doubled in literal text.
inline constexpr char k_marker_delimiter = '\x1f';

struct CanonicalText {
    std::string text;
    std::string signature;
};

struct ReformedTarget {
    std::string text;
    bool changed = false;
    std::string signature;  // the query source's
};

std::vector<std::uint64_t> assign_slots(const std::vector<Occurrence>& occurrences);
CanonicalText canonical_text_and_signature(std::string_view text, const std::vector<Occurrence>& occurrences);
Result<CanonicalText, Error> canonicalize_text(std::string_view text, const PlaceholderOptions& options);
Result<ReformedTarget, Error> reform_target(std::string_view candidate_source, std::string_view candidate_target,
                                            std::string_view query_source, const PlaceholderOptions& options);

}  // namespace vemra::placeholders
