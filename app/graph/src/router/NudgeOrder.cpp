// A nudging pass's order of segments that share a line: by where their routes part, and for the turns of
// facing end segments, by the side their pins are on.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_map>

#include "NudgePass.hpp"

namespace Avoid::detail::nudging {

namespace {

constexpr std::size_t kFacingPairsPerSegment = 4; // facing end pairs kept, per segment of a pass
constexpr std::size_t kMaxStacked = 1024;         // segments sharing a line beyond which they keep the sorted order

// Walks two coinciding routes from the end of a shared segment in travel direction (dx, dy) until
// they part. Returns +1 when the first should run on the positive side of the travel direction
// (the side its direction turned by a quarter towards +y lies on), -1 for the negative side, 0 when
// the walk cannot tell.
int partingSide(const std::vector<Point> &r1, int end1, int step1, const std::vector<Point> &r2, int end2, int step2,
                double dx, double dy) {
    for (int guard = 0; guard < 64; ++guard) {
        const Point &e1 = r1[static_cast<std::size_t>(end1)];
        const Point &e2 = r2[static_cast<std::size_t>(end2)];
        int n1 = end1 + step1, n2 = end2 + step2;
        bool more1 = n1 >= 0 && n1 < static_cast<int>(r1.size());
        bool more2 = n2 >= 0 && n2 < static_cast<int>(r2.size());
        double t1 = e1.x * dx + e1.y * dy, t2 = e2.x * dx + e2.y * dy;
        const double nx = -dy, ny = dx;
        auto side = [&](const Point &from, const Point &to) {
            return signOf((to.x - from.x) * nx + (to.y - from.y) * ny);
        };
        if (t1 < t2) return more1 ? side(e1, r1[static_cast<std::size_t>(n1)]) : 0;
        if (t2 < t1) return more2 ? -side(e2, r2[static_cast<std::size_t>(n2)]) : 0;
        if (!more1 || !more2) return 0;
        int s1 = side(e1, r1[static_cast<std::size_t>(n1)]);
        int s2 = side(e2, r2[static_cast<std::size_t>(n2)]);
        if (s1 == 0 || s2 == 0) return 0; // a reversal: nothing to learn
        if (s1 != s2) return s1;
        // Both turn the same way: the side relative to the travel direction carries over.
        const Point &p1 = r1[static_cast<std::size_t>(n1)];
        double len = std::fabs(p1.x - e1.x) + std::fabs(p1.y - e1.y);
        if (len <= 0) return 0;
        dx = (p1.x - e1.x) / len;
        dy = (p1.y - e1.y) / len;
        end1 = n1;
        end2 = n2;
    }
    return 0;
}

} // namespace

// Side-by-side order of segments on the same line; writes rank_ (the scan order of all segments).
void Pass::orderSharedLines() {
    std::vector<int> idx(segments_.size());
    std::iota(idx.begin(), idx.end(), 0);
    std::sort(idx.begin(), idx.end(), [&](int a, int b) {
        const Segment &sa = segments_[static_cast<std::size_t>(a)];
        const Segment &sb = segments_[static_cast<std::size_t>(b)];
        if (sa.pos != sb.pos) return sa.pos < sb.pos;
        if (sa.lo != sb.lo) return sa.lo < sb.lo;
        return a < b;
    });
    std::vector<int> scratch;
    std::size_t i = 0;
    while (i < idx.size()) {
        std::size_t j = i + 1;
        double reach = segments_[static_cast<std::size_t>(idx[i])].hi;
        while (j < idx.size()) {
            const Segment &s = segments_[static_cast<std::size_t>(idx[j])];
            if (s.pos != segments_[static_cast<std::size_t>(idx[i])].pos || s.lo > reach) break;
            reach = std::max(reach, s.hi);
            ++j;
        }
        if (j - i > 1) sortShared(idx, i, j, scratch);
        if (j - i > 2) stackShared(idx, i, j);
        i = j;
    }
    order_ = idx;
    rank_.assign(segments_.size(), 0);
    for (std::size_t k = 0; k < order_.size(); ++k) rank_[static_cast<std::size_t>(order_[k])] = static_cast<int>(k);
}

// End segments of unrelated routes that face each other on one line across this pass (one
// leaving its pin towards the other's pin, which the other enters or leaves towards the
// first) overlap unless the segments they turn into keep that order: the turn of the one
// from the smaller coordinate comes first. Where the routes have them the other way round,
// both turns are given one common wish, and their order on it is the facing one. Turns already
// on one line keep it (their facing order is kept there): a common wish would move them across
// the routes sharing the line, which would then cross them twice.
void Pass::orderFacingEnds() {
    {
        std::vector<int> firstOf(routes_.size(), -1);
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            int &f = firstOf[static_cast<std::size_t>(segments_[i].route)];
            if (f < 0) f = static_cast<int>(i);
        }
        firstOf_.swap(firstOf);
    }
    auto segmentOf = [&](int route, int index) -> int {
        const int first = firstOf_[static_cast<std::size_t>(route)];
        if (first < 0) return -1;
        for (auto i = static_cast<std::size_t>(first);
             i < segments_.size() && segments_[i].route == route && segments_[i].index <= index; ++i) {
            if (segments_[i].index == index) return static_cast<int>(i);
        }
        return -1;
    };
    struct End {
        double line;   // along coordinate of the end segment
        double pin;    // across coordinate of its pin
        bool positive; // it runs from its pin towards larger coordinates
        int turn;      // the segment of this pass it turns into
        int route;
    };
    std::vector<End> ends;
    for (std::size_t r = 0; r < routes_.size(); ++r) {
        const auto &pts = routes_[r];
        if (pts.size() < 3) continue;
        const int last = static_cast<int>(pts.size()) - 2;
        for (int k : {0, last}) {
            const Point &pin = pts[static_cast<std::size_t>(k == 0 ? 0 : last + 1)];
            const Point &other = pts[static_cast<std::size_t>(k == 0 ? 1 : last)];
            // The end segment runs across this pass: same along coordinate, different across.
            if (axis_.along(pin) != axis_.along(other) || axis_.across(pin) == axis_.across(other)) continue;
            const int turn = segmentOf(static_cast<int>(r), k == 0 ? 1 : last - 1);
            if (turn < 0) continue;
            ends.push_back({axis_.along(pin), axis_.across(pin), axis_.across(other) > axis_.across(pin), turn,
                            static_cast<int>(r)});
        }
    }
    if (ends.empty()) return;
    std::sort(ends.begin(), ends.end(),
              [](const End &a, const End &b) { return a.line != b.line ? a.line < b.line : a.pin < b.pin; });
    std::vector<int> parent(segments_.size());
    std::iota(parent.begin(), parent.end(), 0);
    auto find = [&](int v) { return findRoot(parent, v); };
    // Per end, the first end of the nearest larger pin on its line that has a negative end:
    // pins taken from the right, one group of equal pins at a time.
    std::vector<std::size_t> facingStart(ends.size(), ends.size());
    for (std::size_t groupEnd = ends.size(), next = ends.size(); groupEnd > 0;) {
        std::size_t groupBegin = groupEnd - 1;
        while (groupBegin > 0 && ends[groupBegin - 1].line == ends[groupEnd - 1].line &&
               ends[groupBegin - 1].pin == ends[groupEnd - 1].pin)
            --groupBegin;
        if (groupEnd == ends.size() || ends[groupEnd].line != ends[groupBegin].line) next = ends.size();
        bool negative = false;
        for (std::size_t k = groupBegin; k < groupEnd; ++k) {
            facingStart[k] = next;
            negative = negative || !ends[k].positive;
        }
        if (negative) next = groupBegin;
        groupEnd = groupBegin;
    }
    const std::size_t maxPairs = kFacingPairsPerSegment * segments_.size();
    bool any = false;
    for (std::size_t i = 0; i < ends.size();) {
        std::size_t j = i;
        while (j < ends.size() && ends[j].line == ends[i].line) ++j;
        // On one line: each positive end faces the negative ends at the nearest larger pin.
        for (std::size_t a = i; a < j && facingList_.size() < maxPairs; ++a) {
            if (!ends[a].positive) continue;
            const std::size_t b = facingStart[a];
            if (b >= j) continue;
            for (std::size_t c = b; c < j && ends[c].pin == ends[b].pin && facingList_.size() < maxPairs; ++c) {
                if (ends[c].positive) continue;
                const Segment &first = segments_[static_cast<std::size_t>(ends[a].turn)];
                const Segment &second = segments_[static_cast<std::size_t>(ends[c].turn)];
                if (ends[a].route == ends[c].route || shareEndRoutes(in_, ends[a].route, ends[c].route)) continue;
                if (first.fixed && second.fixed) continue;
                facingList_.emplace_back(ends[a].turn, ends[c].turn);
                if (first.pos > second.pos) {
                    parent[static_cast<std::size_t>(find(ends[a].turn))] = find(ends[c].turn);
                    any = true;
                }
            }
        }
        i = j;
    }
    // Per turn, its facing partners, for facingOrder().
    facingStart_.assign(segments_.size() + 1, 0);
    for (const auto &[l, r] : facingList_) {
        ++facingStart_[static_cast<std::size_t>(l) + 1];
        ++facingStart_[static_cast<std::size_t>(r) + 1];
    }
    for (std::size_t k = 0; k < segments_.size(); ++k) facingStart_[k + 1] += facingStart_[k];
    facingPartners_.resize(2 * facingList_.size());
    std::vector<std::size_t> fill(facingStart_.begin(), facingStart_.end() - 1);
    for (const auto &[l, r] : facingList_) {
        facingPartners_[fill[static_cast<std::size_t>(l)]++] = r + 1;
        facingPartners_[fill[static_cast<std::size_t>(r)]++] = -(l + 1);
    }
    if (!any) return;
    // One wish per joined set: its fixed segment's place, else the mean within every range.
    struct Wish {
        double sum = 0, lo = -HUGE_VAL, hi = HUGE_VAL, fixedPos = 0;
        int count = 0, fixedCount = 0;
    };
    std::unordered_map<int, Wish> wishes;
    std::vector<bool> joined(segments_.size(), false);
    for (std::size_t v = 0; v < segments_.size(); ++v) {
        if (parent[v] != static_cast<int>(v))
            joined[v] = joined[static_cast<std::size_t>(find(static_cast<int>(v)))] = true;
    }
    for (std::size_t v = 0; v < segments_.size(); ++v) {
        if (!joined[v]) continue;
        const int root = find(static_cast<int>(v));
        Wish &w = wishes[root];
        const Segment &s = segments_[v];
        if (s.fixed) {
            if (w.fixedCount == 0 || s.pos != w.fixedPos) ++w.fixedCount;
            w.fixedPos = s.pos;
        }
        w.sum += s.pos;
        ++w.count;
        w.lo = std::max(w.lo, s.minPos);
        w.hi = std::min(w.hi, s.maxPos);
    }
    for (std::size_t v = 0; v < segments_.size(); ++v) {
        auto found = wishes.find(find(static_cast<int>(v)));
        if (found == wishes.end() || found->second.count < 2 || found->second.fixedCount > 1) continue;
        Segment &s = segments_[v];
        if (s.fixed) continue;
        const Wish &w = found->second;
        double at = w.fixedCount == 1 ? w.fixedPos : w.sum / w.count;
        if (w.lo <= w.hi) at = std::clamp(at, w.lo, w.hi);
        s.pos = std::clamp(at, s.minPos, s.maxPos);
    }
}

