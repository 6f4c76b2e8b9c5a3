/*
 * Turns native translation units, with their tags, comments, targets and headers, into Python
 * objects, and interchange units into plain tuples. DataModelClasses::load looks up the model
 * classes, and the converters build nested values first, then pass them by position to a class.
 * Failure takes two routes: a class that raises gives an empty reference with its exception set,
 * which callers hand upwards, while a str or container that cannot be created ends in
 * interpreter_failure. Equal texts share one str within a unit, within a batch and, through the
 * mutex-guarded SharedTexts, across conversions.
 */
#include "to_python.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "from_python.hpp"
#include "support/panic.hpp"
#include "vemra/core/text.hpp"

namespace vemra::py {

using namespace vemra::core;
namespace {

constexpr const char k_structure_module[] = "vemra.data.structure";
constexpr const char k_tag_types_module[] = "vemra.data.tag_types";

// Takes over a new reference and does not return on null, so callers use the result without a
// test. It suits interpreter allocations; calls into model classes go through construct instead,
// whose exceptions are ordinary ones.
ObjectRef checked(PyObject* created, const char* what) {
    if (created == nullptr) interpreter_failure(what);
    return ObjectRef::steal(created);
}

// The interpreter's one str of a short text that recurs (a key, a locale):
// units made by separate calls share it.
ObjectRef interned_text(std::string_view text) {
    // Interning may drop this str and put an equal, already interned one in its place, so the
    // reference is given up first and whichever object comes back is the one owned.
    PyObject* object = text_to_python(text).release();
    PyUnicode_InternInPlace(&object);
    return ObjectRef::steal(object);
}

// The table of shared strs that every conversion in the main interpreter
// uses, made at its first use and never freed: it holds at most a few
// thousand short strs, and it must not drop them after the interpreter has
// gone. Null in any other interpreter.
SharedTexts* interpreter_texts() {
    // A str belongs to the interpreter that made it, so the process-wide table serves the main one
    // alone. On null, load gives the class table a SharedTexts of its own.
    if (PyInterpreterState_Get() != PyInterpreterState_Main()) return nullptr;
    static SharedTexts* const table = new SharedTexts();
    return table;
}

ObjectRef integer_to_python(std::int64_t value) {
    return checked(PyLong_FromLongLong(value), "could not create an int");
}

// An absent number becomes None, so a stored 0 stays distinct from no value.
ObjectRef optional_integer_to_python(const std::optional<std::int64_t>& value) {
    if (!value.has_value()) return ObjectRef::borrow(Py_None);
    return integer_to_python(*value);
}

ObjectRef new_dict() { return checked(PyDict_New(), "could not create a dict"); }
ObjectRef new_list() { return checked(PyList_New(0), "could not create a list"); }

// Calls a data-model class with positional arguments only (borrowed).
template <std::size_t N>
ObjectRef construct(const ObjectRef& cls, const std::array<PyObject*, N>& arguments) {
    // The arguments stay owned by the caller, and their order must be that of the class's
    // constructor, since no names are passed. When the class raises, the result is empty and the
    // exception stays set, so callers must test it before using it.
    return ObjectRef::steal(PyObject_Vectorcall(cls.get(), arguments.data(), N, nullptr));
}

// A name of a data-model module or class, looked up at every call. In a plain module the
// module's own dictionary is read first: for these names it holds what attribute access
// finds, without the type look-up that attribute access makes first.
bool fetch(PyObject* owner, const char* name, ObjectRef& out) {
    PyObject* key = attribute_name(name);
    if (key == nullptr) return false;
    if (PyModule_CheckExact(owner)) {
        PyObject* found = nullptr;
        // A status of 1 hands over a new reference and -1 leaves an exception set. With 0 the name
        // is not in the dictionary, and the attribute access below decides, raising AttributeError
        // if it finds nothing either.
        const int status = PyDict_GetItemRef(PyModule_GetDict(owner), key, &found);
        if (status < 0) return false;
        if (status > 0) {
            out = ObjectRef::steal(found);
            return true;
        }
    }
    out = ObjectRef::steal(PyObject_GetAttr(owner, key));
    return static_cast<bool>(out);
}

ObjectRef comments_to_list(const DataModelClasses& classes, const std::vector<NativeComment>& comments);
// The default for `unit` stands on this declaration because C++ does not let the definition below
// repeat it.
ObjectRef plural_to_object(const DataModelClasses& classes, const NativePlural& plural, UnitTexts* unit = nullptr);
ObjectRef meta_to_object(const DataModelClasses& classes, const NativeMeta& meta);
ObjectRef context_to_object(const ObjectRef& cls, const std::optional<std::string>& first,
                            const std::optional<std::string>& second,
                            const std::optional<std::string>& third, const NativeExtensions& extensions);

// With `unit` given, the variant is shared with the unit's equal texts and
// joins them.
ObjectRef plural_to_object(const DataModelClasses& classes, const NativePlural& plural, UnitTexts* unit) {
    // The look-up comes before any str is made: a variant equal to the unit's source, for
    // instance, reuses that object, and a new variant is added so that later texts of the unit can
    // reuse it in turn.
    PyObject* same = unit != nullptr ? unit->find(plural.variant) : nullptr;
    ObjectRef variant = same != nullptr ? ObjectRef::borrow(same) : text_to_python(plural.variant);
    if (unit != nullptr && same == nullptr) unit->add(plural.variant, variant.get());
    ObjectRef count = optional_integer_to_python(plural.count);
    ObjectRef category = ObjectRef::borrow(Py_None);
    if (plural.category.has_value()) {
        // The member is a borrowed pointer kept alive by the class table. Null means that the enum
        // class raised, and the empty result passes that exception on.
        PyObject* member = classes.plural_category_member(*plural.category);
        if (member == nullptr) return {};
        category = ObjectRef::borrow(member);
    }
    ObjectRef extensions = native_extensions_to_dict(classes, plural.extensions, unit);
    return construct<4>(classes.plural, {variant.get(), count.get(), category.get(), extensions.get()});
}

// The local order is free, but the argument list is positional: usage count, the four time texts,
// then maximum before minimum length, then extensions. Swapping two of the same type would raise
// no error here.
ObjectRef meta_to_object(const DataModelClasses& classes, const NativeMeta& meta) {
    ObjectRef usage_count = optional_integer_to_python(meta.usage_count);
    ObjectRef last_used = optional_text_to_python(meta.last_used);
    ObjectRef first_used = optional_text_to_python(meta.first_used);
    ObjectRef created = optional_text_to_python(meta.created);
    ObjectRef updated = optional_text_to_python(meta.updated);
    ObjectRef max_length = optional_integer_to_python(meta.max_length);
    ObjectRef min_length = optional_integer_to_python(meta.min_length);
    ObjectRef extensions = native_extensions_to_dict(classes, meta.extensions);
    return construct<8>(classes.meta, {usage_count.get(), last_used.get(), first_used.get(),
                                       created.get(), updated.get(), max_length.get(),
                                       min_length.get(), extensions.get()});
}

// Serves two classes of the same shape, three optional texts followed by extensions:
// AdjacentContext gets unit id, source and target, Origin gets system, project and creator id. Its
// extensions use the overload without shared texts, which is why it needs no class table.
ObjectRef context_to_object(const ObjectRef& cls, const std::optional<std::string>& first,
                            const std::optional<std::string>& second,
                            const std::optional<std::string>& third, const NativeExtensions& extensions) {
    ObjectRef a = optional_text_to_python(first);
    ObjectRef b = optional_text_to_python(second);
    ObjectRef c = optional_text_to_python(third);
    ObjectRef pairs = native_extensions_to_dict(extensions);
    return construct<4>(cls, {a.get(), b.get(), c.get(), pairs.get()});
}

// An absent context is None, not an empty reference, so the caller's null test still means that
// construction failed.
ObjectRef optional_context(const DataModelClasses& classes,
                           const std::optional<NativeAdjacentContext>& context) {
    if (!context.has_value()) return ObjectRef::borrow(Py_None);
    return context_to_object(classes.adjacent_context, context->unit_id, context->source,
                             context->target, context->extensions);
}

ObjectRef comments_to_list(const DataModelClasses& classes, const std::vector<NativeComment>& comments) {
    // Sized once; slots not yet filled are NULL, which a list dropped after a
    // failure tolerates.
    ObjectRef list = checked(PyList_New(static_cast<Py_ssize_t>(comments.size())), "could not create a list");
    Py_ssize_t slot = 0;
    for (const NativeComment& comment : comments) {
        ObjectRef context = text_to_python(comment.context);
        ObjectRef timestamp = optional_text_to_python(comment.timestamp);
        ObjectRef origin = ObjectRef::borrow(Py_None);
        if (comment.origin.has_value()) {
            const NativeOrigin& o = *comment.origin;
            // A comment without an origin keeps the None set above. An empty reference here means
            // that the class raised, and the partly filled list is dropped on return.
            origin = context_to_object(classes.origin, o.system, o.project, o.creator_id, o.extensions);
            if (!origin) return {};
        }
        ObjectRef context_key = optional_text_to_python(comment.context_key);
        ObjectRef extensions = native_extensions_to_dict(classes, comment.extensions);
        ObjectRef object = construct<5>(classes.comment, {context.get(), timestamp.get(), origin.get(),
                                                          context_key.get(), extensions.get()});
        if (!object) return {};
        // The list slot takes over the reference without counting it, hence the release; the macro
        // also frees no earlier content, which is right only because the slot is still NULL.
        PyList_SET_ITEM(list.get(), slot++, object.release());
    }
    return list;
}

// Builds one locale's target. `part_texts` comes from the unit, so that the segments of all its
// locales share part strs; tags and plural stay None when absent, and the first class that raises
// ends the work with an empty result.
ObjectRef target_to_object(const DataModelClasses& classes, const NativeTarget& target, PartTexts* part_texts) {
    ObjectRef tags = ObjectRef::borrow(Py_None);
    if (target.tags.has_value()) {
        ObjectRef map = native_tag_map_to_dict(classes, target.tags->tag_map);
        if (!map) return {};
        ObjectRef parts = native_parts_to_list(classes, target.tags->parts, part_texts);
        if (!parts) return {};
        tags = construct<2>(classes.target_tags, {map.get(), parts.get()});
        if (!tags) return {};
    }
    ObjectRef plural = ObjectRef::borrow(Py_None);
    if (target.plural.has_value()) {
        // No UnitTexts is passed, so this variant gets its own str even if it equals a text of the
        // unit.
        plural = plural_to_object(classes, *target.plural);
        if (!plural) return {};
    }
    // The status code is the index under which load stored the enum member. The pointer is
    // borrowed and stays valid while the class table lives.
    PyObject* status = classes.statuses[static_cast<std::size_t>(target.status)].get();
    ObjectRef meta = meta_to_object(classes, target.meta);
    if (!meta) return {};
    ObjectRef comments = comments_to_list(classes, target.comments);
    if (!comments) return {};
    ObjectRef extensions = native_extensions_to_dict(classes, target.extensions);
    ObjectRef text = optional_text_to_python(target.text);
    return construct<7>(classes.target_data, {text.get(), status, tags.get(), plural.get(), meta.get(),
                                              comments.get(), extensions.get()});
}

}  // namespace

// Fetches every class and status member the converters need, so that they make no name look-ups of
// their own. nullopt means an import or a look-up failed and its exception is set.
std::optional<DataModelClasses> DataModelClasses::load() {
    ObjectRef structure = ObjectRef::steal(PyImport_ImportModule(k_structure_module));
    if (!structure) return std::nullopt;
    ObjectRef tag_types = ObjectRef::steal(PyImport_ImportModule(k_tag_types_module));
    if (!tag_types) return std::nullopt;

    DataModelClasses table;
    table.texts_ = interpreter_texts();
    // Outside the main interpreter the table owns its texts, which are freed with it. texts_
    // points at the heap object, so it stays right when the table is moved into the returned
    // optional.
    if (table.texts_ == nullptr) {
        table.own_texts_ = std::make_unique<SharedTexts>();
        table.texts_ = table.own_texts_.get();
    }
    ObjectRef status_class;
    PyObject* s = structure.get();
    // The chain stops at the first name that is missing, so no further Python call runs while that
    // look-up's exception is pending.
    if (!fetch(s, "TranslationStatus", status_class) || !fetch(s, "AdjacentContext", table.adjacent_context) ||
        !fetch(s, "BaseStructure", table.base_structure) || !fetch(s, "CodePart", table.code_part) ||
        !fetch(s, "Comment", table.comment) || !fetch(s, "Data", table.data) ||
        !fetch(s, "Meta", table.meta) || !fetch(s, "Origin", table.origin) ||
        !fetch(s, "Plural", table.plural) || !fetch(s, "PluralCategory", table.plural_category)) {
        return std::nullopt;
    }
    // Fetched in this order; stored by status code.
    static constexpr std::pair<const char*, NativeStatus> k_members[] = {
        {"APPROVED", NativeStatus::approved}, {"DRAFT", NativeStatus::draft},
        {"NEW", NativeStatus::new_},          {"REJECTED", NativeStatus::rejected},
        {"REVIEWED", NativeStatus::reviewed}, {"TRANSLATED", NativeStatus::translated},
        {"UNKNOWN", NativeStatus::unknown},
    };
    for (const auto& [name, code] : k_members) {
        // The owner is a class here, not a module, so fetch goes straight to attribute access.
        if (!fetch(status_class.get(), name, table.statuses[static_cast<std::size_t>(code)])) {
            return std::nullopt;
        }
    }
    if (!fetch(s, "Tags", table.tags) || !fetch(s, "TargetData", table.target_data) ||
        !fetch(s, "TargetTags", table.target_tags) || !fetch(s, "TextPart", table.text_part) ||
        !fetch(tag_types.get(), "TieData", table.tie_data) ||
        !fetch(tag_types.get(), "TieType", table.tie_type)) {
        return std::nullopt;
    }
    return table;
}

// Makes the enum member on first use by calling the class with the type's text, then keeps it in a
// slot that even a const table may fill. If the call raises, the slot stays empty, null is
// returned and a later call tries again. The result is borrowed from the slot.
PyObject* DataModelClasses::tie_type_member(NativeTieType type) const {
    // at() checks the range, so a code beyond the slots throws instead of reading past the array.
    ObjectRef& slot = tie_types_.at(static_cast<std::size_t>(type));
    if (!slot) {
        ObjectRef text = text_to_python(tie_type_text(type));
        slot = ObjectRef::steal(PyObject_CallOneArg(tie_type.get(), text.get()));
    }
    return slot.get();
}

// Fills its slots in the same lazy way as tie_type_member: borrowed result, null with the
// exception set on failure, and no failed result remembered.
PyObject* DataModelClasses::plural_category_member(NativePluralCategory category) const {
    ObjectRef& slot = plural_categories_.at(static_cast<std::size_t>(category));
    if (!slot) {
        ObjectRef text = text_to_python(plural_category_text(category));
        slot = ObjectRef::steal(PyObject_CallOneArg(plural_category.get(), text.get()));
    }
    return slot.get();
}

// Returns the entry for a key, adding it if new, or null for a key too long to share. The caller
// must hold mutex_ and finish with the pointer before the next find, which may empty the table.
// Keys a, b, c get entries 0, 1, 2 with links 0 to 1 and 1 to 2. When a comes again it is found
// through the index and linked after 2; from then on b, c and a are each guessed without hashing.
SharedTexts::Entry* SharedTexts::find(std::string_view key) {
    if (key.size() > k_max_shared_key_bytes) return nullptr;
    // Units list their keys in much the same order each time, so the key that
    // came after the last one found is tried before the table.
    if (last_ != k_none) {
        const std::size_t guess = entries_[last_].next;
        // A right guess needs no new link, only the step forward. The text is still compared, so a
        // wrong guess costs one comparison and falls through to the index.
        if (guess != k_none && entries_[guess].text == key) return &entries_[last_ = guess];
    }
    std::size_t found = 0;
    if (auto known = index_.find(key); known != index_.end()) {
        found = known->second;
    } else {
        if (entries_.size() >= k_max_shared_keys) {
            // The table lives as long as the process: once full, it is
            // emptied and fills again with the keys that come next, rather
            // than share no new key from then on.
            index_.clear();
            entries_.clear();
            // The old position no longer exists in the emptied entries, and the link written at
            // the end would go through it. Strs already handed out live on in the objects that
            // refer to them.
            last_ = k_none;
        }
        // Made before the entry is added, so that a failure leaves no entry without its key
        // object.
        ObjectRef object = interned_text(key);
        found = entries_.size();
        Entry& entry = entries_.emplace_back();
        entry.text.assign(key);
        entry.key = std::move(object);
        index_.emplace(entry.text, found);
    }
    // Overwrites any earlier link, so the guess follows the most recent order of keys. The test
    // skips the first key after a start or an emptying, which has no predecessor.
    if (last_ != k_none) entries_[last_].next = found;
    last_ = found;
    return &entries_[found];
}

// Keeps a few recent values for each key in a ring. When it is full, a new value replaces the one
// stored longest ago, however often that one was reused. Long values bypass the ring. The caller
// must hold mutex_, since the entry is changed.
ObjectRef SharedTexts::shared_value(Entry& entry, std::string_view value) {
    if (value.size() > k_max_shared_value_bytes) return text_to_python(value);
    for (const Value& known : entry.values) {
        // The object test tells an unused slot from a stored empty text: both have an empty
        // `text`, and without it an empty value would match a slot that holds no str.
        if (known.object && known.text == value) return ObjectRef::borrow(known.object.get());
    }
    ObjectRef v = text_to_python(value);
    Value& slot = entry.values[entry.next_value];
    // The index wraps round: with 4 slots, say, it would run 0, 1, 2, 3 and then 0 again.
    entry.next_value = (entry.next_value + 1) % k_shared_values_per_key;
    slot.text.assign(value);
    slot.object = ObjectRef::borrow(v.get());
    return v;
}

// Gives the strs for one extension pair. One lock covers both the key look-up and the use of its
// entry, because another thread's find could empty the table in between.
std::pair<ObjectRef, ObjectRef> SharedTexts::item(std::string_view key, std::string_view value,
                                                  const UnitTexts* unit) {
    std::lock_guard<std::mutex> hold(mutex_);
    Entry* entry = find(key);
    ObjectRef k = entry != nullptr ? ObjectRef::borrow(entry->key.get()) : text_to_python(key);
    if (unit != nullptr) {
        // A value equal to a text of the unit takes that str and is not stored under the key, so
        // it uses up none of the key's few slots.
        if (PyObject* same = unit->find(value)) return {std::move(k), ObjectRef::borrow(same)};
    }
    // A key too long to share has no entry to keep values under, so its value gets a str of its
    // own as well.
    if (entry == nullptr) return {std::move(k), text_to_python(value)};
    return {std::move(k), shared_value(*entry, value)};
}

// Writes the pairs to scratch_ as one byte string, each text preceded by its length. The lengths
// keep different splits apart: key ab with value c gives 2, ab, 1, c, while key a with value bc
// gives 1, a, 2, bc. Each of these takes 8 bytes of lengths and 3 of text, 11 in all. Returns
// false, with scratch_ unchanged, when the total is over the limit.
bool AttributeTemplates::serialise(const NativeExtensions& attributes) {
    constexpr std::size_t prefix = sizeof(std::uint32_t);
    std::size_t total = 0;
    for (const auto& [key, value] : attributes) total += 2 * prefix + key.size() + value.size();
    if (total > k_max_template_bytes) return false;
    // Sized once and filled with plain copies: this runs for every record.
    scratch_.resize(total);
    char* out = scratch_.data();
    // Advances `out` past each text written. The length is copied as bytes because the texts
    // before it can leave `out` at an address not aligned for a 32-bit number. The total above
    // counts the same bytes, so the writes end exactly at the buffer's end.
    auto put = [&out](std::string_view text) {
        const auto size = static_cast<std::uint32_t>(text.size());
        std::memcpy(out, &size, prefix);
        std::memcpy(out + prefix, text.data(), text.size());
        out += prefix + text.size();
    };
    for (const auto& [key, value] : attributes) {
        put(key);
        put(value);
    }
    return true;
}

// Shares the str of a key that has no value to go with it, such as a locale or a tag reference. A
// key over the length limit gets a new str each time.
ObjectRef SharedTexts::key(std::string_view text) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (Entry* entry = find(text)) return ObjectRef::borrow(entry->key.get());
    return text_to_python(text);
}

