// _UnitIds: `unique(preferred)` gives `preferred` the first time and else the
// first `preferred#n` not handed out yet, as the native readers number their
// repeats (every id handed out is registered, generated ones included). A
// failure of the registry's temporary files is raised as the OSError it is.
#include "unit_ids.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "errors.hpp"
#include "support/binder.hpp"
#include "support/class_frame.hpp"
#include "support/native_object.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "support/signals.hpp"
#include "vemra/core/unit_id_registry.hpp"

namespace vemra::py {

using namespace vemra::core;
namespace {

using UnitIdsObject = NativeObject<UnitIdRegistry>;

// A pass of the package's own usually runs beside a native reader of the same file, which
// holds a registry of its own: this one keeps to a quarter of that one's bound. It stays
// exact with any number of ids; past a few million its filter only tells fewer of them apart.
constexpr std::uint64_t k_spill_memory_bytes = k_registry_max_spill_memory_bytes / 4;

PyObject* unique(PyObject* self, PyObject* preferred) {
    return guarded_object([&]() -> PyObject* {
        std::string_view text;
        if (!text_argument("preferred", preferred, text)) return nullptr;
        return UnitIdsObject::exclusive(self, [&](UnitIdRegistry& registry, SignalCheck&) -> PyObject* {
            auto first = registry.register_id(text, 2);
            if (!first.ok()) {
                set_python_error(first.error());
                return nullptr;
            }
            if (first.value().inserted) return Py_NewRef(preferred);
            std::string candidate;
            while (true) {
                auto suffix = registry.next_suffix(text);
                if (!suffix.ok()) {
                    set_python_error(suffix.error());
                    return nullptr;
                }
                candidate.assign(text);
                candidate += '#';
                candidate += std::to_string(suffix.value());
                auto registered = registry.register_id(candidate, 2);
                if (!registered.ok()) {
                    set_python_error(registered.error());
                    return nullptr;
                }
                if (registered.value().inserted) {
                    return PyUnicode_DecodeUTF8(candidate.data(), static_cast<Py_ssize_t>(candidate.size()),
                                                nullptr);
                }
            }
        });
    });
}

constexpr Signature k_constructor_signature = {"_UnitIds", nullptr, 0, 0};

PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded_object([&]() -> PyObject* {
        if (!bind_tuple(k_constructor_signature, args, kwargs, nullptr)) return nullptr;
        detail::RegistryHooks hooks;
        hooks.spill_memory_bytes = k_spill_memory_bytes;
        return UnitIdsObject::create(type, std::make_unique<UnitIdRegistry>(hooks), std::make_unique<SignalCheck>());
    });
}

PyMethodDef k_methods[] = {
    {"unique", unique, METH_O, "unique($self, preferred, /)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef k_properties[] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassDefinition k_definition = {
    "vemra._travex._UnitIds", "_UnitIds", "_UnitIds()\n--\n\n", sizeof(UnitIdsObject),
    construct, UnitIdsObject::destroy, k_methods, k_properties,
};

std::atomic<PyObject*> g_class{nullptr};

}  // namespace

PyObject* unit_ids_class() noexcept { return get_or_create_class(g_class, k_definition); }

}  // namespace vemra::py
