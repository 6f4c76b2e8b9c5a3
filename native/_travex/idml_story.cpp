// _rewrite_idml_story(read, write, frame, plans, tagged_plans): the story read
// through `read(size) -> bytes`, written through `write(bytes)`; `frame(element)`
// gives the declaration with the root's start tag and the root's end tag for
// the root's start tag (self-closed) as bytes, or None; `plans()` and
// `tagged_plans()` give the next rows of the story's plans of each numbering
// in paragraph order, (index, target text, range texts or None, plain text or
// None), the texts as str or UTF-8 bytes, and an empty list at their end. True when the story was rewritten;
// False when the rewrite left it to the caller's own pass, which then starts
// again (the bytes written so far are the first bytes of that pass). An
// exception of a callable reaches the caller as it was raised.
#include "idml_story.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include "support/binder.hpp"
#include "support/object_ref.hpp"
#include "support/panic.hpp"
#include "support/python_read_source.hpp"
#include "vemra/idml/story_rewrite.hpp"

namespace vemra::py {

using namespace vemra::core;
using namespace vemra::idml;
namespace {

// A text, or the UTF-8 bytes of one as the spool stores them.
bool utf8_of(PyObject* text, std::string& out) {
    if (PyBytes_CheckExact(text)) {
        out.assign(PyBytes_AS_STRING(text), static_cast<std::size_t>(PyBytes_GET_SIZE(text)));
        return true;
    }
    if (!PyUnicode_Check(text)) return false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    if (data == nullptr) return false;
    out.assign(data, static_cast<std::size_t>(size));
    return true;
}

// One numbering's plans: the rows of `batch()` (paragraph index, target text,
// range texts or None, plain text or None), read forward as the package's plan
// cursor reads its plans.
class PlanRows {
public:
    explicit PlanRows(PyObject* batch) : batch_(batch) {}

    // The plan of `index`: rows of smaller indexes are dropped.
    PlanAnswer take(std::int64_t index, StoryPlan& plan) {
        while (true) {
            if (position_ == size_) {
                if (ended_) return PlanAnswer::none;
                rows_ = ObjectRef::steal(PyObject_CallNoArgs(batch_));
                if (!rows_ || !PyList_CheckExact(rows_.get())) return PlanAnswer::stop;
                size_ = PyList_GET_SIZE(rows_.get());
                position_ = 0;
                if (size_ == 0) {
                    ended_ = true;
                    return PlanAnswer::none;
                }
            }
            PyObject* row = PyList_GET_ITEM(rows_.get(), position_);
            if (!PyTuple_CheckExact(row) || PyTuple_GET_SIZE(row) != 4 || !PyLong_CheckExact(PyTuple_GET_ITEM(row, 0)))
                return PlanAnswer::stop;
            int overflow = 0;
            const long long number = PyLong_AsLongLongAndOverflow(PyTuple_GET_ITEM(row, 0), &overflow);
            if (overflow != 0 || (number == -1 && PyErr_Occurred())) return PlanAnswer::stop;
            if (number < index) {
                ++position_;
                continue;
            }
            if (number != index) return PlanAnswer::none;
            ++position_;
            return plan_of(row, plan);
        }
    }

private:
    // A row of another shape stops the rewrite: the package's own pass reports it.
    static PlanAnswer plan_of(PyObject* row, StoryPlan& plan) {
        if (!utf8_of(PyTuple_GET_ITEM(row, 1), plan.target_text)) return PlanAnswer::stop;
        PyObject* ranges = PyTuple_GET_ITEM(row, 2);
        PyObject* plain = PyTuple_GET_ITEM(row, 3);
        if (plain != Py_None) {
            std::string text;
            if (!utf8_of(plain, text)) return PlanAnswer::stop;
            plan.plain_text = std::move(text);
        }
        if (ranges == Py_None) return PlanAnswer::plan;
        if (!PyDict_CheckExact(ranges)) return PlanAnswer::stop;
        plan.tagged = true;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(ranges, &position, &key, &value)) {
            std::string name;
            std::string text;
            if (!utf8_of(key, name) || !utf8_of(value, text)) return PlanAnswer::stop;
            plan.range_texts.emplace_back(std::move(name), std::move(text));
        }
        return PlanAnswer::plan;
    }