// Shares a value under the name of the field it belongs to, as extension values are shared under
// their key. Both use the same entries, so an extension key spelled like a field shares that
// field's ring.
ObjectRef SharedTexts::field_text(std::string_view field, std::string_view text) {
    // The interpreter shares the empty str and single characters itself.
    if (text.size() <= 1) return text_to_python(text);
    std::lock_guard<std::mutex> hold(mutex_);
    Entry* entry = find(field);
    if (entry == nullptr) return text_to_python(text);
    return shared_value(*entry, text);
}

// Shares part texts through a fixed table in which each text has exactly one possible slot. Two
// texts that fall on the same slot replace each other, which costs a new str but never gives a
// wrong one, since the stored text is compared.
ObjectRef SharedTexts::part_text(std::string_view text) {
    if (text.size() > k_max_shared_part_bytes) return text_to_python(text);
    std::lock_guard<std::mutex> hold(mutex_);
    // The slots are allocated on first use, so a table that never sees a part text does not pay
    // for them.
    if (part_slots_.empty()) part_slots_.resize(k_part_slots);
    // The mask picks a slot only if k_part_slots is a power of two: with 8 slots, a hash of 13
    // would give 13 & 7 = 5. With another count some slots would never be used.
    PartSlot& slot = part_slots_[std::hash<std::string_view>{}(text) & (k_part_slots - 1)];
    if (slot.object && slot.text == text) return ObjectRef::borrow(slot.object.get());
    ObjectRef object = text_to_python(text);
    slot.text.assign(text);
    slot.object = ObjectRef::borrow(object.get());
    return object;
}

