// Buffered writer output and the canonical line primitives.
#include "vemra/line/detail/output.hpp"

#include <algorithm>
#include <cerrno>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "vemra/core/text.hpp"

namespace vemra::line::detail {

// Must agree byte for byte with what LineSink::quoted writes, because the line methods test the
// length before they write anything. A text of a, a quote and a newline gives 2 + 1 + 2 + 2 = 7. A
// change to the escapes has to be made in both places.
std::uint64_t quoted_length(std::string_view text) noexcept {
    std::uint64_t length = 2;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        std::uint64_t add;
        if (c == '"' || c == '\\' || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D) {
            add = 2;
        } else if (c < 0x20) {
            add = 6;
        } else {
            add = 1;  // every UTF-8 byte counts once, so a character counts its byte length
        }
        // A saturating sum stays at the maximum, so a huge text cannot wrap round to a small
        // length and pass the check.
        length = sat_add(length, add);
    }
    return length;
}

DiscardableOutputFile::DiscardableOutputFile(FileDescriptor fd, std::string path, InterruptPolicy* interrupts)
    : fd_(std::move(fd)), path_(std::move(path)), interrupts_(interrupts) {
    // append never lets the buffer grow past this size, so one reservation is enough.
    buffer_.reserve(k_write_buffer_bytes);
    struct stat opened {};
    if (::fstat(fd_.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;  // never removed nor emptied
    regular_ = true;
    // Device and inode identify the opened file itself. discard compares them with whatever the
    // path names by then.
    device_ = static_cast<std::uint64_t>(opened.st_dev);
    inode_ = static_cast<std::uint64_t>(opened.st_ino);
    modified_seconds_ = static_cast<std::int64_t>(opened.st_mtim.tv_sec);
    modified_nanoseconds_ = static_cast<std::int64_t>(opened.st_mtim.tv_nsec);
    // Tells a second writer of the same file that this one is still at work (advisory only).
    (void)::flock(fd_.get(), LOCK_SH | LOCK_NB);
}

// Destruction throws the output away unless close has run. To keep a file, the caller must flush
// and then close it.
DiscardableOutputFile::~DiscardableOutputFile() { (void)discard(); }

Status DiscardableOutputFile::write_all(std::string_view bytes) {
    const std::uint64_t before = written_;
    auto outcome = core::write_all(fd_.get(), bytes, interrupts_, &written_);
    // The count can move even when the write fails partway. The new modification time is recorded
    // in that case too, or discard would take this object's own bytes for another writer's.
    if (written_ != before) note_written();
    if (!outcome) {
        // The error stays set, so later calls to append and flush fail with it and no bytes follow
        // a gap.
        error_ = outcome.error();
        return err(write_io_error(error_, path_));
    }
    return {};
}

// Each write changes the file's modification time. The latest one is kept so that
// unchanged_by_others can tell this object's writes from those of others.
void DiscardableOutputFile::note_written() noexcept {
    struct stat now {};
    if (!regular_ || ::fstat(fd_.get(), &now) != 0) return;
    modified_seconds_ = static_cast<std::int64_t>(now.st_mtim.tv_sec);
    modified_nanoseconds_ = static_cast<std::int64_t>(now.st_mtim.tv_nsec);
}

Status DiscardableOutputFile::append(std::string_view bytes) {
    if (error_ != 0) return err(write_io_error(error_, path_));
    if (buffer_.size() + bytes.size() > k_write_buffer_bytes) {
        // Buffered bytes go out first to keep the order. A piece as large as the whole buffer is
        // then written directly, and a smaller one waits in the buffer, so a successful append
        // does not mean the bytes have reached the file.
        VEMRA_TRY(flush());
        if (bytes.size() >= k_write_buffer_bytes) return write_all(bytes);
    }
    buffer_.append(bytes);
    return {};
}

Status DiscardableOutputFile::flush() {
    if (error_ != 0) return err(write_io_error(error_, path_));
    if (buffer_.empty()) return {};
    auto written = write_all(buffer_);
    // Cleared after a failure as well; error_ then keeps anything more from being written.
    buffer_.clear();
    return written;
}

// Does not flush: bytes still in the buffer are dropped. With the descriptor closed, the
// destructor's discard does nothing and the file stays.
void DiscardableOutputFile::close() noexcept {
    buffer_.clear();
    fd_.reset();  // also releases the lock
}

bool DiscardableOutputFile::unchanged_by_others() noexcept {
    // Another writer of this file that is still open holds its shared lock.
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return false;
    // One that has finished has left its own size and modification time.
    struct stat now {};
    if (::fstat(fd_.get(), &now) != 0) return false;
    // The size must equal the bytes counted by write_all, and the time must be the one seen after
    // the last write.
    return static_cast<std::uint64_t>(now.st_size) == written_ &&
           static_cast<std::int64_t>(now.st_mtim.tv_sec) == modified_seconds_ &&
           static_cast<std::int64_t>(now.st_mtim.tv_nsec) == modified_nanoseconds_;
}

// Returns 0 unless the unlink fails, in which case it returns that errno. A second call, or one
// after close, finds no open descriptor and does nothing.
int DiscardableOutputFile::discard() noexcept {
    if (!fd_.is_open()) return 0;
    buffer_.clear();
    int removal_error = 0;
    // Must be asked before the file is emptied, since ftruncate changes the size and time it
    // compares.
    if (regular_ && unchanged_by_others()) {
        // Emptied first, so that no other name of the file (a symlink's target, a
        // hard link, a file moved away) keeps what was written.
        (void)retry_interrupted(nullptr, [&] { return ::ftruncate(fd_.get(), 0); });
        struct stat named {};
        // lstat does not follow a symlink, so a link at the path is left in place. The device and
        // inode test also spares a different file that has since taken the name. The descriptor is
        // still open here, so the inode number cannot have been reused.
        if (::lstat(path_.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
            static_cast<std::uint64_t>(named.st_dev) == device_ && static_cast<std::uint64_t>(named.st_ino) == inode_ &&
            ::unlink(path_.c_str()) != 0) {
            // Saved before the descriptor is closed, because closing may change errno.
            removal_error = errno;
        }
    }
    fd_.reset();  // also releases the lock
    return removal_error;
}

namespace {

constexpr std::string_view k_spaces = "                                ";  // depth 16

// Measures the same decimal text that integer_field writes, so a minus sign counts.
std::uint64_t digits_of(std::int64_t value) { return decimal(value).size(); }

}  // namespace

// Lengths are passed without the newline, and exactly the limit is allowed. The field and block
// methods call this before their first append, so a refused line leaves no partial text in the
// output.
Status LineSink::check(std::uint64_t length) {
    if (length > k_max_canonical_line_bytes) return err(line_too_long_error(length));
    return {};
}

// Two spaces for each level, sent in pieces of at most 32. Depth 20 needs 40 spaces and takes two
// appends, of 32 and 8.
Status LineSink::indent(std::uint64_t depth) {
    std::uint64_t width = 2 * depth;
    while (width > 0) {
        std::uint64_t n = std::min<std::uint64_t>(width, k_spaces.size());
        VEMRA_TRY(out_.append(k_spaces.substr(0, static_cast<std::size_t>(n))));
        width -= n;
    }
    return {};
}

Status LineSink::quoted(std::string_view text) {
    static constexpr char k_hex[] = "0123456789abcdef";
    VEMRA_TRY(out_.append("\""));
    // Start of the bytes that need no escape and are not yet written. They go out together just
    // before the next escape, so a text without escapes takes a single append.
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Read as unsigned so that bytes of multi-byte characters, negative where char is signed,
        // are not taken for control characters.
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        if (i > run) {
            VEMRA_TRY(out_.append(text.substr(run, i - run)));
        }
        char escape[7] = {'\\', 0, 0, 0, 0, 0, 0};
        std::size_t length = 2;
        switch (c) {
            case '"': escape[1] = '"'; break;
            case '\\': escape[1] = '\\'; break;
            case 0x08: escape[1] = 'b'; break;
            case 0x0C: escape[1] = 'f'; break;
            case 0x0A: escape[1] = 'n'; break;
            case 0x0D: escape[1] = 'r'; break;
            case 0x09: escape[1] = 't'; break;
            default:
                escape[1] = 'u';
                escape[2] = '0';
                escape[3] = '0';
                escape[4] = k_hex[c >> 4];
                escape[5] = k_hex[c & 0xF];
                length = 6;
        }
        VEMRA_TRY(out_.append(std::string_view(escape, length)));
        run = i + 1;
    }
    if (text.size() > run) {
        VEMRA_TRY(out_.append(text.substr(run)));
    }
    return out_.append("\"");
}

// Neither escapes the text nor checks its length, so the caller must pass a finished line without
// its newline.
Status LineSink::raw_line(std::string_view text) {
    VEMRA_TRY(out_.append(text));
    return out_.append("\n");
}

Status LineSink::blank_line() { return out_.append("\n"); }

Status LineSink::open_block(std::uint64_t depth, std::string_view name) {
    // The 2 stands for the space and the brace after the name.
    VEMRA_TRY(check(2 * depth + name.size() + 2));
    VEMRA_TRY(indent(depth));
    VEMRA_TRY(out_.append(name));
    return out_.append(" {\n");
}

Status LineSink::open_named_block(std::uint64_t depth, std::string_view name, std::string_view label) {
    // Two bytes for the closing space and brace and one for the space before the label. At depth
    // 0, unit with the label a gives 4 + 3 + 3 = 10.
    VEMRA_TRY(check(sat_add(2 * depth + name.size() + 2 + 1, quoted_length(label))));
    VEMRA_TRY(indent(depth));
    VEMRA_TRY(out_.append(name));
    VEMRA_TRY(out_.append(" "));
    VEMRA_TRY(quoted(label));
    return out_.append(" {\n");
}

Status LineSink::close_block(std::uint64_t depth) {
    VEMRA_TRY(indent(depth));
    return out_.append("}\n");
}

Status LineSink::string_field(std::uint64_t depth, std::string_view name, std::string_view text) {
    VEMRA_TRY(check(sat_add(2 * depth + name.size() + 3, quoted_length(text))));
    VEMRA_TRY(indent(depth));
    VEMRA_TRY(out_.append(name));
    VEMRA_TRY(out_.append(" = "));
    VEMRA_TRY(quoted(text));
    return out_.append("\n");
}

Status LineSink::integer_field(std::uint64_t depth, std::string_view name, std::int64_t value) {
    VEMRA_TRY(check(2 * depth + name.size() + 3 + digits_of(value)));
    VEMRA_TRY(indent(depth));
    VEMRA_TRY(out_.append(name));
    VEMRA_TRY(out_.append(" = "));
    VEMRA_TRY(out_.append(decimal(value)));
    return out_.append("\n");
}

// The word is written without quotes or escapes, so it must not contain anything that needs them.
Status LineSink::word_field(std::uint64_t depth, std::string_view name, std::string_view word) {
    VEMRA_TRY(check(2 * depth + name.size() + 3 + word.size()));
    VEMRA_TRY(indent(depth));
    VEMRA_TRY(out_.append(name));
    VEMRA_TRY(out_.append(" = "));
    VEMRA_TRY(out_.append(word));
    return out_.append("\n");
}

// An empty list writes no line at all, and the indentation is fixed at depth 1.
Status LineSink::string_list_field(std::string_view name, const std::vector<std::string>& items) {
    if (items.empty()) return {};
    // The 7 covers two spaces of indentation, four bytes for " = [" and one for the closing
    // bracket. The name tags with items a and b gives 4 + 7 + 3 + 2 + 3 = 19.
    std::uint64_t length = name.size() + 7;
    for (std::size_t i = 0; i < items.size(); ++i) {
        length = sat_add(length, quoted_length(items[i]));
        if (i > 0) length = sat_add(length, 2);
    }
    VEMRA_TRY(check(length));
    VEMRA_TRY(indent(1));
    VEMRA_TRY(out_.append(name));
    VEMRA_TRY(out_.append(" = ["));
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) VEMRA_TRY(out_.append(", "));
        VEMRA_TRY(quoted(items[i]));
    }
    return out_.append("]\n");
}

// Writes one line for each pair in list order. Each line is checked separately, so the lines of
// earlier pairs have already been appended when a later one is refused.
Status LineSink::map_lines(std::uint64_t depth, std::string_view word, const NativeExtensions& pairs) {
    for (const auto& [key, value] : pairs) {
        VEMRA_TRY(check(sat_add(sat_add(2 * depth + word.size() + 1, quoted_length(key)), sat_add(3, quoted_length(value)))));
        VEMRA_TRY(indent(depth));
        VEMRA_TRY(out_.append(word));
        VEMRA_TRY(out_.append(" "));
        VEMRA_TRY(quoted(key));
        VEMRA_TRY(out_.append(" = "));
        VEMRA_TRY(quoted(value));
        VEMRA_TRY(out_.append("\n"));
    }
    return {};
}

}  // namespace vemra::line::detail