// Segments of one line that overlap need the distance between them, side by side; a chain of them, each
// on the side of the next its routes ask for, needs the distance for every link, and one longer than
// the free space has to give a link up, which crosses the two routes twice. Only pairs whose routes
// part on the same side at both ends (or at the one end that tells) need their order: the others cross
// once whichever way round they lie. So idx[begin, end), sorted by before(), is stacked in tracks from
// the side with more room (the left-edge way of channel routing): each track takes, by where they
// start along the line, the segments clear of the ones already on it that come after every one that
// must lie nearer that side. The segments are then ordered by track. Facing turns keep the order the
// sort gave them; a pair the sort left against its routes' wish (the wishes need not be transitive) is
// left free.
void Pass::stackShared(std::vector<int> &idx, std::size_t begin, std::size_t end) const {
    const std::size_t n = end - begin;
    if (n > kMaxStacked) return;
    double above = 0, below = 0;
    for (std::size_t k = begin; k < end; ++k) {
        const Segment &s = segments_[static_cast<std::size_t>(idx[k])];
        if (s.fixed) return; // a fixed segment holds its place on the line: no side to stack from
        above += s.maxPos - s.pos;
        below += s.pos - s.minPos;
    }
    const bool up = above >= below; // tracks grow towards larger coordinates
    // Places in the sorted order, by where the segments start along the line.
    auto seg = [&](std::size_t local) -> const Segment & {
        return segments_[static_cast<std::size_t>(idx[begin + local])];
    };
    std::vector<std::size_t> byLo(n);
    std::iota(byLo.begin(), byLo.end(), 0);
    std::sort(byLo.begin(), byLo.end(),
              [&](std::size_t a, std::size_t b) { return seg(a).lo != seg(b).lo ? seg(a).lo < seg(b).lo : a < b; });
    // Per segment, the overlapping ones that must take a lower track: those before it in the sorted
    // order whose routes ask for it, nearer the side the tracks grow from.
    std::vector<std::pair<std::size_t, std::size_t>> lower; // (segment, one below it)
    for (std::size_t p = 0; p < n; ++p) {
        const std::size_t a = byLo[p];
        for (std::size_t q = p + 1; q < n && seg(byLo[q]).lo <= seg(a).hi; ++q) {
            const std::size_t first = std::min(a, byLo[q]), second = std::max(a, byLo[q]);
            const int sa = idx[begin + first], sb = idx[begin + second];
            bool binding = facingOrder(sa, sb) != 0;
            if (!binding) {
                const Wish w = wish(sa, sb);
                binding = (w.forward > 0 && w.backward >= 0) || (w.backward > 0 && w.forward >= 0);
            }
            if (binding) lower.emplace_back(up ? second : first, up ? first : second);
        }
    }
    std::sort(lower.begin(), lower.end());
    std::vector<std::size_t> lowerStart(n + 1, 0);
    for (const auto &l : lower) ++lowerStart[l.first + 1];
    for (std::size_t k = 0; k < n; ++k) lowerStart[k + 1] += lowerStart[k];
    std::vector<int> track(n, -1);
    std::size_t unplaced = n;
    for (int t = 0; unplaced > 0; ++t) {
        double reach = -HUGE_VAL;
        bool any = false;
        for (std::size_t v : byLo) {
            if (track[v] >= 0 || seg(v).lo <= reach) continue;
            bool ready = true;
            for (std::size_t k = lowerStart[v]; k < lowerStart[v + 1] && ready; ++k) {
                const int tu = track[lower[k].second];
                ready = tu >= 0 && tu < t;
            }
            if (!ready) continue;
            track[v] = t;
            reach = seg(v).hi;
            any = true;
            --unplaced;
        }
        if (!any) return; // cannot happen: a segment waits only for ones before it in the sorted order
    }
    std::vector<std::size_t> byTrack(n);
    std::iota(byTrack.begin(), byTrack.end(), 0);
    std::stable_sort(byTrack.begin(), byTrack.end(),
                     [&](std::size_t a, std::size_t b) { return up ? track[a] < track[b] : track[a] > track[b]; });
    std::vector<int> stacked(n);
    for (std::size_t k = 0; k < n; ++k) stacked[k] = idx[begin + byTrack[k]];
    std::copy(stacked.begin(), stacked.end(), idx.begin() + static_cast<std::ptrdiff_t>(begin));
}