namespace {

// Widens the ASCII bytes [s, s + n) into `out`.
template <class Unit>
void widen_ascii(Unit* out, const unsigned char* s, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<Unit>(s[i]);
}

// Writes the characters of the well-formed UTF-8 text [s, s + n), each run
// of ASCII at once.
template <class Unit>
void fill(Unit* out, const unsigned char* s, std::size_t n) noexcept {
    // `out` must have room for every character, and Unit must be wide enough for the largest,
    // because the cast cuts off higher bits without a check. The caller's first pass settles both.
    for (std::size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            const std::size_t run = ascii_run(s + i, n - i);
            widen_ascii(out, s + i, run);
            out += run;
            i += run;
            continue;
        }
        // The lead byte gives the length: 41 C3 A9 is a run of one ASCII byte, then a sequence of
        // two that yields E9, so three bytes become two units.
        const std::size_t length = utf8_length(s[i]);
        *out++ = static_cast<Unit>(utf8_code_point(s + i, length));
        i += length;
    }
}

}  // namespace

// The str is made in its final width at once: one pass checks the text and
// finds the number of characters and the widest lead byte (which alone fixes
// the width), the second writes them. Anything the interpreter's own decoder
// should judge (text that is not well-formed UTF-8) and single characters
// (which it shares) go to that decoder.
ObjectRef text_to_python(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    // The null error mode is the strict one: ill-formed text makes the decoder raise, and checked
    // then ends the call. No replacement characters are put in.
    auto interpreter_decoded = [&] {
        return checked(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(n), nullptr),
                       "could not create a str from native text");
    };
    auto new_str = [](std::size_t count, Py_UCS4 widest) {
        return checked(PyUnicode_New(static_cast<Py_ssize_t>(count), widest), "could not create a str from native text");
    };
    const std::size_t ascii = ascii_run(s, n);
    if (ascii == n) {
        if (n <= 1) return interpreter_decoded();
        // The limit 0x7F makes the interpreter mark the str as ASCII and store one byte per
        // character, so the bytes can be copied as they are.
        ObjectRef str = new_str(n, 0x7F);
        std::memcpy(PyUnicode_DATA(str.get()), s, n);
        return str;
    }
    // The ASCII prefix is counted already, one character per byte, and the scan starts behind it.
    // Its length is used again when writing, so the prefix is not searched twice.
    std::size_t count = ascii;
    unsigned char widest_lead = 0;
    for (std::size_t i = ascii; i < n;) {
        if (s[i] < 0x80) {
            const std::size_t run = ascii_run(s + i, n - i);
            i += run;
            count += run;
            continue;
        }
        const std::size_t length = utf8_sequence_length(s + i, n - i);
        // A length of 0 marks a sequence that is not well-formed. No str has been made yet, so
        // there is nothing to undo.
        if (length == 0) return interpreter_decoded();
        widest_lead = std::max(widest_lead, s[i]);
        i += length;
        ++count;
    }
    // At least one character is not ASCII here, so this catches a text of exactly one character,
    // such as C3 A9.
    if (count <= 1) return interpreter_decoded();
    // Leads C2 and C3 start U+0080..U+00FF, up to EF the rest of the first
    // plane, F0..F4 the planes above.
    const Py_UCS4 widest = widest_lead < 0xC4 ? 0xFF : widest_lead < 0xF0 ? 0xFFFF : 0x10FFFF;
    // The width must be the narrowest that fits, because the interpreter's comparison of strs
    // relies on it. For C3 A9 E2 82 AC the count is 2 and the widest lead E2, so the str holds two
    // characters of two bytes each.
    ObjectRef str = new_str(count, widest);
    void* data = PyUnicode_DATA(str.get());
    // Each case writes the known ASCII prefix first and the mixed rest after it. With one byte per
    // character the prefix is a plain copy; the wider kinds must widen it.
    switch (PyUnicode_KIND(str.get())) {
        case PyUnicode_1BYTE_KIND:
            std::memcpy(data, s, ascii);
            fill(static_cast<Py_UCS1*>(data) + ascii, s + ascii, n - ascii);
            break;
        case PyUnicode_2BYTE_KIND:
            widen_ascii(static_cast<Py_UCS2*>(data), s, ascii);
            fill(static_cast<Py_UCS2*>(data) + ascii, s + ascii, n - ascii);
            break;
        default:
            widen_ascii(static_cast<Py_UCS4*>(data), s, ascii);
            fill(static_cast<Py_UCS4*>(data) + ascii, s + ascii, n - ascii);
            break;
    }
    return str;
}

