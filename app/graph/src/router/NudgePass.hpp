// One nudging pass over the segments of one direction: their order on shared lines, their separation
// within their free ranges, and the repair of segments left on top of unrelated ones.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "NudgeRoom.hpp"
#include "NudgeSegments.hpp"
#include "NudgeSwap.hpp"
#include "PairTable.hpp"

namespace Avoid::detail::nudging {

// Lifetime: a pass borrows the input and its routes, which it moves in place, for one run() or repair().
class Pass {
public:
    Pass(const NudgeInput &in, Axis axis) : in_(in), axis_(axis), routes_(*in.routes) {}

    // Orders and separates this direction's segments; false when keepGoing asked to stop. first: no
    // pass over this direction ran before (its segments lie where the search put them).
    bool run(const std::function<bool(double)> &keepGoing, bool first = false);

    // Moves only the segments left on top of an unrelated one (the other direction's pass can
    // lengthen a segment onto another after this direction was placed) and those left closer than
    // the distance to one where the space allows; sets moved when one did.
    bool repair(const std::function<bool(double)> &keepGoing, bool &moved);

    // Lets segments of this direction trade places where that takes crossings away (NudgeSwap.cpp);
    // cells index every route's segments and follow the trades. False when keepGoing asked to stop.
    bool swapCrossings(RouteCells &cells, const std::function<bool(double)> &keepGoing);

private:
    // Per end of the stretch two segments share (the end at larger along coordinates first): +1 when
    // their routes part there so that a should lie at the smaller coordinate, -1 for b, 0 when that
    // end does not tell.
    struct Wish {
        int forward, backward;
    };
    // A block of segments place() moves as one; reused from group to group with its lists.
    struct Block {
        std::vector<int> members;
        std::vector<int> incoming;
        double weight = 0, sum = 0, lo = -HUGE_VAL, hi = HUGE_VAL, pos = 0, fixedPos = 0;
        bool hasFixed = false;
        double share = 1; // of the separations its members keep, after squeezes
    };

    // Segments (NudgeSegments.cpp).
    void collect();
    void computeBounds();
    bool apply(const std::vector<double> &x);

    // Order (NudgeOrder.cpp).
    void orderSharedLines();
    void orderFacingEnds();
    // +1 when a and b are facing turns with a first, -1 with b first, else 0.
    int facingOrder(int a, int b) const;
    void sortShared(std::vector<int> &idx, std::size_t begin, std::size_t end, std::vector<int> &scratch) const;
    void stackShared(std::vector<int> &idx, std::size_t begin, std::size_t end) const;
    bool before(int a, int b) const;
    Wish wish(int a, int b) const;

    // Separation (NudgeSeparation.cpp).
    bool shareEnd(const Segment &a, const Segment &b) const;
    void buildConstraints();
    void sweepConstraints(const std::vector<int> &atRank, const std::vector<int> &rankOf, std::vector<int> *added);
    // Returns the separations given up with less than kMinSqueeze of the distance left.
    std::size_t place(const std::vector<int> &vars, const std::vector<int> &cons, std::vector<double> &x,
                      bool squeezing);
    static bool settleBlock(Block &b);
    double squeeze(const Block &keep, const Block &gone, double delta, Block &merged);
    double squeezed(int m, double share) const;
    bool solve(const std::function<bool(double)> &keepGoing);

    // A group's order looked at again before it is placed (NudgeFit.cpp).
    bool reorder(std::vector<int> &vars, std::vector<int> &cons);
    bool uncross(const std::vector<std::pair<int, int>> &links);
    bool fit();
    int swapCost(int a, int b) const;
    int moveCost(const std::vector<int> &order, std::size_t from, std::size_t to) const;
    int cheaperMove(const std::vector<int> &order, std::size_t j, std::size_t i, std::size_t &from,
                    std::size_t &to) const;
    void remakeConstraints(const std::vector<int> &vars, std::vector<int> &cons);

    // Repair (NudgeRepair.cpp).
    bool repairOverlaps(std::vector<double> &x, const std::function<bool(double)> &keepGoing);
    bool spaceApart(std::vector<double> &x, const std::function<bool(double)> &keepGoing, bool &moved);

    const NudgeInput &in_;
    Axis axis_;
    std::vector<std::vector<Point>> &routes_;
    std::vector<Segment> segments_;
    std::vector<int> order_;
    std::vector<int> rank_;
    std::vector<Constraint> constraints_;
    std::vector<int> blockOf_;
    std::vector<double> offset_;
    std::vector<int> localRank_; // per segment of the group worked on, its place in the group
    double squeezeFrom_ = 0;     // the offset squeeze() shrinks a block's offsets towards
    std::vector<Block> blocks_;
    std::vector<std::size_t> inStart_, inFill_; // per place in the group, where its incoming separations begin
    std::vector<int> inList_;
    std::vector<int> firstOf_;
    std::vector<std::pair<int, int>> facingList_; // (turn of the end from the smaller pin, the other's turn)
    // Per segment, where its facing partners begin in facingPartners_: the partner's index + 1 where
    // the segment's turn comes first, its negation where the partner's does.
    std::vector<std::size_t> facingStart_;
    std::vector<int> facingPartners_;
    mutable PairTable swapCosts_; // swapCost() of the pairs asked about so far
    GroupRoom room_{segments_, in_.distance};
    std::vector<std::pair<int, int>> links_;
    std::size_t reorderSteps_ = 0; // room_'s steps this pass may take (see kReorderStepsPerSegment)
    bool first_ = false;           // see run()
};

} // namespace Avoid::detail::nudging