    PyObject* batch_;
    ObjectRef rows_;
    Py_ssize_t size_ = 0;
    Py_ssize_t position_ = 0;
    bool ended_ = false;
};

class PythonStoryHost final : public StoryHost {
public:
    PythonStoryHost(PyObject* write, PyObject* frame, PyObject* plans, PyObject* tagged_plans)
        : write_(write), frame_(frame), plans_(plans), tagged_(tagged_plans) {}

    bool frame(std::string_view element, std::string& head, std::string& tail) override {
        ObjectRef bytes = ObjectRef::steal(PyBytes_FromStringAndSize(element.data(), static_cast<Py_ssize_t>(element.size())));
        if (!bytes) return false;
        ObjectRef result = ObjectRef::steal(PyObject_CallOneArg(frame_, bytes.get()));
        if (!result) return false;
        if (!PyTuple_Check(result.get()) || PyTuple_GET_SIZE(result.get()) != 2) return false;
        PyObject* first = PyTuple_GET_ITEM(result.get(), 0);
        PyObject* second = PyTuple_GET_ITEM(result.get(), 1);
        if (!PyBytes_Check(first) || !PyBytes_Check(second)) return false;
        head.assign(PyBytes_AS_STRING(first), static_cast<std::size_t>(PyBytes_GET_SIZE(first)));
        tail.assign(PyBytes_AS_STRING(second), static_cast<std::size_t>(PyBytes_GET_SIZE(second)));
        return true;
    }

    PlanAnswer take(std::uint64_t index, StoryPlan& plan) override {
        if (index > static_cast<std::uint64_t>(INT64_MAX)) return PlanAnswer::stop;
        return plans_.take(static_cast<std::int64_t>(index), plan);
    }

    PlanAnswer take_tagged(StoryPlan& plan) override { return tagged_.take(tagged_index_++, plan); }

    bool write(std::string_view bytes) override {
        ObjectRef data = ObjectRef::steal(PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
        if (!data) return false;
        ObjectRef result = ObjectRef::steal(PyObject_CallOneArg(write_, data.get()));
        return static_cast<bool>(result);
    }

private:
    PyObject* write_;
    PyObject* frame_;
    PlanRows plans_;
    PlanRows tagged_;
    std::int64_t tagged_index_ = 0;
};

constexpr const char* k_names[] = {"read", "write", "frame", "plans", "tagged_plans"};
constexpr Signature k_signature = {"_rewrite_idml_story", k_names, 5, 5};

PyObject* rewrite_idml_story(PyObject* /*module*/, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded_object([&]() -> PyObject* {
        PyObject* bound[5];
        if (!bind_vector(k_signature, args, nargs, kwnames, bound)) return nullptr;
        for (int i = 0; i < 5; ++i) {
            if (!PyCallable_Check(bound[i])) {
                set_argument_type_error(k_names[i], bound[i], "callable");
                return nullptr;
            }
        }
        PythonStoryHost host(bound[1], bound[2], bound[3], bound[4]);
        const StoryOutcome outcome = rewrite_story(std::make_unique<PythonReadSource>(ObjectRef::borrow(bound[0])), host);
        if (outcome == StoryOutcome::rewritten) Py_RETURN_TRUE;
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_FALSE;
    });
}

PyMethodDef k_rewrite_idml_story_def = {
    "_rewrite_idml_story", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(rewrite_idml_story)),
    METH_FASTCALL | METH_KEYWORDS, "_rewrite_idml_story(read, write, frame, plans, tagged_plans)\n--\n\n"};

}  // namespace

PyMethodDef* rewrite_idml_story_definition() noexcept { return &k_rewrite_idml_story_def; }

}  // namespace vemra::py
