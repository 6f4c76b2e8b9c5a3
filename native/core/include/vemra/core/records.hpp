// Native unit records: the form a translation unit takes inside the native
// module, shared by the line-format reader and writer and the codecs.
// Plain value types: they own everything they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vemra::core {

// One-byte enumeration codes. The code of a value is its position in the
// text-form table; 255 is never a code and means "no code".
inline constexpr std::uint8_t k_no_code = 255;

enum class NativeStatus : std::uint8_t {
    new_ = 0,
    draft = 1,
    translated = 2,
    reviewed = 3,
    approved = 4,
    rejected = 5,
    unknown = 6,
};

enum class NativePluralCategory : std::uint8_t {
    generic = 0,
    zero = 1,
    one = 2,
    two = 3,
    few = 4,
    many = 5,
    other = 6,
};

// Code = position (0..60) in k_tie_type_texts.
enum class NativeTieType : std::uint8_t {};

inline constexpr std::size_t k_status_count = 7;
inline constexpr std::size_t k_plural_category_count = 7;
inline constexpr std::size_t k_tie_type_count = 61;

extern const std::string_view k_status_texts[k_status_count];
extern const std::string_view k_plural_category_texts[k_plural_category_count];
extern const std::string_view k_tie_type_texts[k_tie_type_count];

// Text form of a code. Every code of the enumerations has one.
std::string_view status_text(NativeStatus status) noexcept;
std::string_view plural_category_text(NativePluralCategory category) noexcept;
std::string_view tie_type_text(NativeTieType type) noexcept;

// Exact, case-sensitive lookups of a word; std::nullopt when the word has no code.
std::optional<NativeStatus> parse_status_word(std::string_view word) noexcept;
std::optional<NativePluralCategory> parse_plural_category(std::string_view word) noexcept;
std::optional<NativeTieType> parse_tie_type(std::string_view word) noexcept;

// The same lookups as raw bytes -> code (k_no_code when the word has none).
std::uint8_t status_code_of(const char* word, std::size_t length) noexcept;
std::uint8_t plural_category_code_of(const char* word, std::size_t length) noexcept;
std::uint8_t tie_type_code_of(const char* word, std::size_t length) noexcept;

// Ordered (key, value) pairs; extension values are always text natively.
using NativeExtensions = std::vector<std::pair<std::string, std::string>>;

struct NativePlural {
    std::string variant;
    std::optional<std::int64_t> count;
    std::optional<NativePluralCategory> category;
    NativeExtensions extensions;

    friend bool operator==(const NativePlural&, const NativePlural&) = default;
};

struct NativeMeta {
    std::optional<std::int64_t> usage_count;
    std::optional<std::string> last_used;
    std::optional<std::string> first_used;
    std::optional<std::string> created;
    std::optional<std::string> updated;
    std::optional<std::int64_t> max_length;
    std::optional<std::int64_t> min_length;
    NativeExtensions extensions;

    // True when every optional field is absent and there are no extensions.
    bool is_default() const noexcept;

    friend bool operator==(const NativeMeta&, const NativeMeta&) = default;
};

struct NativeOrigin {
    std::optional<std::string> system;
    std::optional<std::string> project;
    std::optional<std::string> creator_id;
    NativeExtensions extensions;

    friend bool operator==(const NativeOrigin&, const NativeOrigin&) = default;
};

struct NativeComment {
    std::string context;
    std::optional<std::string> timestamp;
    std::optional<NativeOrigin> origin;
    std::optional<std::string> context_key;
    NativeExtensions extensions;

    friend bool operator==(const NativeComment&, const NativeComment&) = default;
};

struct NativeAdjacentContext {
    std::optional<std::string> unit_id;
    std::optional<std::string> source;
    std::optional<std::string> target;
    NativeExtensions extensions;

    friend bool operator==(const NativeAdjacentContext&, const NativeAdjacentContext&) = default;
};

struct NativeTie {
    std::string id;
    NativeTieType type{};
    NativeExtensions attributes;
    std::string attribute_data;
    std::int64_t position = 0;
    std::int64_t order = 0;
    std::optional<std::string> pair_id;
    std::optional<std::string> original_name;
    std::optional<std::string> original_text;

    friend bool operator==(const NativeTie&, const NativeTie&) = default;
};

using NativeTagMap = std::vector<std::pair<std::string, NativeTie>>;

enum class NativePartKind : std::uint8_t {
    text = 0,  // `value` holds the text
    code = 1,  // `value` holds the ref naming the inline tag
};

struct NativePart {
    NativePartKind kind = NativePartKind::text;
    std::string value;

    static NativePart text_part(std::string text) { return {NativePartKind::text, std::move(text)}; }
    static NativePart code_part(std::string ref) { return {NativePartKind::code, std::move(ref)}; }
    // The ref of a code part (same storage as value).
    const std::string& ref() const noexcept { return value; }

    friend bool operator==(const NativePart&, const NativePart&) = default;
};

struct NativeTags {
    NativeTagMap source_tag_map;
    NativeTagMap target_tag_map;
    std::vector<NativePart> source_parts;
    std::vector<NativePart> target_parts;

    friend bool operator==(const NativeTags&, const NativeTags&) = default;
};

struct NativeTargetTags {
    NativeTagMap tag_map;
    std::vector<NativePart> parts;

    friend bool operator==(const NativeTargetTags&, const NativeTargetTags&) = default;
};

struct NativeTarget {
    std::optional<std::string> text;
    NativeStatus status = NativeStatus::unknown;
    std::optional<NativeTargetTags> tags;
    std::optional<NativePlural> plural;
    NativeMeta meta;
    std::vector<NativeComment> comments;
    NativeExtensions extensions;

    friend bool operator==(const NativeTarget&, const NativeTarget&) = default;
};

struct NativeUnit {
    std::string source;
    std::optional<std::string> target;
    std::vector<std::pair<std::string, NativeTarget>> targets;
    std::optional<NativePlural> plural;
    std::optional<NativeTags> tags;
    NativeMeta meta;
    NativeStatus status = NativeStatus::unknown;
    std::vector<NativeComment> comments;
    std::optional<NativeAdjacentContext> previous_context;
    std::optional<NativeAdjacentContext> next_context;
    NativeExtensions extensions;

    friend bool operator==(const NativeUnit&, const NativeUnit&) = default;
};

// Unit ids are not part of NativeUnit: units travel as (id, unit) pairs.
using NativeUnitEntry = std::pair<std::string, NativeUnit>;

inline constexpr std::string_view k_default_format_version = "0.1";

struct NativeDocumentHeader {
    std::string source_locale;
    std::optional<std::string> target_locale;
    std::vector<std::string> target_locales;
    std::string format_version{k_default_format_version};
    std::string export_origin;
    std::string export_timestamp;
    std::optional<std::string> source_language;
    std::optional<std::string> target_language;
    std::vector<std::string> target_languages;
    NativeExtensions extensions;

    friend bool operator==(const NativeDocumentHeader&, const NativeDocumentHeader&) = default;
};

}  // namespace vemra::core
