// The room of a group of segments in one order, measured along the segments each one overlaps, and
// measured again after a move only where the pushes change.
#include "NudgeRoom.hpp"

#include <algorithm>
#include <cmath>

namespace Avoid::detail::nudging {

std::size_t GroupRoom::slot(int v) const { return slotOf_[static_cast<std::size_t>(v)]; }

double GroupRoom::over(std::uint32_t s) const { return std::max(0.0, early_[s] - late_[s] - kEps); }

void GroupRoom::reset(const std::vector<int> &order) {
    // Slots are the places at reset: they stay with their segments while these move.
    const std::size_t n = order.size();
    order_ = order;
    if (slotOf_.size() != segments_.size()) slotOf_.assign(segments_.size(), 0);
    ids_.resize(n);
    slotOrder_.resize(n);
    rank_.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
        ids_[k] = static_cast<std::uint32_t>(order[k]);
        slotOf_[static_cast<std::size_t>(order[k])] = static_cast<std::uint32_t>(k);
        slotOrder_[k] = static_cast<std::uint32_t>(k);
        rank_[k] = static_cast<std::uint32_t>(k);
    }
    // Overlapping pairs (touching ones included, as the separations' scan takes them): a scan by the
    // extents' lower ends with the slots still open.
    const auto seg = [&](std::uint32_t s) -> const Segment & { return segments_[ids_[s]]; };
    byLo_ = slotOrder_;
    std::sort(byLo_.begin(), byLo_.end(), [&](std::uint32_t a, std::uint32_t b) { return seg(a).lo < seg(b).lo; });
    // Two scans: the first counts each slot's overlapping slots, the second writes them.
    overlapStart_.assign(n + 1, 0);
    work_ += n;
    for (int fill = 0; fill < 2; ++fill) {
        if (fill) {
            for (std::size_t k = 0; k < n; ++k) overlapStart_[k + 1] += overlapStart_[k];
            overlaps_.resize(overlapStart_[n]);
            fillAt_.assign(overlapStart_.begin(), overlapStart_.end() - 1);
        }
        open_.clear();
        for (std::uint32_t s : byLo_) {
            const double lo = seg(s).lo;
            open_.erase(std::remove_if(open_.begin(), open_.end(), [&](std::uint32_t o) { return seg(o).hi < lo; }),
                        open_.end());
            for (std::uint32_t o : open_) {
                if (fill) {
                    overlaps_[fillAt_[s]++] = o;
                    overlaps_[fillAt_[o]++] = s;
                } else {
                    ++overlapStart_[s + 1];
                    ++overlapStart_[o + 1];
                }
            }
            open_.push_back(s);
        }
    }
    work_ += overlapStart_[n];
    early_.assign(n, 0);
    late_.assign(n, 0);
    below_.assign(n, -1);
    above_.assign(n, -1);
    queuedAt_.assign(n, 0);
    fullAt_.assign(n, 0);
    pending_.reset(n);
    startValue_.assign(n, 0);
    startBy_.assign(n, -1);
    epoch_ = 0;
    log_.clear();
    overshoot_ = 0;
    // Everything is measured: the slots in order for early, in reverse for late.
    for (std::uint32_t s = 0; s < n; ++s) measure(s, true);
    for (std::uint32_t s = static_cast<std::uint32_t>(n); s-- > 0;) measure(s, false);
    overshoot_ = 0;
    for (std::uint32_t s = 0; s < n; ++s) overshoot_ += over(s);
    log_.clear();
}

// Early (fromBelow) or late of slot s from the slots on that side of it that overlap it; false when
// it stays as it was. Late is measured negated, so both directions push upwards.
bool GroupRoom::measure(std::uint32_t s, bool fromBelow) {
    const Segment &me = segments_[ids_[s]];
    double value = fromBelow ? (me.fixed ? me.pos : me.minPos) : -(me.fixed ? me.pos : me.maxPos);
    int by = -1;
    const std::uint32_t at = rank_[s];
    work_ += overlapStart_[s + 1] - overlapStart_[s];
    for (std::uint32_t k = overlapStart_[s]; k < overlapStart_[s + 1]; ++k) {
        const std::uint32_t o = overlaps_[k];
        if (fromBelow ? rank_[o] > at : rank_[o] < at) continue;
        const double pushed = (fromBelow ? early_[o] : -late_[o]) + gap_;
        if (pushed > value) value = pushed, by = static_cast<int>(o);
    }
    double &stored = fromBelow ? early_[s] : late_[s];
    int &pusher = fromBelow ? below_[s] : above_[s];
    const double now = fromBelow ? value : -value;
    if (now == stored && by == pusher) return false;
    note(s);
    overshoot_ -= over(s);
    const bool moved = now != stored;
    stored = now;
    pusher = by;
    overshoot_ += over(s);
    return moved;
}

int GroupRoom::tightest() const {
    int worst = -1;
    double most = kEps;
    for (std::size_t s = 0; s < early_.size(); ++s) {
        const double o = early_[s] - late_[s];
        if (o > most) most = o, worst = static_cast<int>(ids_[s]);
    }
    return worst;
}

int GroupRoom::pushedFromBelowBy(int v) const {
    const int s = below_[slot(v)];
    return s < 0 ? -1 : static_cast<int>(ids_[static_cast<std::size_t>(s)]);
}

int GroupRoom::pushedFromAboveBy(int v) const {
    const int s = above_[slot(v)];
    return s < 0 ? -1 : static_cast<int>(ids_[static_cast<std::size_t>(s)]);
}