int Pass::facingOrder(int a, int b) const {
    if (facingStart_.empty()) return 0;
    int order = 0;
    for (std::size_t k = facingStart_[static_cast<std::size_t>(a)]; k < facingStart_[static_cast<std::size_t>(a) + 1];
         ++k) {
        const int partner = facingPartners_[k];
        if (partner == b + 1) return 1;
        if (partner == -(b + 1)) order = -1;
    }
    return order;
}

// Sorts idx[begin, end) by before(): a merge sort, which stays within bounds and takes
// n log n questions even where the pairwise answers are not transitive.
void Pass::sortShared(std::vector<int> &idx, std::size_t begin, std::size_t end, std::vector<int> &scratch) const {
    const std::size_t n = end - begin;
    scratch.resize(n);
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(n, lo + width), hi = std::min(n, lo + 2 * width);
            std::size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi) {
                // Take from the right run only when it belongs strictly before.
                if (before(idx[begin + b], idx[begin + a]))
                    scratch[out++] = idx[begin + b++];
                else
                    scratch[out++] = idx[begin + a++];
            }
            while (a < mid) scratch[out++] = idx[begin + a++];
            while (b < hi) scratch[out++] = idx[begin + b++];
        }
        std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(n),
                  idx.begin() + static_cast<std::ptrdiff_t>(begin));
    }
}

