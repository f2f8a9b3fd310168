// A table from pairs of indices to values with open addressing, and the bit mixing it finds slots by.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace Avoid::detail {

// The bits of a key mixed so that every bit of it moves the low bits (the finaliser of MurmurHash3).
inline std::uint64_t mixBits(std::uint64_t k) {
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    return k ^ (k >> 33);
}

// Values by the key of a pair of indices below 2^31 (first << 32 | second), in one array with open
// addressing: no allocation per entry, at most half the slots used.
class PairTable {
public:
    // Sized for n entries before the table first grows.
    explicit PairTable(std::size_t n = 0) {
        if (n > 0) resize(n);
    }
    static std::uint64_t key(int first, int second) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(first)) << 32) |
               static_cast<std::uint32_t>(second);
    }
    // The value of the key, or null when it has none.
    int *find(std::uint64_t key) {
        if (keys_.empty()) return nullptr;
        for (std::size_t at = slot(key);; at = (at + 1) & (keys_.size() - 1)) {
            if (keys_[at] == key) return &values_[at];
            if (keys_[at] == kEmpty) return nullptr;
        }
    }
    // Sets the value of the key.
    void insert(std::uint64_t key, int value) {
        if (2 * (count_ + 1) > keys_.size()) resize(std::max<std::size_t>(kMinSlots, keys_.size()));
        std::size_t at = slot(key);
        while (keys_[at] != kEmpty && keys_[at] != key) at = (at + 1) & (keys_.size() - 1);
        if (keys_[at] == kEmpty) ++count_;
        keys_[at] = key;
        values_[at] = value;
    }

private:
    static constexpr std::uint64_t kEmpty = ~std::uint64_t{0}; // no pair of indices below 2^31 has it
    static constexpr std::size_t kMinSlots = 16;
    std::size_t slot(std::uint64_t key) const { return static_cast<std::size_t>(mixBits(key)) & (keys_.size() - 1); }
    // Room for n entries (twice as many slots, a power of two), the entries kept.
    void resize(std::size_t n) {
        std::size_t size = kMinSlots;
        while (size < 2 * n) size *= 2;
        std::vector<std::uint64_t> keys(size, kEmpty);
        std::vector<int> values(size, 0);
        keys.swap(keys_);
        values.swap(values_);
        count_ = 0;
        for (std::size_t k = 0; k < keys.size(); ++k)
            if (keys[k] != kEmpty) insert(keys[k], values[k]);
    }

    std::vector<std::uint64_t> keys_;
    std::vector<int> values_;
    std::size_t count_ = 0;
};

} // namespace Avoid::detail
