// Temporary files beside a target, renamed over it on success.
#include "vemra/core/replacement.hpp"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <random>
#include <string_view>
#include <unistd.h>
#include <utility>

#include "vemra/core/file.hpp"

namespace vemra::core {

namespace {

// Reserves a hidden, randomly named empty file in the target's own directory, so that the later
// rename normally stays within one file system and swaps the target in one step. reserve creates
// and closes that file, and commit reopens it, syncs it and renames it. A non-empty path_ means
// that the object owns a file still to be removed: discard, the destructor and a failed commit
// unlink it, while a successful commit empties path_ and leaves nothing to remove.
constexpr std::string_view k_name_characters = "abcdefghijklmnopqrstuvwxyz0123456789_";
constexpr std::size_t k_random_characters = 8;
constexpr std::string_view k_suffix = ".tmp";
// The longest file name a directory entry holds (NAME_MAX on Linux).
constexpr std::size_t k_max_file_name_bytes = NAME_MAX;
// Owner-only, as the package's atomic output creates its files.
constexpr mode_t k_owner_only = 0600;

// `name` cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string_view cut_name(std::string_view name, std::size_t limit) noexcept {
    if (name.size() <= limit) return name;
    // name[end] is the first byte dropped; if it is a continuation byte, the cut moves back to its
    // lead. With a limit of 5 and a three-byte character at 3 to 5, the result is 3 bytes long.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

}  // namespace

PendingReplacement::PendingReplacement(std::string target, std::string path) noexcept
    : target_(std::move(target)), path_(std::move(path)) {}

Result<PendingReplacement, int> PendingReplacement::reserve(const std::string& target) {
    const std::size_t slash = target.rfind('/');
    const std::string_view directory =
        slash == std::string::npos ? std::string_view() : std::string_view(target).substr(0, slash + 1);
    // A name near the limit is shortened: the temporary name must fit as well.
    const std::size_t room = k_max_file_name_bytes - 2 - k_random_characters - k_suffix.size();
    // With a NAME_MAX of 255, room is 255 - 2 - 8 - 4 = 241 bytes, the 2 being the dots around the
    // name.
    const std::string_view name =
        cut_name(slash == std::string::npos ? std::string_view(target) : std::string_view(target).substr(slash + 1), room);
    std::random_device entropy;
    std::uniform_int_distribution<std::size_t> pick(0, k_name_characters.size() - 1);
    for (int attempt = 0; attempt < k_max_replacement_name_attempts; ++attempt) {
        std::string path(directory);
        path += '.';
        path += name;
        path += '.';
        for (std::size_t i = 0; i < k_random_characters; ++i) path += k_name_characters[pick(entropy)];
        path += k_suffix;
        // O_EXCL refuses a name that exists, so another file is never opened here; only that
        // refusal leads to a new name.
        auto created = open_file(path, O_WRONLY | O_CREAT | O_EXCL, nullptr, k_owner_only);
        if (created) {
            FileDescriptor fd = std::move(created).value();
            const int closed = fd.close();
            // Takes ownership before the close result is looked at, so that a failed close still
            // unlinks the file.
            PendingReplacement pending(target, std::move(path));
            if (closed != 0) return err(closed);
            return pending;
        }
        if (created.error() != EEXIST) return err(created.error());
    }
    return err(EEXIST);
}

// The source's path_ must end up empty, or its destructor would unlink the file that now belongs
// here.
PendingReplacement::PendingReplacement(PendingReplacement&& other) noexcept
    : target_(std::move(other.target_)), path_(std::exchange(other.path_, std::string())) {}

PendingReplacement& PendingReplacement::operator=(PendingReplacement&& other) noexcept {
    if (this != &other) {
        discard();
        target_ = std::move(other.target_);
        path_ = std::exchange(other.path_, std::string());
    }
    return *this;
}

PendingReplacement::~PendingReplacement() { discard(); }

void PendingReplacement::discard() noexcept {
    if (path_.empty()) return;
    ::unlink(path_.c_str());
    path_.clear();
}

Result<void, int> PendingReplacement::commit() {
    if (path_.empty()) return err(EBADF);
    auto opened = open_file(path_, O_RDONLY, nullptr);
    if (!opened) {
        const int error = opened.error();
        discard();
        return err(error);
    }
    FileDescriptor fd = std::move(opened).value();
    // The data must reach the disk before the rename, or a crash could leave the target's name on
    // incomplete contents.
    int error = ::fsync(fd.get()) == 0 ? 0 : errno;
    const int closed = fd.close();
    if (error == 0) error = closed;
    if (error == 0 && ::rename(path_.c_str(), target_.c_str()) != 0) error = errno;
    if (error != 0) {
        discard();
        return err(error);
    }
    path_.clear();
    return {};
}

}  // namespace vemra::core