// Only a missing text becomes None; a text that is present but empty stays an empty str.
ObjectRef optional_text_to_python(const std::optional<std::string>& text) {
    if (!text.has_value()) return ObjectRef::borrow(Py_None);
    return text_to_python(*text);
}

ObjectRef text_list_to_python(const std::vector<std::string>& texts) {
    ObjectRef list = new_list();
    for (const std::string& text : texts) {
        ObjectRef item = text_to_python(text);
        // Append takes a reference of its own, so `item` keeps and later drops its own one, unlike
        // the slot macros elsewhere, which take the caller's.
        if (PyList_Append(list.get(), item.get()) < 0) interpreter_failure("could not append to a list");
    }
    return list;
}

ObjectRef text_tuple_to_python(const std::vector<std::string>& texts) {
    ObjectRef tuple = checked(PyTuple_New(static_cast<Py_ssize_t>(texts.size())), "could not create a tuple");
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // The macro takes over the released reference. If a text fails halfway, the remaining
        // slots are still NULL, which dropping the tuple allows.
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), text_to_python(texts[i]).release());
    }
    return tuple;
}

// Makes new strs for every pair, for callers that have no class table at hand. Should a key come
// twice, the dict keeps its first position and the last value.
ObjectRef native_extensions_to_dict(const NativeExtensions& extensions) {
    ObjectRef dict = new_dict();
    for (const auto& [key, value] : extensions) {
        ObjectRef k = text_to_python(key);
        ObjectRef v = text_to_python(value);
        if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) interpreter_failure("could not fill a dict");
    }
    return dict;
}

