// Interval structures over compressed coordinates, and a set of places that finds the nearest member,
// used by the visibility sweeps and nudging.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace Avoid::detail {

// Distinct coordinates; slot 2k+1 is the k-th value, even slots are the open gaps around them, so
// open and closed intervals map to slot ranges.
class CoordSlots {
public:
    void add(double v) { values_.push_back(v); }
    void finish() {
        std::sort(values_.begin(), values_.end());
        values_.erase(std::unique(values_.begin(), values_.end()), values_.end());
    }
    int slots() const { return static_cast<int>(values_.size()) * 2 + 1; }
    int point(double v) const {
        return static_cast<int>(std::lower_bound(values_.begin(), values_.end(), v) - values_.begin()) * 2 + 1;
    }
    // Open interval (a, b) of two added values; empty (first > last) when a >= b.
    void open(double a, double b, int &first, int &last) const {
        first = point(a) + 1;
        last = point(b) - 1;
    }

private:
    std::vector<double> values_;
};

// Range assignment where the latest assignment wins; point query.
class LatestTree {
public:
    explicit LatestTree(int n)
        : n_(n), stamp_(2 * static_cast<std::size_t>(n), 0), value_(2 * static_cast<std::size_t>(n), 0.0) {}
    void assign(int first, int last, double v) {
        ++clock_;
        for (int l = first + n_, r = last + n_ + 1; l < r; l >>= 1, r >>= 1) {
            if (l & 1) set(l++, v);
            if (r & 1) set(--r, v);
        }
    }
    bool query(int i, double &v) const {
        std::uint32_t best = 0;
        for (int p = i + n_; p > 0; p >>= 1) {
            if (stamp_[p] > best) {
                best = stamp_[p];
                v = value_[p];
            }
        }
        return best != 0;
    }

private:
    void set(int p, double v) {
        stamp_[p] = clock_;
        value_[p] = v;
    }
    int n_;
    std::uint32_t clock_ = 0;
    std::vector<std::uint32_t> stamp_;
    std::vector<double> value_;
};

// Range add, point query.
class CountTree {
public:
    explicit CountTree(int n) : n_(n), tree_(static_cast<std::size_t>(n) + 2, 0) {}
    void add(int first, int last, int delta) {
        if (first > last) return;
        bump(first, delta);
        bump(last + 1, -delta);
    }
    int at(int i) const {
        int sum = 0;
        for (int p = i + 1; p > 0; p -= p & -p) sum += tree_[p];
        return sum;
    }

private:
    void bump(int i, int delta) {
        for (int p = i + 1; p <= n_ + 1; p += p & -p) tree_[p] += delta;
    }
    int n_;
    std::vector<int> tree_;
};

// Range "raise to at least v", range maximum. Starts at -infinity everywhere. Bottom-up over a
// complete tree: a node holds the most raised within its range (max_) and the most raised over all of
// it (tag_); a raise marks the nodes that cover its range, and lifts their ancestors' maxima.
class MaxTree {
public:
    explicit MaxTree(int n) : size_(leavesFor(n)), max_(2 * size_, kLow), tag_(2 * size_, kLow) {}
    void raise(int first, int last, double v) {
        if (first > last) return;
        std::size_t lo = static_cast<std::size_t>(first) + size_, hi = static_cast<std::size_t>(last) + size_ + 1;
        const std::size_t left = lo, right = hi - 1;
        for (; lo < hi; lo >>= 1, hi >>= 1) {
            if (lo & 1) mark(lo++, v);
            if (hi & 1) mark(--hi, v);
        }
        for (std::size_t p = left >> 1; p > 0; p >>= 1) max_[p] = std::max(max_[p], v);
        for (std::size_t p = right >> 1; p > 0; p >>= 1) max_[p] = std::max(max_[p], v);
    }
    double max(int first, int last) const {
        if (first > last) return kLow;
        std::size_t lo = static_cast<std::size_t>(first) + size_, hi = static_cast<std::size_t>(last) + size_ + 1;
        double best = kLow;
        for (std::size_t p = lo >> 1; p > 0; p >>= 1) best = std::max(best, tag_[p]);
        for (std::size_t p = (hi - 1) >> 1; p > 0; p >>= 1) best = std::max(best, tag_[p]);
        for (; lo < hi; lo >>= 1, hi >>= 1) {
            if (lo & 1) best = std::max(best, max_[lo++]);
            if (hi & 1) best = std::max(best, max_[--hi]);
        }
        return best;
    }
    static constexpr double kLow = -std::numeric_limits<double>::infinity();

private:
    static std::size_t leavesFor(int n) {
        std::size_t size = 1;
        while (size < static_cast<std::size_t>(std::max(n, 1))) size *= 2;
        return size;
    }
    void mark(std::size_t node, double v) {
        tag_[node] = std::max(tag_[node], v);
        max_[node] = std::max(max_[node], v);
    }
    std::size_t size_;
    std::vector<double> max_;
    std::vector<double> tag_;
};

