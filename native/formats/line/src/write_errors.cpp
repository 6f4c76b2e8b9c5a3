// The writer's error and the duplicate-key checks run before a unit is written.
#include "vemra/line/write_errors.hpp"

#include <string>

#include "vemra/core/error.hpp"
#include "vemra/core/text.hpp"

namespace vemra::line {

// Builds the error values a line-format write can return, and walks a unit looking for keys
// repeated within one list. Each factory sets the kind and the fields text() needs for it. Both
// unit validators end in validate_keys and differ only in how they name the unit; it sends the
// lists through check_keys and returns the first failure. Paths travel down as callables, each one
// adding its suffix to the callable it captured.
std::string LineFormatWriteError::text() const {
    switch (kind) {
        case Kind::io: return "failed to write Vemra document: " + os_message;
        case Kind::duplicate_key: return "duplicate key " + quote_for_message(key) + " in " + path;
        case Kind::line_too_long:
            return "canonical line is " + std::to_string(length) + " bytes; maximum is " + std::to_string(maximum) +
                   " bytes";
        case Kind::invalid_state: return "cannot " + operation + " while writer is " + state;
    }
    // Reached when kind matches no case. With no default label in the switch, a compiler can still
    // warn about an enumerator that is left out.
    return std::string();
}

LineFormatWriteError LineFormatWriteError::io_error(int error_number, std::optional<std::string> os_path) {
    LineFormatWriteError error;
    error.kind = Kind::io;
    error.error_number = error_number;
    // The message is looked up now and stored, so text() needs only the stored string. The path is
    // kept beside it but is not part of the text.
    error.os_message = os_error_text(error_number);
    error.os_path = std::move(os_path);
    return error;
}

LineFormatWriteError LineFormatWriteError::duplicate(std::string path, std::string key) {
    LineFormatWriteError error;
    error.kind = Kind::duplicate_key;
    error.path = std::move(path);
    error.key = std::move(key);
    return error;
}

LineFormatWriteError LineFormatWriteError::too_long(std::uint64_t length) {
    LineFormatWriteError error;
    error.kind = Kind::line_too_long;
    error.length = length;
    // The limit is stored with the length so that text() can print both numbers.
    error.maximum = k_max_canonical_line_bytes;
    return error;
}

LineFormatWriteError LineFormatWriteError::invalid(std::string operation, std::string state) {
    LineFormatWriteError error;
    error.kind = Kind::invalid_state;
    error.operation = std::move(operation);
    error.state = std::move(state);
    return error;
}

LineFormatWriteError LineFormatWriteError::registry_failure(const RegistryError& failure) {
    LineFormatWriteError error;
    // A registry that fails counts as an I/O failure, so its message gets the same "failed to
    // write" prefix. os_path keeps its default, since no path is passed in here.
    error.kind = Kind::io;
    error.error_number = failure.error_number;
    error.os_message = failure.message;
    return error;
}

namespace {

// Keys of any keyed list, checked in order with a fresh registry.
// Below this many keys a pairwise comparison finds the same first repeat as
// the registry, without drawing a hash key for every short list of every unit.
constexpr std::size_t k_pairwise_key_check_limit = 16;

// Every check below takes the path it names as a function: the path is built only for the
// error, not for each of the many lists of every unit written.
template <class List, class KeyOf, class PathOf>
Result<void, LineFormatWriteError> check_keys(const List& list, KeyOf key_of, PathOf path_of) {
    if (list.size() < 2) return {};
    if (list.size() <= k_pairwise_key_check_limit) {
        // The outer index is the later entry, so the repeat that completes first is the one
        // reported. For keys a, b, b, a, index 2 matches index 1 and b is named, although a
        // repeats too. At the limit of 16 keys this costs at most 120 comparisons.
        for (std::size_t i = 1; i < list.size(); ++i) {
            const std::string& key = key_of(list[i]);
            for (std::size_t j = 0; j < i; ++j) {
                if (key_of(list[j]) == key) return err(LineFormatWriteError::duplicate(path_of(), key));
            }
        }
        return {};
    }
    // The registry lives for one list only, so the same key in two different lists is not a
    // duplicate.
    UnitIdRegistry seen;
    for (const auto& item : list) {
        const std::string& key = key_of(item);
        auto registered = seen.register_id(key);
        // Two outcomes are told apart here: the registry itself failing, and the registry working
        // but finding the key already present.
        if (!registered) return err(LineFormatWriteError::registry_failure(registered.error()));
        if (!registered.value().inserted) return err(LineFormatWriteError::duplicate(path_of(), key));
    }
    return {};
}

const std::string& pair_key(const std::pair<std::string, std::string>& pair) { return pair.first; }

template <class PathOf>
Result<void, LineFormatWriteError> check_extensions(const NativeExtensions& pairs, PathOf path_of) {
    return check_keys(pairs, pair_key, path_of);
}

template <class Map, class PathOf>
Result<void, LineFormatWriteError> check_map_keys(const Map& map, PathOf path_of) {
    // The explicit return type keeps this a reference. Without it the lambda would deduce
    // std::string and copy each key it looks at.
    return check_keys(map, [](const auto& entry) -> const std::string& { return entry.first; }, path_of);
}

template <class PathOf>
Result<void, LineFormatWriteError> check_comments(const std::vector<NativeComment>& comments, PathOf base_of) {
    for (std::size_t n = 0; n < comments.size(); ++n) {
        // The index counts from zero: with the base "ctx", a repeat in the origin of the second
        // comment is reported at "ctx.comments[1].origin.extensions". The lambda captures n by
        // reference, so it may be used only within this iteration.
        auto path_of = [&] { return base_of() + ".comments[" + std::to_string(n) + "]"; };
        auto own = check_extensions(comments[n].extensions, [&] { return path_of() + ".extensions"; });
        if (!own) return own;
        if (comments[n].origin) {
            auto origin = check_extensions(comments[n].origin->extensions,
                                           [&] { return path_of() + ".origin.extensions"; });
            if (!origin) return origin;
        }
    }
    return {};
}

template <class PathOf>
Result<void, LineFormatWriteError> check_tie_attributes(const NativeTagMap& map, PathOf base_of) {
    // Covers only the pairs inside each entry. The keys of the map itself are the business of
    // check_map_keys, which validate_keys runs first.
    for (const auto& [key, tie] : map) {
        auto ok = check_extensions(tie.attributes, [&] {
            return base_of() + "[" + quote_for_message(key) + "].attributes";
        });
        if (!ok) return ok;
    }
    return {};
}

template <class RootOf>
Result<void, LineFormatWriteError> validate_keys(const NativeUnit& unit, RootOf root_of) {
// Returns from validate_keys on the first failure. The do/while (false) wrapper makes the macro a
// single statement, which the unbraced ifs below rely on.
#define VEMRA_CHECK(expr)             \
    do {                              \
        auto checked = (expr);        \
        if (!checked) return checked; \
    } while (false)
    // The returned lambda refers to root_of, a parameter of this function, and keeps the suffix as
    // a bare pointer. Pass it string literals and do not let it outlive the call.
    auto under = [&](const char* suffix) { return [&root_of, suffix] { return root_of() + suffix; }; };
    // The order of the checks decides which repeat is reported when a unit has several: unit-level
    // lists come before anything inside a target. Locales are proved unique here, so a path such
    // as ".targets[...]" built in the loop below names exactly one target.
    VEMRA_CHECK(check_map_keys(unit.targets, under(".targets")));
    VEMRA_CHECK(check_extensions(unit.extensions, under(".extensions")));
    if (unit.plural) VEMRA_CHECK(check_extensions(unit.plural->extensions, under(".plural.extensions")));
    VEMRA_CHECK(check_extensions(unit.meta.extensions, under(".meta.extensions")));
    VEMRA_CHECK(check_comments(unit.comments, root_of));
    if (unit.previous_context) {
        VEMRA_CHECK(check_extensions(unit.previous_context->extensions, under(".previous_context.extensions")));
    }
    if (unit.next_context) {
        VEMRA_CHECK(check_extensions(unit.next_context->extensions, under(".next_context.extensions")));
    }
    if (unit.tags) {
        // Tag keys are checked before the attributes of the tags, so that the key in an attribute
        // path identifies one entry.
        VEMRA_CHECK(check_map_keys(unit.tags->source_tag_map, under(".tags.source_tag_map")));
        VEMRA_CHECK(check_map_keys(unit.tags->target_tag_map, under(".tags.target_tag_map")));
        VEMRA_CHECK(check_tie_attributes(unit.tags->source_tag_map, under(".tags.source_tag_map")));
        VEMRA_CHECK(check_tie_attributes(unit.tags->target_tag_map, under(".tags.target_tag_map")));
    }
    for (const auto& [locale, target] : unit.targets) {
        auto path_of = [&] { return root_of() + ".targets[" + quote_for_message(locale) + "]"; };
        // The counterpart of under, rooted at the current target instead of the unit.
        auto below = [&](const char* suffix) { return [&path_of, suffix] { return path_of() + suffix; }; };
        VEMRA_CHECK(check_extensions(target.extensions, below(".extensions")));
        VEMRA_CHECK(check_extensions(target.meta.extensions, below(".meta.extensions")));
        VEMRA_CHECK(check_comments(target.comments, path_of));
        if (target.plural) VEMRA_CHECK(check_extensions(target.plural->extensions, below(".plural.extensions")));
        if (target.tags) {
            VEMRA_CHECK(check_map_keys(target.tags->tag_map, below(".tags.tag_map")));
            VEMRA_CHECK(check_tie_attributes(target.tags->tag_map, below(".tags.tag_map")));
        }
    }
#undef VEMRA_CHECK
    return {};
}

}  // namespace

Result<void, LineFormatWriteError> first_duplicate_key(const std::vector<std::pair<std::string, std::string>>& entries,
                                                       std::string_view path) {
    // The lambda holds only a view and runs before this function returns, so the caller's text has
    // to last just for the call.
    return check_keys(entries, pair_key, [path] { return std::string(path); });
}

std::string unit_context(std::string_view unit_id) { return "unit " + quote_for_message(unit_id); }

Result<void, LineFormatWriteError> validate_native_unit(const NativeUnit& unit, std::string_view context) {
    return validate_keys(unit, [context] { return std::string(context); });
}

Result<void, LineFormatWriteError> detail::validate_unit_keys(std::string_view unit_id, const NativeUnit& unit) {
    return validate_keys(unit, [unit_id] { return unit_context(unit_id); });
}

}  // namespace vemra::line