// The same dict as the overload above, but its strs come from the shared table and, with `unit`
// given, from the unit's own texts. The lock is taken anew for each pair, not once for the whole
// dict.
ObjectRef native_extensions_to_dict(const DataModelClasses& classes, const NativeExtensions& extensions,
                                    const UnitTexts* unit) {
    ObjectRef dict = new_dict();
    for (const auto& [key, value] : extensions) {
        auto [k, v] = classes.texts().item(key, value, unit);
        if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) interpreter_failure("could not fill a dict");
    }
    return dict;
}

// Turns a segment into a list of text and code parts in their order. Text parts go through the
// unit's PartTexts when given, otherwise straight to the shared slots. An empty result means that
// a part class raised.
ObjectRef native_parts_to_list(const DataModelClasses& classes, const std::vector<NativePart>& parts,
                               PartTexts* texts) {
    // Sized once; slots not yet filled are NULL, which a list dropped after a
    // failure tolerates.
    ObjectRef list = checked(PyList_New(static_cast<Py_ssize_t>(parts.size())), "could not create a list");
    Py_ssize_t slot = 0;
    for (const NativePart& part : parts) {
        const bool text = part.kind == NativePartKind::text;
        // A code's ref is the key of its tie, and so shared like it.
        ObjectRef value = !text ? classes.texts().key(part.value)
                          : texts != nullptr ? texts->get(part.value, classes.texts())
                                             : classes.texts().part_text(part.value);
        const ObjectRef& cls = text ? classes.text_part : classes.code_part;
        ObjectRef object = ObjectRef::steal(PyObject_CallOneArg(cls.get(), value.get()));
        if (!object) return {};
        PyList_SET_ITEM(list.get(), slot++, object.release());
    }
    return list;
}