// A set of places 0..n-1 that finds the nearest member before or after a place: a bit per place and a
// bit per word of them, so a scan skips empty stretches 4,096 places at a time.
class RankSet {
public:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    explicit RankSet(std::size_t n = 0) { reset(n); }
    // Empties the set and makes it hold places 0..n-1.
    void reset(std::size_t n) {
        bits_.assign((n + 63) / 64, 0);
        words_.assign((bits_.size() + 63) / 64, 0);
    }
    bool contains(std::size_t r) const { return (bits_[r / 64] >> (r % 64)) & 1; }
    void insert(std::size_t r) {
        bits_[r / 64] |= std::uint64_t{1} << (r % 64);
        words_[r / 4096] |= std::uint64_t{1} << ((r / 64) % 64);
    }
    void erase(std::size_t r) {
        bits_[r / 64] &= ~(std::uint64_t{1} << (r % 64));
        if (bits_[r / 64] == 0) words_[r / 4096] &= ~(std::uint64_t{1} << ((r / 64) % 64));
    }
    // The nearest member after (before) place r, or kNone.
    std::size_t next(std::size_t r) const {
        const std::size_t w = r / 64;
        const std::uint64_t rest = r % 64 == 63 ? 0 : bits_[w] & (~std::uint64_t{0} << (r % 64 + 1));
        if (rest != 0) return w * 64 + static_cast<std::size_t>(__builtin_ctzll(rest));
        const std::size_t word = nextWord(w);
        return word == kNone ? kNone : word * 64 + static_cast<std::size_t>(__builtin_ctzll(bits_[word]));
    }
    std::size_t previous(std::size_t r) const {
        const std::size_t w = r / 64;
        const std::uint64_t rest = r % 64 == 0 ? 0 : bits_[w] & ((std::uint64_t{1} << (r % 64)) - 1);
        if (rest != 0) return w * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(rest));
        const std::size_t word = previousWord(w);
        return word == kNone ? kNone : word * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(bits_[word]));
    }

private:
    // The nearest non-empty word after (before) word w, or kNone.
    std::size_t nextWord(std::size_t w) const {
        std::size_t s = w / 64;
        std::uint64_t rest = w % 64 == 63 ? 0 : words_[s] & (~std::uint64_t{0} << (w % 64 + 1));
        while (rest == 0) {
            if (++s >= words_.size()) return kNone;
            rest = words_[s];
        }
        return s * 64 + static_cast<std::size_t>(__builtin_ctzll(rest));
    }
    std::size_t previousWord(std::size_t w) const {
        std::size_t s = w / 64;
        std::uint64_t rest = w % 64 == 0 ? 0 : words_[s] & ((std::uint64_t{1} << (w % 64)) - 1);
        while (rest == 0) {
            if (s-- == 0) return kNone;
            rest = words_[s];
        }
        return s * 64 + 63 - static_cast<std::size_t>(__builtin_clzll(rest));
    }

    std::vector<std::uint64_t> bits_, words_;
};

} // namespace Avoid::detail