// True when segment a should lie at a smaller coordinate than segment b on their shared line.
bool Pass::before(int a, int b) const {
    if (const int facing = facingOrder(a, b)) return facing > 0;
    const Wish w = wish(a, b);
    const int side = w.forward != 0 ? w.forward : w.backward;
    if (side != 0) return side > 0;
    const Segment &sa = segments_[static_cast<std::size_t>(a)];
    const Segment &sb = segments_[static_cast<std::size_t>(b)];
    return sa.route != sb.route ? sa.route < sb.route : sa.index < sb.index;
}

Pass::Wish Pass::wish(int a, int b) const {
    const Segment &sa = segments_[static_cast<std::size_t>(a)];
    const Segment &sb = segments_[static_cast<std::size_t>(b)];
    const auto &r1 = routes_[static_cast<std::size_t>(sa.route)];
    const auto &r2 = routes_[static_cast<std::size_t>(sb.route)];
    // Ends of each segment in increasing along-axis order, with the step that continues past them.
    auto ends = [&](const Segment &s, const std::vector<Point> &r, int &upEnd, int &upStep, int &downEnd,
                    int &downStep) {
        bool increasing =
            axis_.along(r[static_cast<std::size_t>(s.index + 1)]) > axis_.along(r[static_cast<std::size_t>(s.index)]);
        if (increasing) {
            upEnd = s.index + 1;
            upStep = 1;
            downEnd = s.index;
            downStep = -1;
        } else {
            upEnd = s.index;
            upStep = -1;
            downEnd = s.index + 1;
            downStep = 1;
        }
    };
    int u1, us1, d1, ds1, u2, us2, d2, ds2;
    ends(sa, r1, u1, us1, d1, ds1);
    ends(sb, r2, u2, us2, d2, ds2);
    double ax = axis_.vertical ? 0 : 1, ay = axis_.vertical ? 1 : 0;
    // The positive side of +y travel is -x; of +x travel it is +y.
    auto smaller = [&](int side) { return side == 0 ? 0 : ((axis_.vertical ? side > 0 : side < 0) ? 1 : -1); };
    return {smaller(partingSide(r1, u1, us1, r2, u2, us2, ax, ay)),
            smaller(-partingSide(r1, d1, ds1, r2, d2, ds2, -ax, -ay))};
}

} // namespace Avoid::detail::nudging
