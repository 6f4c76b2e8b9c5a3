// TMX/XLIFF to TMX/XLIFF: the copy check, then the streamed conversion.
#include "vemra/interchange/convert.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vemra/core/locale.hpp"
#include "vemra/core/output.hpp"
#include "vemra/interchange/detail/parser_state.hpp"
#include "vemra/interchange/errors.hpp"
#include "vemra/interchange/output.hpp"
#include "vemra/interchange/unit_writer.hpp"

namespace vemra::interchange {

namespace {

// The datatype given to an XLIFF head when the input offers none.
constexpr std::string_view k_plaintext = "plaintext";


// The validating pass: every record counted, complex ones included; any
// error, also one met after some records, ends the call.
core::Result<std::uint64_t, core::Error> count_strictly(const ConversionRequest& request,
                                                        core::InterchangeHeader& header) {
    ReadOptions options;
    options.format = request.input;
    options.mode = ReadMode::full;
    // Strict reading makes this pass a validation as well as a count, since a byte copy would
    // carry a fault in the source straight into the target.
    options.strict = true;
    options.read_size = request.read_size;
    options.interrupts = request.interrupts;
    VEMRA_TRY_ASSIGN(InterchangeParser parser, open_interchange_read(request.source_path, options));
    std::uint64_t count = 0;
    while (true) {
        RecordBatch batch = read_interchange_records(parser, k_conversion_batch);
        // The error is looked at before the empty test, so a batch that brings an error is not
        // mistaken for the end of the file.
        if (batch.error) return core::err(std::move(*batch.error));
        if (batch.units.empty()) break;
        count += batch.units.size();
    }
    // Taken after the last batch, because elements further on in the file can still add locales
    // that copy_allowed has to see.
    header = parser.header();
    return count;
}

// With no languages requested a copy fits. With just one of them the records have to be rewritten.
// With both, the file must name that source and exactly that one target, compared in normalised
// form, so "pt_BR" in the file matches a request for "pt-BR".
bool copy_allowed(const ConversionRequest& request, const core::InterchangeHeader& file) {
    if (!request.source_language && !request.target_language) return true;
    if (!request.source_language || !request.target_language) return false;
    return file.source_locale &&
           core::normalize_locale(*file.source_locale) == core::normalize_locale(*request.source_language) &&
           file.target_locales.size() == 1 &&
           core::normalize_locale(file.target_locales.front()) == core::normalize_locale(*request.target_language);
}

// The source is opened before the target is created, so an unreadable source leaves the target
// path alone. Each error names the path whose operation failed.
core::Status copy_file(const std::string& source, const std::string& target,
                                          core::InterruptPolicy* interrupts) {
    auto opened = core::open_file(source, O_RDONLY, interrupts);
    if (!opened) return core::err(io_error(opened.error(), source));
    const core::FileDescriptor in = std::move(opened).value();  // closed on every way out
    auto created = core::OutputFile::create(target, interrupts);
    if (!created) return core::err(io_error(created.error(), target));
    core::OutputFile out = std::move(created).value();
    std::vector<char> buffer(core::k_write_buffer_bytes);
    while (true) {
        auto n = core::read_some(in.get(), buffer.data(), buffer.size(), interrupts);
        if (!n) return core::err(io_error(n.error(), source));
        if (n.value() == 0) break;
        auto appended = out.write_through(std::string_view(buffer.data(), n.value()));
        if (!appended) return core::err(io_error(appended.error(), target));
    }
    // Closing is checked like a write, because some file systems report a failed write only then.
    auto closed = out.close();
    if (!closed) return core::err(io_error(closed.error(), target));
    return {};
}

// What the plain records and the head cannot carry.
bool header_declines(const core::InterchangeHeader& header, const ConversionRequest& request) noexcept {
    // A second target locale declines for every pair of formats; a missing single target declines
    // only when the format changes.
    return !header.source_locale || header.target_locales.size() > 1 ||
           (!header.target_locale && request.input != request.output);
}

// Only an XLIFF head needs a datatype, so TMX output gets an empty text. TMX input gives the fixed
// default and its units are not looked at.
std::string head_datatype(const ConversionRequest& request, detail::ParserState& state) {
    if (request.output == Format::tmx) return std::string();
    if (request.input == Format::tmx) return std::string(k_plaintext);
    // The first unit's datatype: the pre-read stops once it has started
    // (or, for an empty unit element, once it is finished and pending).
    const TextPairs* extensions = state.unit ? &state.unit->extensions
                                  : state.pending ? &state.pending->extensions
                                                  : nullptr;
    if (extensions != nullptr) {
        // The first "data_type" entry decides, even if its value is empty; the default applies
        // when there is no such entry.
        for (const auto& [key, value] : *extensions) {
            if (key == "data_type") return value;
        }
    }
    return std::string(k_plaintext);
}

// Has three outcomes: an error, an empty optional when the plain path declines the file, or the
// number of records written.
ConversionResult convert_records(const ConversionRequest& request) {
    ReadOptions options;
    options.format = request.input;
    options.source_language = request.source_language;
    options.target_language = request.target_language;
    options.mode = request.mode;
    options.read_size = request.read_size;
    options.interrupts = request.interrupts;
    VEMRA_TRY_ASSIGN(InterchangeParser parser, open_interchange_read(request.source_path, options));
    // A copy, because the parser goes on changing its own header while records are read; the units
    // are written against the same header as the head of the output.
    const core::InterchangeHeader header = parser.header();
    // Asked before the output is opened, so a file declined here leaves the target path untouched.
    if (header_declines(header, request)) return std::optional<std::uint64_t>();
    const std::string datatype = head_datatype(request, parser.state());
    VEMRA_TRY_ASSIGN(xml::XmlEventWriter writer, open_interchange_output(request.target_path, request.interrupts));
    VEMRA_TRY_ASSIGN(InterchangeOutput output, write_interchange_head(std::move(writer), request.output, header, datatype));
    // An empty target in XLIFF input is kept as a target in the output; from TMX input the pair is
    // left out.
    const bool write_empty_targets = request.input == Format::xliff;
    std::uint64_t count = 0;
    while (true) {
        RecordBatch batch = read_interchange_records(parser, k_conversion_batch);
        if (batch.error) return core::err(std::move(*batch.error));
        if (batch.units.empty()) break;
        // A later XLIFF file element can name a second target locale.
        if (header_declines(parser.header(), request)) return std::optional<std::uint64_t>();
        for (const InterchangeUnit& record : batch.units) {
            // A decline here comes after the output was opened, and earlier units may already have
            // been written. The caller must take the empty optional as no result, whatever the
            // target path holds.
            if (record.complex) return std::optional<std::uint64_t>();
            VEMRA_TRY(write_interchange_unit(output, record, write_empty_targets, header));
            ++count;
        }
    }
    // Reached only once the parser has run dry without an error, so an output that was declined or
    // failed is not finished.
    VEMRA_TRY(finish_interchange(std::move(output)));
    return std::optional<std::uint64_t>(count);
}

}  // namespace

// Compares device and inode instead of the paths, so two spellings, a symbolic link or a hard link
// to one file count as the same. If either path cannot be examined, for example because it does
// not exist yet, the answer is false.
bool same_existing_file(const std::string& a, const std::string& b) noexcept {
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The copy path needs full mode, equal formats and the caller's consent. An error in its strict
// pass is returned at once and not retried by the streamed path. If the file is valid but the
// languages do not allow a copy, convert_records reads the source again from the start.
ConversionResult convert_between_interchange(const ConversionRequest& request) {
    if (request.mode == ReadMode::full && request.input == request.output && request.copy_if_same) {
        core::InterchangeHeader file;
        VEMRA_TRY_ASSIGN(std::uint64_t count, count_strictly(request, file));
        if (copy_allowed(request, file)) {
            VEMRA_TRY(copy_file(request.source_path, request.target_path, request.interrupts));
            return std::optional<std::uint64_t>(count);
        }
    }
    return convert_records(request);
}

}  // namespace vemra::interchange