// Looks through the unit's own texts first, which needs no lock. The first k_capacity distinct
// texts are remembered and none is replaced; later ones still get their str from the shared slots.
// Two texts that compete for one shared slot can both be kept here.
ObjectRef PartTexts::get(std::string_view text, SharedTexts& shared) {
    for (const Entry& entry : entries_) {
        if (entry.text == text) return ObjectRef::borrow(entry.object);
    }
    ObjectRef object = shared.part_text(text);
    if (entries_.size() < k_capacity) entries_.push_back({text, object.get()});
    return object;
}

// Builds the dict of ties by key. An empty result means that a class raised or the dict could not
// take an item, with the exception set; a map without ties gives an empty dict, so callers can
// tell the two apart.
ObjectRef native_tag_map_to_dict(const DataModelClasses& classes, const NativeTagMap& map) {
    SharedTexts& texts = classes.texts();
    auto optional_field = [&texts](std::string_view field, const std::optional<std::string>& text) {
        return text.has_value() ? texts.field_text(field, *text) : ObjectRef::borrow(Py_None);
    };
    ObjectRef dict = new_dict();
    for (const auto& [key, tie] : map) {
        ObjectRef k = texts.key(key);
        // When the id equals the key, one str serves both without a second look-up under the lock.
        ObjectRef id = tie.id == key ? ObjectRef::borrow(k.get()) : texts.key(tie.id);
        PyObject* type = classes.tie_type_member(tie.type);
        if (type == nullptr) return {};
        ObjectRef attributes = classes.attribute_templates().dict(
            tie.attributes, [&] { return native_extensions_to_dict(classes, tie.attributes); });
        ObjectRef attribute_data = texts.field_text("attribute_data", tie.attribute_data);
        ObjectRef position = integer_to_python(tie.position);
        ObjectRef order = integer_to_python(tie.order);
        // The same few codes recur from unit to unit (their pairs, element
        // names, markup and placeholders), and so do these texts.
        ObjectRef pair_id = optional_field("pair_id", tie.pair_id);
        ObjectRef original_name = optional_field("original_name", tie.original_name);
        ObjectRef original_text = optional_field("original_text", tie.original_text);
        ObjectRef object = construct<9>(
            classes.tie_data, {id.get(), type, attributes.get(), attribute_data.get(), position.get(),
                               order.get(), pair_id.get(), original_name.get(), original_text.get()});
        if (!object) return {};
        // The dict takes its own references to key and value; the local ones are dropped at the
        // end of each round.
        if (PyDict_SetItem(dict.get(), k.get(), object.get()) < 0) return {};
    }
    return dict;
}

