// The unit-id registry past its in-memory bounds, with a small memory bound
// so that a few thousand ids take every path of the spill: ids pending in
// memory, runs written and merged, the filter told apart from a look and
// rebuilt as the slots double, lookups in the runs. Every answer is checked
// against a plain map, and an I/O failure is injected at every system call
// the registry makes on its files.
#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <unordered_map>
#include <vector>

#include "vemra/core/siphash.hpp"
#include "vemra/core/unit_id_registry.hpp"

namespace vemra::core {
namespace {

using detail::RegistryCall;
using detail::RegistryCounters;
using detail::RegistryHooks;

enum class Op { add, has, next };

struct Step {
    Op op;
    std::string id;
    std::uint64_t value = 0;
};

std::string id_of(std::size_t i) { return "unit-" + std::to_string(i); }

// A first id over the byte bound: the registry spills at once.
Step spilling_step() { return Step{Op::add, std::string(k_registry_max_memory_bytes + 1, 'h'), 1}; }

// New ids, each soon followed by repeats of ids registered near it and far
// before it, lookups of present and absent ids, and suffix counters moved on
// ids pending and long written out.
std::vector<Step> mixed(std::size_t n, bool spill_at_once) {
    std::vector<Step> steps;
    if (spill_at_once) steps.push_back(spilling_step());
    for (std::size_t i = 0; i < n; ++i) {
        steps.push_back(Step{Op::add, id_of(i), i + 10});
        if (i % 3 == 2) steps.push_back(Step{Op::add, id_of(i - 1), 0});
        if (i % 5 == 4) steps.push_back(Step{Op::add, id_of(i / 4), 0});
        if (i % 7 == 6) steps.push_back(Step{Op::has, id_of(i * 13 % (i + 1)), 0});
        if (i % 11 == 10) steps.push_back(Step{Op::has, "absent-" + std::to_string(i), 0});
        if (i % 13 == 12) steps.push_back(Step{Op::next, id_of(i / 3), 0});
        if (i % 17 == 16) steps.push_back(Step{Op::next, "absent-" + std::to_string(i), 0});
    }
    return steps;
}

// n ids, then every one of them again (each repeated n ids after its first
// registration), then their suffix counters.
std::vector<Step> far_repeats(std::size_t n, bool spill_at_once) {
    std::vector<Step> steps;
    if (spill_at_once) steps.push_back(spilling_step());
    for (std::size_t i = 0; i < n; ++i) steps.push_back(Step{Op::add, id_of(i), i + 10});
    for (std::size_t i = 0; i < n; ++i) steps.push_back(Step{Op::add, id_of(i), 0});
    for (std::size_t i = 0; i < n; i += 3) steps.push_back(Step{Op::next, id_of(i), 0});
    for (std::size_t i = 0; i < n; i += 3) steps.push_back(Step{Op::add, id_of(i), 0});
    return steps;
}

// Ids made unique by suffixes as the interchange readers do, over few bases.
std::vector<Step> suffixed(std::size_t n) {
    std::vector<Step> steps{spilling_step()};
    for (std::size_t i = 0; i < n; ++i) steps.push_back(Step{Op::add, "base-" + std::to_string(i % 40), 2});
    return steps;
}

// Ids of every size up to beyond a chunk of the pending table and a block of a run.
std::vector<Step> sized(std::size_t n) {
    std::vector<Step> steps{spilling_step()};
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t length = i % 9 == 8 ? 300000 + i : i % 4 == 3 ? 2000 + i : i % 50;
        steps.push_back(Step{Op::add, std::string(length, static_cast<char>('a' + i % 26)) + std::to_string(i), i});
        if (i % 6 == 5) steps.push_back(Step{Op::add, steps[steps.size() - 4].id, 0});
        if (i % 8 == 7) steps.push_back(Step{Op::has, std::string(i % 50, 'q'), 0});
    }
    steps.push_back(Step{Op::add, "", 5});
    steps.push_back(Step{Op::has, "", 0});
    steps.push_back(Step{Op::add, "", 0});
    return steps;
}

std::uint64_t few_buckets(std::string_view id) {
    return id.empty() ? 0 : (static_cast<std::uint64_t>(static_cast<unsigned char>(id.back())) % 4) << 62;
}
std::uint64_t one_bucket(std::string_view) { return 42; }
// The keyed hash under a fixed key: the same calls on every run.
std::uint64_t fixed_key(std::string_view id) { return siphash13_terminated(SipKey{0x0123456789abcdefull, 42}, id); }

// Runs steps on a registry and checks each answer against a map of id to
// value, suffixing repeated ids (when asked to) on both as the readers do.
class Checker {
public:
    explicit Checker(bool suffixes) : suffixes_(suffixes) {}

