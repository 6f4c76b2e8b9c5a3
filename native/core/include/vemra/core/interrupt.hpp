// What a blocking system call does when a signal interrupts it. The caller
// (the Python binding, for one) decides: resume() true retries the call, false
// ends it with EINTR. Without a policy an interrupted call is retried.
#pragma once

#include <cerrno>

namespace vemra::core {

class InterruptPolicy {
public:
    virtual bool resume() noexcept = 0;
    // Asked now and then during a long read that no signal interrupts (a
    // regular file's reads never fail with EINTR): false ends the read with
    // EINTR, as resume() false does. By default the read goes on.
    virtual bool poll() noexcept { return true; }

protected:
    ~InterruptPolicy() = default;
};

// Runs `call` (a system call: negative with errno set on failure) again after
// each interruption that `policy` lets resume. An interruption it ends returns
// the failed result with errno EINTR.
template <class Call>
auto retry_interrupted(InterruptPolicy* policy, Call&& call) -> decltype(call()) {
    while (true) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
        if (policy != nullptr && !policy->resume()) {
            errno = EINTR;  // the policy may have run code that changed it
            return result;
        }
    }
}

}  // namespace vemra::core
