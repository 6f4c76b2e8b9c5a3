// Projection of units as a reader hands them out, before any of them becomes
// a Python object: each unit is projected under the options of one import
// (its syntax names and the two placeholder switches, targets included) and
// the gettext flags of its own "flags" extension, which is what the package's
// projection of a read unit asks the engine for. A unit the engine could only
// give back as it came is recognised without running the engine.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vemra/core/records.hpp"
#include "vemra/placeholders/errors.hpp"
#include "vemra/placeholders/options.hpp"

namespace vemra::placeholders {

// The extension of a read unit that holds its gettext flags as one text.
inline constexpr std::string_view k_flags_extension = "flags";

// Whether projecting `unit` under any options with these limits could change
// it or fail: it carries inline tags, a text over the input limit, or a text
// where detection could start.
bool unit_may_project(const core::NativeUnit& unit, const PlaceholderLimits& limits) noexcept;

class ReaderProjection {
public:
    ReaderProjection(std::vector<std::string> syntaxes, bool runtime_placeholders, bool inline_placeholders);

    // Projects `unit` in place. On failure `unit` is left as it came and the
    // engine's error is returned: the caller hands the unit on unprojected,
    // for the package's own projection to meet that error in its place.
    Status project(core::NativeUnit& unit);
    // Whether either kind of placeholder is asked for.
    bool detects() const noexcept { return runtime_placeholders_ || inline_placeholders_; }

private:
    // The options of one set of gettext flags; the sets a file uses repeat.
    Result<const PlaceholderOptions*, Error> options_for(std::string_view flags);

    static constexpr std::size_t k_max_cached_flag_sets = 32;
    std::vector<std::string> syntaxes_;
    bool runtime_placeholders_;
    bool inline_placeholders_;
    std::vector<std::pair<std::string, PlaceholderOptions>> options_;
};

}  // namespace vemra::placeholders