namespace {

// A unit's Data, its texts shared with those of `texts` (and among
// themselves) where equal.
ObjectRef unit_to_data(const DataModelClasses& classes, const NativeUnit& unit, UnitTexts& texts) {
    // A translation keeps many pieces of its source (names, numbers, words
    // between codes): the text parts of all the unit's segments share strs.
    PartTexts part_texts;
    // Gives equal texts of the unit one str: a target that repeats its source gets the source's
    // object. New texts are added, so what is converted first is there for what follows.
    auto unit_text = [&texts](std::string_view text) {
        if (PyObject* same = texts.find(text)) return ObjectRef::borrow(same);
        ObjectRef object = text_to_python(text);
        texts.add(text, object.get());
        return object;
    };
    ObjectRef source = unit_text(unit.source);
    ObjectRef target = unit.target.has_value() ? unit_text(*unit.target) : ObjectRef::borrow(Py_None);
    ObjectRef targets = new_dict();
    for (const auto& [locale, target] : unit.targets) {
        // Every locale gets the same PartTexts, so a piece of text common to several targets is
        // one object.
        ObjectRef object = target_to_object(classes, target, &part_texts);
        if (!object) return {};
        ObjectRef key = classes.texts().key(locale);
        if (PyDict_SetItem(targets.get(), key.get(), object.get()) < 0) return {};
    }
    ObjectRef plural = ObjectRef::borrow(Py_None);
    if (unit.plural.has_value()) {
        // Comes after source and target, whose strs the variant can then reuse.
        plural = plural_to_object(classes, *unit.plural, &texts);
        if (!plural) return {};
    }
    ObjectRef tags = ObjectRef::borrow(Py_None);
    if (unit.tags.has_value()) {
        const NativeTags& t = *unit.tags;
        // The four pieces are tested one by one, because a call into Python must not start while
        // an earlier one's exception is pending. What was already made is released on return.
        ObjectRef source_map = native_tag_map_to_dict(classes, t.source_tag_map);
        if (!source_map) return {};
        ObjectRef target_map = native_tag_map_to_dict(classes, t.target_tag_map);
        if (!target_map) return {};
        ObjectRef source_parts = native_parts_to_list(classes, t.source_parts, &part_texts);
        if (!source_parts) return {};
        ObjectRef target_parts = native_parts_to_list(classes, t.target_parts, &part_texts);
        if (!target_parts) return {};
        tags = construct<4>(classes.tags, {source_map.get(), target_map.get(), source_parts.get(),
                                           target_parts.get()});
        if (!tags) return {};
    }
    ObjectRef comments = comments_to_list(classes, unit.comments);
    if (!comments) return {};
    ObjectRef previous_context = optional_context(classes, unit.previous_context);
    if (!previous_context) return {};
    ObjectRef next_context = optional_context(classes, unit.next_context);
    if (!next_context) return {};
    ObjectRef meta = meta_to_object(classes, unit.meta);
    if (!meta) return {};
    PyObject* status = classes.statuses[static_cast<std::size_t>(unit.status)].get();
    // Source, target and plural variant are all in `texts` by now, so an extension value that
    // repeats one of them reuses its str. The values themselves are looked up but not added.
    ObjectRef extensions = native_extensions_to_dict(classes, unit.extensions, &texts);
    // The order here is the constructor's, not the order of the work above: meta stands between
    // tags and status, for example.
    return construct<11>(classes.data,
                         {source.get(), target.get(), targets.get(), plural.get(), tags.get(), meta.get(),
                          status, comments.get(), previous_context.get(), next_context.get(),
                          extensions.get()});
}

}  // namespace

ObjectRef native_unit_to_data(const DataModelClasses& classes, const NativeUnit& unit) {
    UnitTexts texts;
    return unit_to_data(classes, unit, texts);
}

// Makes the id's str and the unit's Data together. When a model class raises, the second reference
// is empty but the first is still set, so callers must test the second.
std::pair<ObjectRef, ObjectRef> native_unit_entry(const DataModelClasses& classes, std::string_view id,
                                                  const NativeUnit& unit) {
    // Made first, so that a source equal to the id shares its str.
    ObjectRef key = text_to_python(id);
    UnitTexts texts;
    texts.add(id, key.get());
    ObjectRef data = unit_to_data(classes, unit, texts);
    return {std::move(key), std::move(data)};
}

// Turns a batch into a list of (id, data) tuples and uses up the units on the way. If a class
// raises, the result is empty and the units converted before it are already blank, so the batch
// cannot be converted again.
ObjectRef unit_entries_to_list(const DataModelClasses& classes, std::vector<NativeUnitEntry>& units) {
    CollectorPause pause;
    // Sized once; the slots not yet filled are NULL, which a list being
    // dropped after a failure tolerates.
    ObjectRef list = ObjectRef::steal(PyList_New(static_cast<Py_ssize_t>(units.size())));
    if (!list) interpreter_failure("could not create a list");
    Py_ssize_t slot = 0;
    for (NativeUnitEntry& entry : units) {
        auto [id, data] = native_unit_entry(classes, entry.first, entry.second);
        if (!data) return ObjectRef();
        // A bare pointer is enough here: once the tuple exists, nothing before the list takes it
        // can throw, so it cannot leak.
        PyObject* pair = PyTuple_New(2);
        if (pair == nullptr) interpreter_failure("could not create a tuple");
        // The tuple takes both references.
        PyTuple_SET_ITEM(pair, 0, id.release());
        PyTuple_SET_ITEM(pair, 1, data.release());
        PyList_SET_ITEM(list.get(), slot++, pair);
        // Frees the native copy as soon as its Python object exists, so that the whole batch is
        // not held twice at the end. The id in entry.first is left alone.
        entry.second = NativeUnit{};
    }
    return list;
}

// `data` is borrowed from the caller and goes in as the third argument. The header's texts are
// made without sharing, so no UnitTexts or shared table is involved.
ObjectRef native_header_to_structure(const DataModelClasses& classes,
                                     const NativeDocumentHeader& header, PyObject* data) {
    ObjectRef source_locale = text_to_python(header.source_locale);
    ObjectRef target_locale = optional_text_to_python(header.target_locale);
    ObjectRef target_locales = text_tuple_to_python(header.target_locales);
    ObjectRef format_version = text_to_python(header.format_version);
    ObjectRef export_origin = text_to_python(header.export_origin);
    ObjectRef export_timestamp = text_to_python(header.export_timestamp);
    ObjectRef source_language = optional_text_to_python(header.source_language);
    ObjectRef target_language = optional_text_to_python(header.target_language);
    ObjectRef target_languages = text_tuple_to_python(header.target_languages);
    ObjectRef extensions = native_extensions_to_dict(header.extensions);
    return construct<11>(classes.base_structure,
                         {source_locale.get(), target_locale.get(), data, target_locales.get(),
                          format_version.get(), export_origin.get(), export_timestamp.get(),
                          source_language.get(), target_language.get(), target_languages.get(),
                          extensions.get()});
}

