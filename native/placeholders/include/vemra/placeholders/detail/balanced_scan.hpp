// The balanced scan of the grammars: from an opening delimiter, skipping
// quoted stretches and backslash escapes, to the delimiter that closes it,
// bounded by the placeholder byte limit and the nesting limit.
//
// Scanning afresh from every opener costs the bytes up to the limit for each
// one, so a hostile text of nested or escaped openers rescans the same bytes
// again and again. Every answer of the scanner is exactly that of the scan
// from its opener; once the scans have read more than a few times the text,
// the rest are answered by one left-to-right sweep that follows all open
// scans at once, which keeps detection linear in the text's length.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace vemra::placeholders::detail {

enum class BalancedKind : std::uint8_t { closed, open_at_end, too_large, too_deep };

struct BalancedOutcome {
    BalancedKind kind = BalancedKind::open_at_end;
    std::uint64_t close = 0;  // the closing delimiter's offset when closed
};

class BalancedSweep;

// Adaptive: plain scans until they have read their budget, then the sweep.
// The other two answer everything one way, for tests that compare them.
enum class ScanMode : std::uint8_t { adaptive, direct_only, sweep_only };

class BalancedScanner {
public:
    BalancedScanner(std::string_view text, char open, char close, std::uint64_t max_bytes,
                    std::uint64_t max_nesting, ScanMode mode = ScanMode::adaptive);
    ~BalancedScanner();
    BalancedScanner(const BalancedScanner&) = delete;
    BalancedScanner& operator=(const BalancedScanner&) = delete;

    // The scan from the opener at `start` (text[start] is the opening delimiter).
    // Queries come in non-decreasing order of `start`.
    BalancedOutcome scan(std::uint64_t start);

private:
    BalancedOutcome direct(std::uint64_t start);

    std::string_view text_;
    char open_;
    char close_;
    std::uint64_t max_bytes_;
    std::uint64_t max_nesting_;
    std::uint64_t budget_;  // bytes the direct scans may still read
    bool have_last_ = false;
    std::uint64_t last_start_ = 0;
    BalancedOutcome last_;
    std::unique_ptr<BalancedSweep> sweep_;
};

// The sweep: every opener at or after its first position starts a scan; scans
// that are in the same quote and escape state at the same byte go on alike,
// so they are kept in at most six phases, and scans of one phase at the same
// depth in one group (a union-find node) that closes or fails as one.
class BalancedSweep {
public:
    BalancedSweep(std::string_view text, char open, char close, std::uint64_t max_nesting, std::uint64_t from);
    // As BalancedScanner::scan, for `start` >= the first position, non-decreasing;
    // nothing for an opener it has already dropped.
    std::optional<BalancedOutcome> scan(std::uint64_t start, std::uint64_t max_bytes);

private:
    struct Group {
        std::int64_t base;  // depth = phase level - base
        std::uint32_t node;
    };
    // Groups from the deepest (at `head`) to the shallowest (at the back).
    struct Phase {
        std::int64_t level = 0;
        std::vector<Group> groups;
        std::size_t head = 0;
        bool active() const noexcept { return head < groups.size(); }
        void clear() noexcept {
            groups.clear();
            head = 0;
            level = 0;
        }
    };
    struct Node {
        std::uint32_t parent;
        BalancedKind kind;  // open_at_end while unresolved
        std::uint64_t at;
    };
    struct Opener {
        std::uint64_t position;
        std::uint32_t node;
    };

    void step();
    void merge_into(Phase& target, Phase& source);
    int free_slot() const noexcept;
    std::uint32_t new_node();
    std::uint32_t find(std::uint32_t node);
    void resolve(std::uint32_t node, BalancedKind kind, std::uint64_t at);
    void compact();

    std::string_view text_;
    char open_;
    char close_;
    std::uint64_t max_nesting_;
    std::uint64_t position_;  // next byte to read
    Phase slots_[6];
    int slot_of_[6] = {-1, -1, -1, -1, -1, -1};  // the phase slot of each state, -1 for none
    std::vector<Group> merged_;                   // scratch of merge_into
    std::vector<Node> nodes_;
    std::deque<Opener> openers_;  // scans not yet asked for, in position order
};

}  // namespace vemra::placeholders::detail
