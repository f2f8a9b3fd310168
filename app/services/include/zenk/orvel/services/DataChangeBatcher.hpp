// The data-change values held for the page's next notification: one slot per data-change item, and each
// item's latest page text, in the order items first changed, within one text buffer.
#pragma once

#include "zenk/orvel/messages/SessionOutput.hpp"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace zenk::orvel {

// Threading: none of its own. The owner serializes every call (SubscriptionService holds its mutex around
// them: values arrive on the client's thread, flushes run on the UI thread).
// Keys: a slot's key is generation << 32 | (index + 1). Allocating a slot bumps its generation, so a key
// handed out before its slot was freed and reused never names the slot's next item.
// Held values: each slot holds at most one value; a newer value of the same slot supersedes it and keeps its
// place in the order. Offsets into the held text are valid until the next compaction, which a hold may do
// (once superseded texts pass compactAfterDeadBytes and half the text) and take() always does.
class DataChangeBatcher {
public:
    struct Slot {
        std::uint64_t item = 0;
        std::uint32_t generation = 0;
        std::uint32_t pending = 0; // 1 + its held value's index in the held values, 0 for none
        bool inUse = false;
        bool monitoring = false; // an MCP-monitored item: its values are samples, not page notifications
    };
    // A held value: its item's page text within the held text (from a leading comma) and its value text.
    struct PendingValue {
        std::uint64_t item = 0;
        std::uint32_t slot = 0;
        std::size_t offset = 0, size = 0;
        std::size_t valueOffset = 0, valueSize = 0;
    };

    static constexpr std::size_t compactAfterDeadBytes = 1 << 20;

    // A new slot for item (a freed one first); returns its key. The item's latest slot becomes this one.
    std::uint64_t allocate(std::uint64_t item, bool monitoring);
    // Frees the slot key names; nothing when it names none. A value it holds stays and goes out with the
    // next take().
    void free(std::uint64_t key);
    // The slot key names, or nullptr once that slot was freed (or for a key never handed out).
    Slot *slotOf(std::uint64_t key) {
        const std::uint64_t index = (key & keyIndexMask) - 1;
        if (index >= slots_.size()) return nullptr;
        Slot &slot = slots_[index];
        return slot.inUse && slot.generation == key >> 32 ? &slot : nullptr;
    }
    std::uint32_t indexOf(const Slot &slot) const { return static_cast<std::uint32_t>(&slot - slots_.data()); }
    // The index of item's latest slot, allocated (not monitoring) when it has none.
    std::uint32_t slotIndexOfItem(std::uint64_t item);

    // Holds the value render writes (render(std::string &out) -> bool, appending the value text) as the
    // latest of slot index, for item. False when render failed: nothing is held and the text is as before.
    template <typename Render>
    bool hold(std::uint32_t index, std::uint64_t item, Render &&render);

    bool empty() const { return pendingValues_.empty(); }
    // Swaps the held text and values, compacted so that the values' offsets are valid in text, with text and
    // values, which the caller passes empty (their capacity serves the next values). No slot holds a value
    // after it.
    void take(std::string &text, std::vector<PendingValue> &values);
    // Drops every held value and frees every slot; slots keep their generations.
    void reset();

    // The held values' texts without superseded ones, in the values' order; offsets follow. liveBytes
    // reserves the output.
    static void compact(std::string &text, std::vector<PendingValue> &values, std::size_t liveBytes);

private:
    static constexpr std::uint64_t keyIndexMask = 0xFFFFFFFF;

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> freeSlots_;
    std::unordered_map<std::uint64_t, std::uint32_t> slotOfItem_; // the latest slot of each page handle
    // The held values of the next flush: each item's latest text, in the order items first changed.
    std::string pendingText_;
    std::vector<PendingValue> pendingValues_;
    std::size_t deadBytes_ = 0; // texts of superseded values still in pendingText_
};

template <typename Render>
bool DataChangeBatcher::hold(std::uint32_t index, std::uint64_t item, Render &&render) {
    assert(index < slots_.size());
    const std::size_t start = pendingText_.size();
    if (start != 0) pendingText_ += ',';
    appendDataChangeHead(pendingText_, item);
    const std::size_t valueStart = pendingText_.size();
    if (!render(pendingText_)) {
        pendingText_.resize(start);
        return false;
    }
    PendingValue value{item, index, start, 0, valueStart, pendingText_.size() - valueStart};
    pendingText_ += '}';
    value.size = pendingText_.size() - start;
    Slot &slot = slots_[index];
    if (slot.pending != 0) {
        // The latest value wins; the item keeps its place in the order.
        assert(slot.pending <= pendingValues_.size() && pendingValues_[slot.pending - 1].slot == index);
        PendingValue &old = pendingValues_[slot.pending - 1];
        deadBytes_ += old.size;
        old = value;
        if (deadBytes_ > compactAfterDeadBytes && deadBytes_ * 2 > pendingText_.size()) {
            compact(pendingText_, pendingValues_, pendingText_.size() - deadBytes_);
            deadBytes_ = 0;
        }
    } else {
        pendingValues_.push_back(value);
        slot.pending = static_cast<std::uint32_t>(pendingValues_.size());
    }
    return true;
}

} // namespace zenk::orvel