    // The failure of the step, if it failed.
    std::optional<Error> step(UnitIdRegistry& registry, const Step& step, std::size_t index) {
        const std::string where = "step " + std::to_string(index) + " id " + step.id.substr(0, 20);
        if (step.op == Op::has) {
            auto result = registry.contains(step.id);
            if (!result) return std::move(result).error();
            EXPECT_EQ(result.value(), model_.count(step.id) == 1) << where;
            return std::nullopt;
        }
        if (step.op == Op::next) return next(registry, step.id, where).second;
        auto result = registry.register_id(step.id, step.value);
        if (!result) return std::move(result).error();
        auto known = model_.find(step.id);
        EXPECT_EQ(result.value().inserted, known == model_.end()) << where;
        if (known == model_.end()) {
            model_.emplace(step.id, step.value);
            return std::nullopt;
        }
        EXPECT_EQ(result.value().stored, known->second) << where;
        if (!suffixes_) return std::nullopt;
        // The id is taken: numbered forms of it until one is free.
        while (true) {
            auto [n, failure] = next(registry, step.id, where);
            if (failure) return failure;
            const std::string candidate = step.id + "#" + std::to_string(n);
            auto placed = registry.register_id(candidate, 2);
            if (!placed) return std::move(placed).error();
            const bool is_new = model_.emplace(candidate, 2).second;
            EXPECT_EQ(placed.value().inserted, is_new) << where << " as " << candidate;
            if (is_new) return std::nullopt;
        }
    }

    std::size_t size() const noexcept { return model_.size(); }

private:
    std::pair<std::uint64_t, std::optional<Error>> next(UnitIdRegistry& registry, const std::string& id,
                                                        const std::string& where) {
        auto result = registry.next_suffix(id);
        if (!result && !result.error().is(RegistryCode::not_found)) return {0, std::move(result).error()};
        auto known = model_.find(id);
        if (known == model_.end()) {
            EXPECT_FALSE(result) << where << ": an unregistered id has a suffix";
            return {0, std::nullopt};
        }
        EXPECT_TRUE(result) << where;
        if (!result) return {0, std::nullopt};
        EXPECT_EQ(result.value(), known->second) << where;
        known->second += 1;
        return {result.value(), std::nullopt};
    }