namespace {

// Status words and locales repeat in every unit: each distinct one becomes a
// Python string once per batch, the interned one, which later batches share.
class RepeatedTexts {
public:
    // Returns a borrowed pointer that stays valid as long as this object lives. Growth of the
    // vectors moves the references, not the strs they refer to.
    PyObject* get(std::string_view text) {
        for (auto& [known, object] : entries_) {
            if (known == text) return object.get();
        }
        ObjectRef object = interned_text(text);
        // With 32 texts known, the next distinct one goes to spare_, which only keeps it alive for
        // the caller. spare_ is not searched, so the 33rd text is interned at each use; interning
        // still gives the same str, and one more reference is kept each time.
        if (entries_.size() == k_capacity) {
            spare_.push_back(std::move(object));
            return spare_.back().get();
        }
        entries_.emplace_back(std::string(text), std::move(object));
        return entries_.back().second.get();
    }


private:
    // Bounds the linear search, which every look-up of an unknown text runs to its end.
    static constexpr std::size_t k_capacity = 32;
    std::vector<std::pair<std::string, ObjectRef>> entries_;
    std::vector<ObjectRef> spare_;
};

}  // namespace

ObjectRef header_extensions_to_dict(const core::InterchangeHeader& header) {
    ObjectRef dict = new_dict();
    for (const auto& [key, value] : header.extensions) {
        ObjectRef k = text_to_python(key);
        ObjectRef v = text_to_python(value);
        if (PyDict_SetItem(dict.get(), k.get(), v.get()) < 0) interpreter_failure("could not fill a dict");
    }
    return dict;
}

// Needs no model classes: each unit becomes a tuple of eight items. Every failure leaves through
// interpreter_failure or a C++ exception, so the result is never an empty reference. The units are
// used up, as in unit_entries_to_list.
ObjectRef interchange_units_to_list(std::vector<interchange::InterchangeUnit>& units) {
    ObjectRef list = checked(PyList_New(static_cast<Py_ssize_t>(units.size())), "could not create a list");
    RepeatedTexts repeated;
    // Lives for this batch only, so extension keys and values are shared between its units and the
    // table's references go when the list is done.
    SharedTexts shared;
    Py_ssize_t index = 0;
    for (interchange::InterchangeUnit& unit : units) {
        ObjectRef unit_id = text_to_python(unit.unit_id);
        UnitTexts texts;
        // Only the id is entered, so an extension value equal to the id shares its str, while
        // source and target get strs of their own.
        texts.add(unit.unit_id, unit_id.get());
        ObjectRef targets = checked(PyList_New(static_cast<Py_ssize_t>(unit.targets.size())), "could not create a list");
        Py_ssize_t t = 0;
        for (const auto& [locale, text] : unit.targets) {
            ObjectRef pair = checked(PyTuple_New(2), "could not create a tuple");
            // The pointer from `repeated` is borrowed and the tuple slot keeps a reference, so one
            // has to be added here. Without it the str would be released once too often.
            PyTuple_SET_ITEM(pair.get(), 0, Py_NewRef(repeated.get(locale)));
            PyTuple_SET_ITEM(pair.get(), 1, text_to_python(text).release());
            PyList_SET_ITEM(targets.get(), t++, pair.release());
        }
        ObjectRef extensions = new_dict();
        for (const auto& [key, value] : unit.extensions) {
            auto [k, v] = shared.item(key, value, &texts);
            if (PyDict_SetItem(extensions.get(), k.get(), v.get()) < 0) interpreter_failure("could not fill a dict");
        }
        // No fragment is None, while a fragment of length zero becomes empty bytes.
        ObjectRef fragment = ObjectRef::borrow(Py_None);
        if (unit.fragment) {
            fragment = checked(PyBytes_FromStringAndSize(unit.fragment->data(), static_cast<Py_ssize_t>(unit.fragment->size())),
                               "could not create bytes");
        }
        // The reader knows the items by position alone, so their order is part of the interface:
        // complex flag, id, source, target, targets, status, extensions, fragment. Slots still
        // NULL after a failure are allowed when the tuple is dropped.
        ObjectRef record = checked(PyTuple_New(8), "could not create a tuple");
        PyTuple_SET_ITEM(record.get(), 0, Py_NewRef(unit.complex ? Py_True : Py_False));
        // The release leaves unit_id empty. The extension look-ups that may hand out this str come
        // earlier, while the local reference still holds it.
        PyTuple_SET_ITEM(record.get(), 1, unit_id.release());
        PyTuple_SET_ITEM(record.get(), 2, text_to_python(unit.source).release());
        PyTuple_SET_ITEM(record.get(), 3, optional_text_to_python(unit.target).release());
        PyTuple_SET_ITEM(record.get(), 4, targets.release());
        PyTuple_SET_ITEM(record.get(), 5, Py_NewRef(repeated.get(unit.status)));
        PyTuple_SET_ITEM(record.get(), 6, extensions.release());
        PyTuple_SET_ITEM(record.get(), 7, fragment.release());
        PyList_SET_ITEM(list.get(), index++, record.release());
        // Frees this unit's native texts before the next is converted, which keeps the peak memory
        // of a large batch down. Everything in the record is already a Python copy.
        unit = interchange::InterchangeUnit{};
    }
    return list;
}

}  // namespace vemra::py
