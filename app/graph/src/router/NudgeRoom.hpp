// The room a group of segments has across in one order: how far the separations push each segment from
// either end of its free range, kept up to date while single segments move in the order.
#pragma once

#include <cstdint>
#include <vector>

#include "NudgeSegments.hpp"
#include "Trees.hpp"

namespace Avoid::detail::nudging {

// Per segment of the group: early, how far the segments before it in the order that overlap it push it
// from the lower end of its free range (each one the separation, gap, beyond the one it overlaps), and
// late, how far those after it push it from the upper end; a segment whose early lies past its late has
// no place, by its overshoot. A move measures again only the segments whose pushes it changes.
// Lifetime: borrows the segments, which must not change while it is used; not thread-safe.
class GroupRoom {
public:
    GroupRoom(const std::vector<Segment> &segments, double gap) : segments_(segments), gap_(gap) {}

    // Takes the group's segments in the order given and measures their room.
    void reset(const std::vector<int> &order);
    // The segments in their order now.
    const std::vector<int> &order() const { return order_; }
    // Where segment v (of the group) lies in the order now.
    std::size_t placeOf(int v) const { return rank_[slot(v)]; }
    // Sum, over the segments, of how far early lies past late.
    double overshoot() const { return overshoot_; }
    // The segment with the least room where some segment has none, else -1.
    int tightest() const;
    // The segment before (after) v in the order that pushes it most from below (above), or -1.
    int pushedFromBelowBy(int v) const;
    int pushedFromAboveBy(int v) const;
    // Moves the segment at place from to place to (the ones between shift by one) and measures again.
    void move(std::size_t from, std::size_t to);
    // Takes the last move back.
    void undo();
    // Steps taken since construction (overlapping segments looked at), for a caller that keeps a budget.
    std::size_t work() const { return work_; }

private:
    struct Logged {
        std::uint32_t slot;
        double early, late;
        int below, above;
    };
    std::size_t slot(int v) const;
    void rotate(std::size_t from, std::size_t to);
    void note(std::uint32_t s);
    bool measure(std::uint32_t s, bool fromBelow);
    // Measures early (fromBelow) or late again for the slots in queue_ and those their changes push on.
    void spread(bool fromBelow);
    double over(std::uint32_t s) const;

    const std::vector<Segment> &segments_;
    double gap_;
    std::vector<int> order_;                  // segments by place
    std::vector<std::uint32_t> ids_;          // segments by slot (their place at reset)
    std::vector<std::uint32_t> slotOrder_;    // slots by place
    std::vector<std::uint32_t> rank_;         // place by slot
    std::vector<std::uint32_t> overlapStart_; // per slot, where its overlapping slots begin in overlaps_
    std::vector<std::uint32_t> overlaps_;
    std::vector<std::uint32_t> byLo_, open_, fillAt_; // scratch of reset()
    std::vector<double> early_, late_;
    std::vector<int> below_, above_;               // pushing slot or -1
    std::vector<std::uint32_t> queuedAt_, fullAt_; // the move that queued the slot (to measure in full)
    std::vector<double> startValue_;               // a queued slot's value before the move
    std::vector<int> startBy_;
    std::uint32_t epoch_ = 0;
    std::vector<std::uint32_t> queue_; // slots a move starts from
    RankSet pending_;                  // places still to measure
    std::vector<Logged> log_;
    std::size_t lastFrom_ = 0, lastTo_ = 0;
    double overshoot_ = 0, overshootBefore_ = 0;
    std::size_t work_ = 0;
    std::vector<std::uint32_t> slotOf_; // per segment of the pass, its slot (valid for the group)
};

} // namespace Avoid::detail::nudging
