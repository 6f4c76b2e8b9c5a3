// What the tests of interrupted blocking calls share: a policy that counts
// its calls and a repeating timer whose signal interrupts them.
#pragma once

#include <csignal>
#include <sys/time.h>

#include "vemra/core/interrupt.hpp"

namespace vemra::core::test_support {

// Resumes the first `resumes` interruptions, then ends the call.
class CountingPolicy final : public InterruptPolicy {
public:
    explicit CountingPolicy(int resumes) : resumes_(resumes) {}
    bool resume() noexcept override { return ++calls_ <= resumes_; }
    int calls() const noexcept { return calls_; }

private:
    int resumes_;
    int calls_ = 0;
};

// SIGALRM every 20 ms while it lives, with a handler installed without
// SA_RESTART, so a blocked system call fails with EINTR.
class RepeatingAlarm {
public:
    RepeatingAlarm() {
        struct sigaction action {};
        action.sa_handler = [](int) {};
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, &previous_);
        itimerval every = {{0, 20000}, {0, 20000}};
        ::setitimer(ITIMER_REAL, &every, nullptr);
    }
    RepeatingAlarm(const RepeatingAlarm&) = delete;
    RepeatingAlarm& operator=(const RepeatingAlarm&) = delete;
    ~RepeatingAlarm() {
        itimerval stop = {};
        ::setitimer(ITIMER_REAL, &stop, nullptr);
        ::sigaction(SIGALRM, &previous_, nullptr);
    }

private:
    struct sigaction previous_ {};
};

}  // namespace vemra::core::test_support