    bool suffixes_;
    std::unordered_map<std::string, std::uint64_t> model_;
};

struct Outcome {
    std::size_t failed_at;  // steps.size() when every step succeeded
    std::optional<Error> error;
};

Outcome run_checked(UnitIdRegistry& registry, const std::vector<Step>& steps, bool suffixes) {
    Checker checker(suffixes);
    for (std::size_t s = 0; s < steps.size(); ++s) {
        if (auto failure = checker.step(registry, steps[s], s)) return Outcome{s, std::move(failure)};
    }
    EXPECT_EQ(registry.size(), checker.size());
    return Outcome{steps.size(), std::nullopt};
}

// The registry's temporary files open in this process: descriptors of unlinked
// files in the temporary directory.
std::size_t open_temporary_files() {
    std::size_t count = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return 0;
    while (const dirent* entry = ::readdir(fds)) {
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        char target[4096];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string text(target, static_cast<std::size_t>(n));
        if (text.size() > 10 && text.compare(text.size() - 10, 10, " (deleted)") == 0) ++count;
    }
    ::closedir(fds);
    return count;
}

// Which of the spill's paths a workload must have taken, beside writing runs
// and reading blocks of them.
struct Paths {
    bool merges;
    bool rebuilds;          // the slots doubled (not when the spill was sized for many ids)
    bool false_positives;   // the filter let absent ids through (not when it is roomy)
    bool rejections;        // the filter turned absent ids away (not when every hash is one)
};
constexpr Paths k_every_path{true, true, true, true};

struct SpillCase {
    const char* name;
    std::vector<Step> steps;
    detail::RegistryHashOverride hash;
    std::uint64_t memory_bytes;
    bool suffixes;
    Paths paths;
};

std::vector<SpillCase> spill_cases() {
    std::vector<SpillCase> cases;
    cases.push_back({"mixed_tiny_bound", mixed(3000, true), nullptr, 8192, false, k_every_path});
    cases.push_back({"mixed_spilled_by_count", mixed(20000, false), nullptr, 65536, false, {true, false, true, true}});
    cases.push_back({"far_repeats", far_repeats(6000, true), nullptr, 8192, false, k_every_path});
    cases.push_back({"far_repeats_spilled_by_count", far_repeats(20000, false), nullptr, 262144, false,
                     {true, false, false, true}});
    cases.push_back({"suffixed", suffixed(3000), nullptr, 8192, true, k_every_path});
    cases.push_back({"sized", sized(400), nullptr, 8192, false, {true, false, false, true}});
    cases.push_back({"few_buckets", mixed(1500, true), few_buckets, 8192, false, k_every_path});
    cases.push_back({"one_bucket", mixed(500, true), one_bucket, 4096, false, {true, false, true, false}});
    cases.push_back({"one_bucket_suffixed", suffixed(300), one_bucket, 4096, true, {true, false, true, false}});
    return cases;
}

class SpillPaths : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SpillPaths, AnswerAsAMapDoesAndTakeEveryPath) {
    const SpillCase c = spill_cases()[GetParam()];
    const std::size_t files_before = open_temporary_files();
    RegistryCounters counters;
    {
        RegistryHooks hooks;
        hooks.hash = c.hash;
        hooks.spill_memory_bytes = c.memory_bytes;
        hooks.counters = &counters;
        UnitIdRegistry registry(hooks);
        Outcome outcome = run_checked(registry, c.steps, c.suffixes);
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        EXPECT_TRUE(registry.on_disk());
        EXPECT_GT(open_temporary_files(), files_before);
    }
    EXPECT_EQ(open_temporary_files(), files_before);  // dropped with the registry
    EXPECT_GT(counters.runs_written, 1u);
    EXPECT_GT(counters.block_reads, 0u);
    if (c.paths.rejections) {
        EXPECT_GT(counters.filter_rejections, 0u);
    }
    if (c.paths.merges) {
        EXPECT_GT(counters.merges, 0u);
    }
    if (c.paths.rebuilds) {
        EXPECT_GT(counters.filter_rebuilds, 0u);
    }
    if (c.paths.false_positives) {
        EXPECT_GT(counters.false_positives, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Workloads, SpillPaths, ::testing::Range<std::size_t>(0, spill_cases().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             return std::string(spill_cases()[info.param].name);
                         });

// The fault hook: counts the calls and fails the one numbered `fail_at` with `error`.
struct Faults {
    std::size_t calls = 0;
    std::size_t fail_at = SIZE_MAX;
    int error = 0;
    std::vector<RegistryCall> kinds;
    static int hook(RegistryCall call, void* context) {
        auto* self = static_cast<Faults*>(context);
        self->kinds.push_back(call);
        return self->calls++ == self->fail_at ? self->error : 0;
    }
};

// What the step that made a call did on the dry run.
enum class Work { spill, flush, merge, rebuild, lookup };

TEST(SpillFaults, EveryCallThatFailsIsReportedWithItsErrnoAndEndsTheRegistry) {
    const std::vector<Step> steps = mixed(1500, true);
    RegistryHooks hooks;
    hooks.hash = fixed_key;
    hooks.spill_memory_bytes = 8192;
    hooks.fault = Faults::hook;
    // The dry run: which step makes each call, and what that step did.
    Faults dry;
    std::vector<std::size_t> step_of_call;
    std::vector<Work> work_of_step(steps.size(), Work::lookup);
    {
        RegistryCounters counters;
        hooks.fault_context = &dry;
        hooks.counters = &counters;
        UnitIdRegistry registry(hooks);
        hooks.counters = nullptr;
        Checker checker(false);
        for (std::size_t s = 0; s < steps.size(); ++s) {
            const RegistryCounters before = counters;
            ASSERT_FALSE(checker.step(registry, steps[s], s));
            step_of_call.resize(dry.calls, s);
            work_of_step[s] = s == 0                                              ? Work::spill
                              : counters.merges > before.merges                   ? Work::merge
                              : counters.filter_rebuilds > before.filter_rebuilds ? Work::rebuild
                              : counters.runs_written > before.runs_written       ? Work::flush
                                                                                  : Work::lookup;
        }
    }
    ASSERT_GT(dry.calls, 0u);
    // The first few calls of each kind on each path fail in turn.
    std::vector<std::size_t> chosen;
    std::map<std::pair<Work, RegistryCall>, std::size_t> seen;
    for (std::size_t k = 0; k < dry.calls; ++k) {
        if (seen[{work_of_step[step_of_call[k]], dry.kinds[k]}]++ < 4) chosen.push_back(k);
    }
    std::map<Work, std::size_t> failed_work;
    std::map<RegistryCall, std::size_t> failed_calls;
    const int errors[] = {ENOSPC, EIO, EROFS, EDQUOT};
    for (std::size_t k : chosen) {
        const int error = errors[k % std::size(errors)];
        const std::size_t files_before = open_temporary_files();
        {
            Faults faults;
            faults.fail_at = k;
            faults.error = error;
            hooks.fault_context = &faults;
            UnitIdRegistry registry(hooks);
            Outcome outcome = run_checked(registry, steps, false);
            ASSERT_TRUE(outcome.error) << "call " << k << " failed unseen";
            EXPECT_EQ(outcome.failed_at, step_of_call[k]) << "call " << k;
            EXPECT_TRUE(outcome.error->is(RegistryCode::os)) << outcome.error->message;
            EXPECT_EQ(outcome.error->os_error, error);
            EXPECT_EQ(outcome.error->message, os_error_text(error));
            // Nothing works afterwards; a failed spill leaves the registry out of the spill.
            const bool at_spill = step_of_call[k] == 0;
            EXPECT_EQ(registry.on_disk(), !at_spill);
            for (int again = 0; again < 2; ++again) {
                auto after = registry.register_id("after-" + std::to_string(again));
                ASSERT_FALSE(after);
                EXPECT_TRUE(after.error().is(RegistryCode::other));
                EXPECT_EQ(after.error().message, at_spill
                                                     ? "unit ID registry is unavailable after an I/O failure"
                                                     : "unit ID registry disk table is unavailable after an I/O failure");
                EXPECT_FALSE(registry.contains(id_of(1)));
                EXPECT_FALSE(registry.next_suffix(id_of(1)));
            }
            failed_work[work_of_step[step_of_call[k]]] += 1;
            failed_calls[faults.kinds.back()] += 1;
        }
        EXPECT_EQ(open_temporary_files(), files_before) << "call " << k;
    }
    // Every path failed at least once, at each kind of call.
    for (Work work : {Work::spill, Work::flush, Work::merge, Work::rebuild, Work::lookup}) {
        EXPECT_GT(failed_work[work], 0u) << static_cast<int>(work);
    }
    for (RegistryCall call : {RegistryCall::create, RegistryCall::write, RegistryCall::read}) {
        EXPECT_GT(failed_calls[call], 0u) << static_cast<int>(call);
    }
}

}  // namespace
}  // namespace vemra::core
