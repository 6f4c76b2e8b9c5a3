// A byte source over `read(size) -> bytes` of a Python object (a member read
// under its cap, for instance), called with the interpreter lock held: the
// native readers that read from it run under it. A failed call, or a result
// that is not bytes, leaves its exception set and reads as EIO.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <string>
#include <utility>

#include "object_ref.hpp"
#include "vemra/core/input.hpp"
#include "vemra/core/result.hpp"

namespace vemra::py {

class PythonReadSource final : public core::InputSource {
public:
    explicit PythonReadSource(ObjectRef read) : read_(std::move(read)) {}

    core::Result<std::size_t, int> read(char* buffer, std::size_t capacity) override;

private:
    ObjectRef read_;
    std::string held_;
    std::size_t offset_ = 0;
};

}  // namespace vemra::py
