// A file written beside its target under a hidden temporary name and moved
// over the target only once the write is complete: a writer that stops early
// (declines, fails, is interrupted) leaves the target as it was and no file
// behind. The temporary name is "." + the target's file name + "." + eight
// characters of [a-z0-9_] + ".tmp", as the package's atomic output names its
// files, so that one clean-up rule finds both after a killed process.
#pragma once

#include <string>

#include "vemra/core/result.hpp"

namespace vemra::core {

// Tries of a fresh temporary name before the creation gives up with EEXIST.
inline constexpr int k_max_replacement_name_attempts = 64;

class PendingReplacement {
public:
    // Creates an empty temporary file beside `target`, exclusively and readable
    // by its owner only, as the package's atomic output does. The errno of a failure.
    static Result<PendingReplacement, int> reserve(const std::string& target);

    PendingReplacement(PendingReplacement&& other) noexcept;
    PendingReplacement& operator=(PendingReplacement&& other) noexcept;
    PendingReplacement(const PendingReplacement&) = delete;
    PendingReplacement& operator=(const PendingReplacement&) = delete;
    // Removes the temporary file unless it was committed.
    ~PendingReplacement();

    // Where the writer writes (it opens the path itself, truncating it).
    const std::string& path() const noexcept { return path_; }
    // Syncs the temporary file to disk and renames it over the target. The
    // errno of a failure; the temporary file is removed either way.
    Result<void, int> commit();

private:
    PendingReplacement(std::string target, std::string path) noexcept;
    void discard() noexcept;

    std::string target_;
    std::string path_;  // empty once committed or discarded
};

}  // namespace vemra::core
