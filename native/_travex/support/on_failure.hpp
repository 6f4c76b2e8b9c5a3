// A clean-up that runs when a call ends in failure of any kind, an error
// returned or an exception on its way out, unless the call dismisses it once
// it has succeeded.
#pragma once

#include <utility>

namespace vemra::py {

template <class F>
class OnFailure {
public:
    explicit OnFailure(F action) noexcept : action_(std::move(action)) {}
    OnFailure(const OnFailure&) = delete;
    OnFailure& operator=(const OnFailure&) = delete;
    ~OnFailure() {
        if (armed_) action_();
    }
    void dismiss() noexcept { armed_ = false; }

private:
    F action_;
    bool armed_ = true;
};

}  // namespace vemra::py