void GroupRoom::rotate(std::size_t from, std::size_t to) {
    const auto at = [&](auto &v, std::size_t k) { return v.begin() + static_cast<std::ptrdiff_t>(k); };
    if (from > to) {
        std::rotate(at(slotOrder_, to), at(slotOrder_, from), at(slotOrder_, from + 1));
        std::rotate(at(order_, to), at(order_, from), at(order_, from + 1));
    } else {
        std::rotate(at(slotOrder_, from), at(slotOrder_, from + 1), at(slotOrder_, to + 1));
        std::rotate(at(order_, from), at(order_, from + 1), at(order_, to + 1));
    }
    for (std::size_t k = std::min(from, to); k <= std::max(from, to); ++k)
        rank_[slotOrder_[k]] = static_cast<std::uint32_t>(k);
}

void GroupRoom::note(std::uint32_t s) { log_.push_back({s, early_[s], late_[s], below_[s], above_[s]}); }

// Slots are taken by place (upwards for early, downwards for late). One whose pushing slots may have
// fallen (or changed) is measured in full from the slots on its side that overlap it; one pushed
// further by a slot taken before it already holds its new value. Where a value rises, it pushes the
// overlapping slots beyond it on; where it falls, those it pushed most are measured in full.
void GroupRoom::spread(bool fromBelow) {
    auto beyond = [&](std::uint32_t o, std::uint32_t s) {
        return fromBelow ? rank_[o] > rank_[s] : rank_[o] < rank_[s];
    };
    // Values are compared negated for late, so both directions push upwards.
    auto value = [&](std::uint32_t s) { return fromBelow ? early_[s] : -late_[s]; };
    auto enqueue = [&](std::uint32_t o) {
        if (queuedAt_[o] == epoch_) return;
        queuedAt_[o] = epoch_;
        startValue_[o] = value(o);
        startBy_[o] = fromBelow ? below_[o] : above_[o];
        pending_.insert(rank_[o]);
    };
    std::size_t at = fromBelow ? rank_.size() : 0; // the first place to take
    for (std::uint32_t s : queue_) {
        startValue_[s] = value(s);
        startBy_[s] = fromBelow ? below_[s] : above_[s];
        pending_.insert(rank_[s]);
        at = fromBelow ? std::min<std::size_t>(at, rank_[s]) : std::max<std::size_t>(at, rank_[s]);
    }
    queue_.clear();
    while (at != RankSet::kNone && at < rank_.size()) {
        if (!pending_.contains(at)) {
            at = fromBelow ? pending_.next(at) : pending_.previous(at);
            continue;
        }
        pending_.erase(at);
        const std::uint32_t s = slotOrder_[at];
        if (fullAt_[s] == epoch_) measure(s, fromBelow);
        const double now = value(s);
        work_ += overlapStart_[s + 1] - overlapStart_[s];
        if (now > startValue_[s]) {
            for (std::uint32_t k = overlapStart_[s]; k < overlapStart_[s + 1]; ++k) {
                const std::uint32_t o = overlaps_[k];
                if (!beyond(o, s)) continue;
                const double pushed = now + gap_;
                if (pushed <= value(o)) continue;
                enqueue(o);
                note(o);
                overshoot_ -= over(o);
                (fromBelow ? early_[o] : late_[o]) = fromBelow ? pushed : -pushed;
                (fromBelow ? below_[o] : above_[o]) = static_cast<int>(s);
                overshoot_ += over(o);
            }
        } else if (now < startValue_[s] || (fromBelow ? below_[s] : above_[s]) != startBy_[s]) {
            for (std::uint32_t k = overlapStart_[s]; k < overlapStart_[s + 1]; ++k) {
                const std::uint32_t o = overlaps_[k];
                if (!beyond(o, s) || (fromBelow ? below_[o] : above_[o]) != static_cast<int>(s)) continue;
                fullAt_[o] = epoch_;
                enqueue(o);
            }
        }
        at = fromBelow ? pending_.next(at) : pending_.previous(at);
    }
}

void GroupRoom::move(std::size_t from, std::size_t to) {
    log_.clear();
    overshootBefore_ = overshoot_;
    lastFrom_ = from;
    lastTo_ = to;
    const std::uint32_t b = slotOrder_[from];
    rotate(from, to);
    // The moved slot and the ones it passed (which it overlaps) have other slots on each side now.
    const std::size_t first = std::min(from, to), last = std::max(from, to);
    for (int fromBelow : {1, 0}) {
        ++epoch_;
        queue_.assign(1, b);
        queuedAt_[b] = fullAt_[b] = epoch_;
        for (std::uint32_t k = overlapStart_[b]; k < overlapStart_[b + 1]; ++k) {
            const std::uint32_t o = overlaps_[k];
            if (rank_[o] < first || rank_[o] > last) continue;
            queuedAt_[o] = fullAt_[o] = epoch_;
            queue_.push_back(o);
        }
        spread(fromBelow != 0);
    }
}

void GroupRoom::undo() {
    for (std::size_t k = log_.size(); k-- > 0;) {
        const Logged &e = log_[k];
        early_[e.slot] = e.early;
        late_[e.slot] = e.late;
        below_[e.slot] = e.below;
        above_[e.slot] = e.above;
    }
    log_.clear();
    overshoot_ = overshootBefore_;
    rotate(lastTo_, lastFrom_);
}

} // namespace Avoid::detail::nudging
