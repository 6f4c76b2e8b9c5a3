/*
 * Finds the closer that balances an opener, passing over quoted text and backslash escapes, under
 * a byte limit and a nesting limit. BalancedScanner first reads straight on from the requested
 * start and charges those bytes to a budget; once that is spent it builds a BalancedSweep, which
 * goes over the text once and follows the scans of the openers it meets side by side. The sweep
 * groups scans by quote state and depth and joins those that can no longer differ in a union-find
 * forest, so one outcome settles them together.
 */
#include "vemra/placeholders/detail/balanced_scan.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "vemra/core/text.hpp"

namespace vemra::placeholders::detail {
namespace {

// What the direct scans may read before the sweep takes over: a few times the
// text, so that ordinary texts never need the sweep.
constexpr std::uint64_t k_direct_budget_per_byte = 4;
constexpr std::uint64_t k_direct_budget_floor = 4096;
constexpr std::uint32_t k_no_node = UINT32_MAX;

// Quote and escape states: 0 plain, 1 escaped; 2 and 3 inside an apostrophe
// quote, 4 and 5 inside a double quote. Odd states have an escape pending.
int next_state(int state, unsigned char byte) noexcept {
    if ((state & 1) != 0) return state - 1;
    if (byte == '\\') return state + 1;
    switch (state) {
        case 0: return byte == '\'' ? 2 : byte == '"' ? 4 : 0;
        case 2: return byte == '\'' ? 0 : 2;
        default: return byte == '"' ? 0 : 4;
    }
}

}  // namespace

// A budget of 0 makes the first scan build the sweep. UINT64_MAX is never charged, so in
// direct_only mode the sweep is never built.
BalancedScanner::BalancedScanner(std::string_view text, char open, char close, std::uint64_t max_bytes,
                                 std::uint64_t max_nesting, ScanMode mode)
    : text_(text),
      open_(open),
      close_(close),
      max_bytes_(max_bytes),
      max_nesting_(max_nesting),
      budget_(mode == ScanMode::sweep_only    ? 0
              : mode == ScanMode::direct_only ? UINT64_MAX
                                              : core::sat_add(text.size() * k_direct_budget_per_byte, k_direct_budget_floor)) {}

BalancedScanner::~BalancedScanner() = default;

BalancedOutcome BalancedScanner::scan(std::uint64_t start) {
    if (have_last_ && last_start_ == start) return last_;
    if (!sweep_ && budget_ == 0) {
        sweep_ = std::make_unique<BalancedSweep>(text_, open_, close_, max_nesting_, start);
    }
    std::optional<BalancedOutcome> swept;
    if (sweep_) swept = sweep_->scan(start, max_bytes_);
    last_ = swept.has_value() ? *swept : direct(start);
    last_start_ = start;
    have_last_ = true;
    return last_;
}

// The opener at start itself counts as depth 1. In '{a{b}c}' the depth goes 1, 2, 1 and the brace
// at offset 6 closes it. A closer met at depth 0 means that start was not on an opener.
BalancedOutcome BalancedScanner::direct(std::uint64_t start) {
    std::uint64_t depth = 0;
    char quote = 0;
    bool escaped = false;
    std::uint64_t q = start;
    BalancedOutcome outcome{BalancedKind::open_at_end, 0};
    for (; q < text_.size(); ++q) {
        if (q - start > max_bytes_) {
            outcome.kind = BalancedKind::too_large;
            break;
        }
        const char byte = text_[q];
        if (escaped) {
            escaped = false;
        } else if (byte == '\\') {
            escaped = true;
        } else if (quote != 0) {
            if (byte == quote) quote = 0;
        } else if (byte == '"' || byte == '\'') {
            quote = byte;
        } else if (byte == open_) {
            if (++depth > max_nesting_) {
                outcome.kind = BalancedKind::too_deep;
                break;
            }
        } else if (byte == close_) {
            if (depth == 1) {
                outcome = {BalancedKind::closed, q};
                break;
            }
            if (depth == 0) break;
            --depth;
        }
    }
    const std::uint64_t read = q - start + 1;
    if (budget_ != UINT64_MAX) budget_ = budget_ > read ? budget_ - read : 0;
    return outcome;
}

BalancedSweep::BalancedSweep(std::string_view text, char open, char close, std::uint64_t max_nesting,
                             std::uint64_t from)
    : text_(text), open_(open), close_(close), max_nesting_(max_nesting), position_(from) {}

// Compaction renumbers the nodes, so the new id is taken after it. Ids have to stay below
// k_no_node, which stands for no node.
std::uint32_t BalancedSweep::new_node() {
    if (nodes_.size() >= k_no_node - 1) compact();
    const auto id = static_cast<std::uint32_t>(nodes_.size());
    nodes_.push_back({id, BalancedKind::open_at_end, 0});
    return id;
}

std::uint32_t BalancedSweep::find(std::uint32_t node) {
    while (nodes_[node].parent != node) {
        nodes_[node].parent = nodes_[nodes_[node].parent].parent;
        node = nodes_[node].parent;
    }
    return node;
}

void BalancedSweep::resolve(std::uint32_t node, BalancedKind kind, std::uint64_t at) {
    Node& root = nodes_[find(node)];
    root.kind = kind;
    root.at = at;
}

// Joins two phases that reached the same quote state. Both lists run from the deepest group to the
// shallowest with no depth twice, and the result keeps that order, because step looks only at the
// two ends.
void BalancedSweep::merge_into(Phase& target, Phase& source) {
    merged_.clear();
    std::size_t t = target.head;
    std::size_t s = source.head;
    const std::size_t t_end = target.groups.size();
    const std::size_t s_end = source.groups.size();
    while (t < t_end || s < s_end) {
        // Live groups have depth 1 or more, so 0 can stand for an exhausted list and loses the
        // comparison.
        const std::int64_t dt = t < t_end ? target.level - target.groups[t].base : 0;
        const std::int64_t ds = s < s_end ? source.level - source.groups[s].base : 0;
        if (dt > ds) {
            merged_.push_back(target.groups[t++]);
        } else if (ds > dt) {
            // The base is recomputed for the target's level so that the depth is kept: depth 2 at
            // target level 7 gives base 5.
            merged_.push_back({target.level - ds, source.groups[s++].node});
        } else {
            // Same state and depth: from here on these scans end alike.
            nodes_[find(source.groups[s++].node)].parent = find(target.groups[t].node);
            merged_.push_back(target.groups[t++]);
        }
    }
    std::swap(target.groups, merged_);
    target.head = 0;
    source.clear();
}

int BalancedSweep::free_slot() const noexcept {
    bool used[6] = {};
    for (int slot : slot_of_) {
        if (slot >= 0) used[slot] = true;
    }
    for (int slot = 0; slot < 6; ++slot) {
        if (!used[slot]) return slot;
    }
    return -1;
}

// Advances every live scan by one byte. A group's depth is the phase's level less its base, so one
// change of level moves all groups of a phase at once; only the deepest can pass the nesting limit
// and only the shallowest can close. A scan starting at this byte is added last, or its own opener
// would be counted twice.
void BalancedSweep::step() {
    const auto byte = static_cast<unsigned char>(text_[position_]);
    const bool opens = byte == static_cast<unsigned char>(open_);
    int next_slot_of[6] = {-1, -1, -1, -1, -1, -1};
    for (int state = 0; state < 6; ++state) {
        const int slot = slot_of_[state];
        if (slot < 0) continue;
        Phase& phase = slots_[slot];
        if (state == 0 && opens) {
            ++phase.level;
            const Group& deepest = phase.groups[phase.head];
            if (static_cast<std::uint64_t>(phase.level - deepest.base) > max_nesting_) {
                resolve(deepest.node, BalancedKind::too_deep, position_);
                ++phase.head;
            }
        } else if (state == 0 && byte == static_cast<unsigned char>(close_)) {
            const Group& top = phase.groups.back();
            if (phase.level - top.base == 1) {
                resolve(top.node, BalancedKind::closed, position_);
                phase.groups.pop_back();
            }
            // The groups that remain are at depth 2 or more before this, so none of them drops to
            // 0.
            --phase.level;
        }
        if (!phase.active()) {
            phase.clear();
            continue;
        }
        if (phase.head > 64 && phase.head * 2 > phase.groups.size()) {
            phase.groups.erase(phase.groups.begin(), phase.groups.begin() + static_cast<std::ptrdiff_t>(phase.head));
            phase.head = 0;
        }
        const int target = next_state(state, byte);
        if (next_slot_of[target] < 0) {
            next_slot_of[target] = slot;
        } else {
            // Two states can lead to the same one: on an apostrophe, an escaped plain scan (1) and
            // a quoted scan (2) both become plain.
            merge_into(slots_[next_slot_of[target]], phase);
        }
    }
    std::copy(std::begin(next_slot_of), std::end(next_slot_of), std::begin(slot_of_));
    if (opens) {
        // A scan starts here; past its opener it is plain, at depth 1.
        if (slot_of_[0] < 0) slot_of_[0] = free_slot();
        Phase& plain = slots_[slot_of_[0]];
        std::uint32_t node = k_no_node;
        // Scans at depth 1 here saw this opener as escaped, as in '{\{'. They go on exactly like
        // the new scan, which therefore shares their node.
        if (plain.active() && plain.level - plain.groups.back().base == 1) {
            node = plain.groups.back().node;
        } else {
            node = new_node();
            plain.groups.push_back({plain.level - 1, node});
        }
        openers_.push_back({position_, node});
    }
    ++position_;
}

// Keeps just the roots that recorded openers and live groups still reach, and rewrites those
// references to the new ids. Groups before head are already settled and are left out. A node id
// held anywhere else is stale afterwards.
void BalancedSweep::compact() {
    std::vector<std::uint32_t> renamed(nodes_.size(), k_no_node);
    std::vector<Node> kept;
    auto rename = [&](std::uint32_t& node) {
        const std::uint32_t root = find(node);
        if (renamed[root] == k_no_node) {
            renamed[root] = static_cast<std::uint32_t>(kept.size());
            kept.push_back({renamed[root], nodes_[root].kind, nodes_[root].at});
        }
        node = renamed[root];
    };
    for (Opener& opener : openers_) rename(opener.node);
    for (int slot : slot_of_) {
        if (slot < 0) continue;
        Phase& phase = slots_[slot];
        for (std::size_t g = phase.head; g < phase.groups.size(); ++g) rename(phase.groups[g].node);
    }
    nodes_ = std::move(kept);
}

// start must lie inside the text, since step reads without a bounds check. Openers before start
// are dropped for good, so a later call with a smaller start gets nothing back and the scanner
// reads directly instead.
std::optional<BalancedOutcome> BalancedSweep::scan(std::uint64_t start, std::uint64_t max_bytes) {
    const std::uint64_t length = text_.size();
    while (position_ <= start) step();
    while (!openers_.empty() && openers_.front().position < start) openers_.pop_front();
    if (openers_.empty() || openers_.front().position != start) return std::nullopt;
    const std::uint32_t node = openers_.front().node;
    const std::uint64_t last_readable = core::sat_add(start, max_bytes);
    while (nodes_[find(node)].kind == BalancedKind::open_at_end && position_ <= last_readable &&
           position_ < length) {
        step();
    }
    const Node& root = nodes_[find(node)];
    BalancedOutcome outcome{BalancedKind::open_at_end, 0};
    if (root.kind != BalancedKind::open_at_end) {
        // An earlier call may have carried the sweep past this scan's own limit, so an outcome
        // found too far away still counts as too large.
        outcome = root.at - start > max_bytes ? BalancedOutcome{BalancedKind::too_large, 0}
                                              : BalancedOutcome{root.kind, root.at};
    } else if (core::sat_add(last_readable, 1) < length) {
        // With start 10, max_bytes 5 and a text of 17 bytes, offset 16 lies past the limit and the
        // result is too_large; with 16 bytes it stays open_at_end.
        outcome.kind = BalancedKind::too_large;
    }
    // Old nodes are dropped once they far outnumber the scans still followed.
    std::size_t live = openers_.size();
    for (int slot : slot_of_) {
        if (slot >= 0) live += slots_[slot].groups.size();
    }
    if (nodes_.size() > 4 * live + 1024) compact();
    return outcome;
}

}  // namespace vemra::placeholders::detail
