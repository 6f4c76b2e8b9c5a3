// The line-format writer: header at creation, one unit per write, and the
// rule that only a successful close leaves a file behind.
#include "vemra/line/writer.hpp"

#include <cerrno>
#include <fcntl.h>

#include "vemra/core/unit_id_registry.hpp"
#include "vemra/line/key_checks.hpp"
#include "vemra/line/detail/output.hpp"
#include "vemra/line/detail/unit_serialiser.hpp"

namespace vemra::line {

namespace detail {

// Creates an output file, writes the document header, appends units, and either flushes the result
// on close() or discards it. What is needed only during writing sits in one state object, and a
// null state_ means the writer has ended, so the public calls test it first. A failed header or
// unit discards the output at once through fail_and_remove(), as does destroying or overwriting a
// writer that is still going. Afterwards closed_ and aborted_ tell how it ended.
struct WriterState {
    WriterState(FileDescriptor fd, const std::string& path, InterruptPolicy* interrupts)
        : output(std::move(fd), path, interrupts) {}
    DiscardableOutputFile output;
    UnitIdRegistry unit_ids;
    LineFormatWriter::Phase phase = LineFormatWriter::Phase::new_;
};

namespace {

// A repeated unit id is reported against this fixed path, since the fault lies in the list of
// units and not inside one unit.
constexpr std::string_view k_units_path = "document.units";
constexpr std::string_view k_extensions_path = "document.extensions";

std::string_view phase_word(LineFormatWriter::Phase phase) {
    switch (phase) {
        case LineFormatWriter::Phase::new_: return "new";
        case LineFormatWriter::Phase::open: return "open";
        case LineFormatWriter::Phase::finished: return "finished";
        case LineFormatWriter::Phase::failed: return "failed";
    }
    // A phase that matches no case is worded as failed, so a caller still gets a usable word.
    return "failed";
}

}  // namespace

}  // namespace detail

LineFormatWriter::LineFormatWriter(std::string path, std::unique_ptr<detail::WriterState> state)
    : path_(std::move(path)), state_(std::move(state)) {}

LineFormatWriter::LineFormatWriter(LineFormatWriter&& other) noexcept
    : path_(std::move(other.path_)),
      state_(std::move(other.state_)),
      closed_(other.closed_),
      aborted_(other.aborted_) {}

LineFormatWriter& LineFormatWriter::operator=(LineFormatWriter&& other) noexcept {
    // Without this test, assigning a writer to itself would discard its own unfinished file.
    if (this != &other) {
        if (state_) fail_and_remove();
        path_ = std::move(other.path_);
        state_ = std::move(other.state_);
        closed_ = other.closed_;
        aborted_ = other.aborted_;
    }
    return *this;
}

LineFormatWriter::~LineFormatWriter() {
    // state_ is still set only if nothing has ended this writer and it was not moved from, which
    // means the document is incomplete.
    if (state_) fail_and_remove();
}

void LineFormatWriter::fail_and_remove() noexcept {
    (void)state_->output.discard();  // a failure to remove is not the error that ended the writer
    // Must follow the discard, which works through state_. Callers make sure that state_ is not
    // null.
    state_.reset();
    aborted_ = true;
}

Result<LineFormatWriter, Error> LineFormatWriter::create(const std::string& path,
                                                                        const NativeDocumentHeader& header,
                                                                        InterruptPolicy* interrupts) {
    // Opening a FIFO blocks until a reader comes.
    auto opened = open_file(path, O_WRONLY | O_CREAT | O_TRUNC, interrupts, 0666);
    if (!opened) return err(write_io_error(opened.error(), path));
    // The open has already truncated an earlier file at this path, so a failure from here on
    // cannot bring its content back.
    LineFormatWriter writer(path, std::make_unique<detail::WriterState>(std::move(opened).value(), path, interrupts));
    auto fail = [&](Error error) -> Result<LineFormatWriter, Error> {
        writer.state_->phase = Phase::failed;
        writer.fail_and_remove();
        return err(std::move(error));
    };
    // Checked before rendering, so a repeated extension key is refused before the sink gets any of
    // the header.
    auto unique = first_duplicate_key(header.extensions, detail::k_extensions_path);
    if (!unique) return fail(std::move(unique).error());
    detail::LineSink sink(writer.state_->output);
    auto written = detail::render_document_block(sink, header);
    if (!written) return fail(std::move(written).error());
    writer.state_->phase = Phase::open;
    // The return moves the writer out, which empties the local one; its destructor then leaves the
    // new file alone.
    return writer;
}

Status LineFormatWriter::write(std::string_view unit_id, const NativeUnit& unit) {
    // Without a state only the flags are left to consult: closed_ gives "finished", and an aborted
    // or failed writer gives "failed".
    if (!state_) return err(invalid_state_error("write a unit", closed_ ? "finished" : "failed"));
    auto fail = [&](Error error) -> Status {
        state_->phase = Phase::failed;
        fail_and_remove();
        return err(std::move(error));
    };
    if (state_->phase != Phase::open) {
        // The phase word is copied into a string before fail() runs, because fail() changes the
        // phase and then frees the state.
        return fail(invalid_state_error("write a unit", std::string(detail::phase_word(state_->phase))));
    }
    // The id is registered before the keys are validated: every failure ends the writer, so this
    // reports exactly what checking first and registering after would, with one lookup instead of
    // two (each a disk probe once the registry has spilled).
    auto registered = state_->unit_ids.register_id(unit_id);
    if (!registered) return fail(registry_write_error(registered.error()));
    if (!registered.value().inserted) {
        return fail(duplicate_key_error(std::string(detail::k_units_path), std::string(unit_id)));
    }
    auto valid = detail::validate_unit_keys(unit_id, unit);
    if (!valid) return fail(std::move(valid).error());
    detail::LineSink sink(state_->output);
    auto written = detail::render_unit_block(sink, unit_id, unit);
    // Rendering may stop partway through a unit, so the whole output is given up and not just this
    // unit.
    if (!written) return fail(std::move(written).error());
    return {};
}

Status LineFormatWriter::close() {
    // Also succeeds after a failed write or an abort, so success here does not prove that a file
    // exists. The failure was reported by the call that hit it.
    if (!state_) return {};
    // Taking the state out first makes a second close() a no-op and frees the state on every
    // return path.
    std::unique_ptr<detail::WriterState> state = std::move(state_);
    Status outcome{};
    if (state->phase == Phase::open) {
        // Flushing comes before closing because it can still fail, and the file must then be
        // discarded.
        auto flushed = state->output.flush();
        if (flushed) {
            state->phase = Phase::finished;
        } else {
            state->phase = Phase::failed;
            outcome = std::move(flushed);
        }
    } else {
        outcome = err(invalid_state_error("finish", std::string(detail::phase_word(state->phase))));
    }
    if (outcome) {
        state->output.close();
        closed_ = true;
    } else {
        (void)state->output.discard();  // the error that ended the writer is the one returned
        aborted_ = true;
    }
    return outcome;
}

Status LineFormatWriter::abort() {
    if (!state_) return {};
    const int removal_error = state_->output.discard();
    state_.reset();
    aborted_ = true;
    // ENOENT means the file is already gone, which is what abort() wants. Other removal errors are
    // returned here, since removal is the whole purpose of the call, but the writer has ended
    // either way.
    if (removal_error != 0 && removal_error != ENOENT) return err(write_io_error(removal_error, path_));
    return {};
}

}  // namespace vemra::line
