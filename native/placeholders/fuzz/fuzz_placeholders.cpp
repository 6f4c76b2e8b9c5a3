// Fuzz target: the first two bytes choose the syntaxes and the limits, the
// rest is the text (made valid UTF-8, as the engine's callers guarantee).
// Detection must give the same answer with plain and with swept balanced
// scans, report exact ordered slices, and agree with projection,
// canonicalisation and reform; projecting the projection changes nothing.
// Then one input in k_tiled_share (chosen by a hash of its bytes, so a
// finding replays) is tiled to 64 KiB and detected and projected again under
// a time bound that a linear scan keeps even with sanitizers and a
// placeholder every few bytes, while a scan that reads up to the placeholder
// limit from every opener (about 65536 bytes per byte) overruns it many times
// over. Tiling every input would spend nearly all of the run on it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vemra/core/text.hpp"
#include "vemra/placeholders/detect.hpp"
#include "vemra/placeholders/projection.hpp"
#include "vemra/placeholders/signature.hpp"
#include "vemra/placeholders/slot.hpp"

namespace {

using namespace vemra::placeholders;

constexpr std::size_t k_compared_bytes = 2048;  // plain scans may cost the square of this
constexpr std::size_t k_tiled_bytes = 1 << 16;
constexpr double k_tiled_seconds = 2.0;
constexpr std::uint64_t k_tiled_share = 1024;

const std::vector<std::vector<std::string>> k_selections = {
    {},
    {"python-brace", "c-printf"},
    {"dotnet-composite", "fluent", "icu-message-format-1", "unicode-message-format-2"},
    {"mustache", "handlebars", "java-message-format"},
    {"python-percent", "ruby-format", "go-format", "java-formatter"},
    {"object-pascal", "gcc-internal", "gfc-internal", "boost", "qt-plural", "smalltalk"},
    {"ecmascript-template", "shell-parameter", "swift-interpolation"},
    {"lisp", "perl-brace", "rust-format", "cxx-std-format", "d-format"},
};

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "%s on a text of %zu bytes\n", what, text.size());
    std::abort();
}

std::string valid_text(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    for (std::size_t pos = 0; pos < text.size();) {
        pos += vemra::core::valid_utf8_prefix(std::string_view(text).substr(pos));
        if (pos < text.size()) text[pos++] = '?';
    }
    return text;
}

void check_slices(const std::string& text, const std::vector<Occurrence>& occurrences) {
    std::uint64_t previous = 0;
    for (const Occurrence& o : occurrences) {
        if (o.start < previous || o.end <= o.start || o.end > text.size()) fail("overlapping occurrence", text);
        if (text.compare(o.start, o.end - o.start, o.original_text) != 0) fail("inexact slice", text);
        if (o.key.empty()) fail("empty key", text);
        previous = o.end;
    }
}

void check_agreement(const std::string& text, const PlaceholderOptions& options) {
    auto adaptive = detect_occurrences(text, options);
    if (text.size() <= k_compared_bytes) {
        auto plain = detect_occurrences(text, options, {BalancedScans::plain_only});
        auto sweep = detect_occurrences(text, options, {BalancedScans::sweep_only});
        if (plain.ok() != adaptive.ok() || plain.ok() != sweep.ok()) fail("scans disagree", text);
        if (plain.ok() && (plain.value() != adaptive.value() || plain.value() != sweep.value())) {
            fail("scans find different occurrences", text);
        }
        if (!plain.ok() && (plain.error().message != sweep.error().message ||
                            plain.error().message != adaptive.error().message)) {
            fail("scans fail differently", text);
        }
    }
    auto canonical = canonicalize_text(text, options);
    auto reformed = reform_target(text, text, text, options);
    // Reform against the text itself fails only where one key stands for values of two kinds.
    const bool mixed_kinds = !reformed.ok() && reformed.error().is(PlaceholderCode::incompatible_target_placeholder);
    if (canonical.ok() != adaptive.ok() || (reformed.ok() || mixed_kinds) != adaptive.ok()) {
        fail("operations disagree", text);
    }
    if (!adaptive.ok()) return;
    check_slices(text, adaptive.value());
    if (reformed.ok() && (reformed.value().text != text || reformed.value().changed)) {
        fail("reform changed its own source", text);
    }
    auto projected = project_text_placeholders(text, options);
    if (!projected.ok()) {
        if (adaptive.value().size() < options.limits.max_occurrences) fail("projection failed", text);
        return;
    }
    const SlotProjection& once = projected.value();
    auto normalized = normalize_slot(once.text, once.parts, once.tag_map);
    if (!normalized.ok() || normalized.value().resolved_text != text) fail("projection does not resolve", text);
    auto twice = project_slot_placeholders(once.text, once.parts, once.tag_map, options);
    if (!twice.ok() || twice.value().text != once.text || twice.value().parts.size() != once.parts.size() ||
        twice.value().tag_map.size() != once.tag_map.size()) {
        fail("projection is not stable", text);
    }
}

void check_linear(const std::string& text, PlaceholderOptions options) {
    if (text.empty()) return;
    std::string tiled;
    tiled.reserve(k_tiled_bytes + text.size());
    while (tiled.size() < k_tiled_bytes) tiled += text;
    options.limits.max_occurrences = UINT64_MAX;
    const auto started = std::chrono::steady_clock::now();
    auto detected = detect_occurrences(tiled, options);
    auto projected = project_text_placeholders(tiled, options);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - started;
    if (detected.ok() != projected.ok()) fail("tiled operations disagree", tiled);
    if (spent.count() > k_tiled_seconds) fail("super-linear detection", tiled);
}

// 64-bit FNV-1a of the input's bytes.
std::uint64_t input_hash(const std::uint8_t* data, std::size_t size) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3u;
    return hash;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::vector<std::string>& names = k_selections[data[0] % k_selections.size()];
    LimitArguments limits;
    if ((data[1] & 1) != 0) {
        limits.max_placeholder_bytes = 1 + data[1] * 4;
        limits.max_nesting = 1 + (data[1] >> 5);
        limits.max_occurrences = 1 + data[1];
    }
    const std::vector<std::string> flags = (data[1] & 2) != 0 ? std::vector<std::string>{"no-c-format"}
                                                               : std::vector<std::string>{};
    auto options = parse_placeholder_options(names, flags, true, limits);
    if (!options.ok()) std::abort();
    const std::string text = valid_text(data + 2, size - 2);
    check_agreement(text, options.value());
    if (input_hash(data, size) % k_tiled_share == 0) check_linear(text, options.value());
    return 0;
}
