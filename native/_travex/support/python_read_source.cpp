/*
 * Adapts a Python read callable to the native byte source: each bytes object it returns is held
 * and handed out over as many calls as its length needs.
 */
#include "python_read_source.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vemra::py {

core::Result<std::size_t, int> PythonReadSource::read(char* buffer, std::size_t capacity) {
    if (offset_ == held_.size()) {
        ObjectRef size = ObjectRef::steal(PyLong_FromSize_t(capacity));
        if (!size) return core::err(EIO);
        ObjectRef data = ObjectRef::steal(PyObject_CallOneArg(read_.get(), size.get()));
        if (!data) return core::err(EIO);
        if (!PyBytes_Check(data.get())) {
            PyErr_Format(PyExc_TypeError, "read() must return bytes, not %.200s", Py_TYPE(data.get())->tp_name);
            return core::err(EIO);
        }
        held_.assign(PyBytes_AS_STRING(data.get()), static_cast<std::size_t>(PyBytes_GET_SIZE(data.get())));
        offset_ = 0;
    }
    // A result longer than asked is not lost: 10 bytes at capacity 4 go out as 4, 4 and 2. Empty
    // bytes give 0.
    const std::size_t count = std::min(capacity, held_.size() - offset_);
    std::memcpy(buffer, held_.data() + offset_, count);
    offset_ += count;
    return count;
}

}  // namespace vemra::py
