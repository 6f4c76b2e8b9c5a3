// The checks for repeated keys that run before a unit is written.
#include "vemra/line/key_checks.hpp"

#include <string>

#include "vemra/core/text.hpp"
#include "vemra/core/unit_id_registry.hpp"
#include "vemra/line/errors.hpp"

namespace vemra::line {

namespace {

// Keys of any keyed list, checked in order with a fresh registry.
// Below this many keys a pairwise comparison finds the same first repeat as
// the registry, without drawing a hash key for every short list of every unit.
constexpr std::size_t k_pairwise_key_check_limit = 16;

// Every check below takes the path it names as a function: the path is built only for the
// error, not for each of the many lists of every unit written.
template <class List, class KeyOf, class PathOf>
Status check_keys(const List& list, KeyOf key_of, PathOf path_of) {
    // A list of zero or one entry cannot hold a repeat, so it passes before any path is built or
    // any registry is made.
    if (list.size() < 2) return {};
    if (list.size() <= k_pairwise_key_check_limit) {
        // The outer index is the later of the two entries, so the error names the first entry that
        // repeats an earlier one. For the keys a, b, b, a the scan stops at i = 2 and reports b,
        // as the registry loop below would.
        for (std::size_t i = 1; i < list.size(); ++i) {
            const std::string& key = key_of(list[i]);
            for (std::size_t j = 0; j < i; ++j) {
                if (key_of(list[j]) == key) return err(duplicate_key_error(path_of(), key));
            }
        }
        return {};
    }
    // Reached from 17 entries up, where comparing each pair would grow with the square of the
    // list's length.
    UnitIdRegistry seen;
    for (const auto& item : list) {
        const std::string& key = key_of(item);
        auto registered = seen.register_id(key);
        // The registry itself can fail, which is a different result from a repeat: it becomes a
        // registry error, and the path is not built for it.
        if (!registered) return err(registry_write_error(registered.error()));
        // A key that was not inserted has been registered before, so this entry is the second use
        // of the key.
        if (!registered.value().inserted) return err(duplicate_key_error(path_of(), key));
    }
    return {};
}

// Returns a reference into the pair, so check_keys compares keys in place without copying them.
const std::string& pair_key(const std::pair<std::string, std::string>& pair) { return pair.first; }

template <class PathOf>
Status check_extensions(const NativeExtensions& pairs, PathOf path_of) {
    return check_keys(pairs, pair_key, path_of);
}

template <class Map, class PathOf>
Status check_map_keys(const Map& map, PathOf path_of) {
    // The return type is spelled out because a lambda would otherwise return the key by value and
    // copy it at each comparison.
    return check_keys(map, [](const auto& entry) -> const std::string& { return entry.first; }, path_of);
}

// Checks the extensions of each comment and, when it has one, of its origin. The base path comes
// from the caller, so the same code serves the comments of a unit and those of one target; the
// second comment adds ".comments[1]" to that base.
template <class PathOf>
Status check_comments(const std::vector<NativeComment>& comments, PathOf base_of) {
    for (std::size_t n = 0; n < comments.size(); ++n) {
        auto path_of = [&] { return base_of() + ".comments[" + std::to_string(n) + "]"; };
        VEMRA_TRY(check_extensions(comments[n].extensions, [&] { return path_of() + ".extensions"; }));
        if (comments[n].origin) {
            VEMRA_TRY(check_extensions(comments[n].origin->extensions, [&] { return path_of() + ".origin.extensions"; }));
        }
    }
    return {};
}

// Looks inside the entries of a tag map for repeated attribute keys. Repeats among the map's own
// keys are left to check_map_keys, which the callers run first.
template <class PathOf>
Status check_tie_attributes(const NativeTagMap& map, PathOf base_of) {
    // Named members rather than structured bindings: lambdas capture them portably (clang 14 cannot).
    for (const auto& entry : map) {
        const std::string& key = entry.first;
        VEMRA_TRY(check_extensions(entry.second.attributes,
                                   [&] { return base_of() + "[" + quote_for_message(key) + "].attributes"; }));
    }
    return {};
}

template <class RootOf>
Status validate_keys(const NativeUnit& unit, RootOf root_of) {
    // Makes a path function for one suffix. The suffix is captured by value because the parameter
    // is gone once under returns; root_of can be captured by reference because it lives as long as
    // validate_keys runs.
    auto under = [&](const char* suffix) { return [&root_of, suffix] { return root_of() + suffix; }; };
    // The locales are compared before any target is entered, so a repeated locale is reported
    // ahead of a repeat inside one of its targets.
    VEMRA_TRY(check_map_keys(unit.targets, under(".targets")));
    VEMRA_TRY(check_extensions(unit.extensions, under(".extensions")));
    if (unit.plural) VEMRA_TRY(check_extensions(unit.plural->extensions, under(".plural.extensions")));
    VEMRA_TRY(check_extensions(unit.meta.extensions, under(".meta.extensions")));
    VEMRA_TRY(check_comments(unit.comments, root_of));
    if (unit.previous_context) {
        VEMRA_TRY(check_extensions(unit.previous_context->extensions, under(".previous_context.extensions")));
    }
    if (unit.next_context) {
        VEMRA_TRY(check_extensions(unit.next_context->extensions, under(".next_context.extensions")));
    }
    if (unit.tags) {
        // The keys of both maps are checked before their attributes. Once check_tie_attributes
        // puts a key into a path, that key therefore names a single entry.
        VEMRA_TRY(check_map_keys(unit.tags->source_tag_map, under(".tags.source_tag_map")));
        VEMRA_TRY(check_map_keys(unit.tags->target_tag_map, under(".tags.target_tag_map")));
        VEMRA_TRY(check_tie_attributes(unit.tags->source_tag_map, under(".tags.source_tag_map")));
        VEMRA_TRY(check_tie_attributes(unit.tags->target_tag_map, under(".tags.target_tag_map")));
    }
    for (const auto& entry : unit.targets) {
        const std::string& locale = entry.first;
        const NativeTarget& target = entry.second;
        auto path_of = [&] { return root_of() + ".targets[" + quote_for_message(locale) + "]"; };
        // Does for one target what under does for the unit. It refers to path_of, which lives for
        // one turn of the loop, so the functions it makes must not be kept beyond that turn.
        auto below = [&](const char* suffix) { return [&path_of, suffix] { return path_of() + suffix; }; };
        VEMRA_TRY(check_extensions(target.extensions, below(".extensions")));
        VEMRA_TRY(check_extensions(target.meta.extensions, below(".meta.extensions")));
        VEMRA_TRY(check_comments(target.comments, path_of));
        if (target.plural) VEMRA_TRY(check_extensions(target.plural->extensions, below(".plural.extensions")));
        if (target.tags) {
            VEMRA_TRY(check_map_keys(target.tags->tag_map, below(".tags.tag_map")));
            VEMRA_TRY(check_tie_attributes(target.tags->tag_map, below(".tags.tag_map")));
        }
    }
    return {};
}

}  // namespace

// Gives callers the same check for a plain list of pairs. The path is only viewed until a repeat
// is found and is copied into a string at that point.
Status first_duplicate_key(const std::vector<std::pair<std::string, std::string>>& entries,
                                                       std::string_view path) {
    return check_keys(entries, pair_key, [path] { return std::string(path); });
}

std::string unit_context(std::string_view unit_id) { return "unit " + quote_for_message(unit_id); }

// Runs the same checks as detail::validate_unit_keys; here the caller supplies the text that
// starts each reported path.
Status validate_native_unit(const NativeUnit& unit, std::string_view context) {
    return validate_keys(unit, [context] { return std::string(context); });
}

// Starts each reported path with unit_context, so the id is quoted only when a repeat has been
// found.
Status detail::validate_unit_keys(std::string_view unit_id, const NativeUnit& unit) {
    return validate_keys(unit, [unit_id] { return unit_context(unit_id); });
}

}  // namespace vemra::line
