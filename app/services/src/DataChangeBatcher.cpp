// The data-change batcher's slots and the compaction of its held text.
#include "zenk/orvel/services/DataChangeBatcher.hpp"

namespace zenk::orvel {

std::uint64_t DataChangeBatcher::allocate(std::uint64_t item, bool monitoring) {
    std::uint32_t index = 0;
    if (!freeSlots_.empty()) {
        index = freeSlots_.back();
        freeSlots_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot &slot = slots_[index];
    slot.item = item;
    slot.generation += 1;
    slot.pending = 0;
    slot.inUse = true;
    slot.monitoring = monitoring;
    slotOfItem_[item] = index;
    return static_cast<std::uint64_t>(slot.generation) << 32 | (index + 1);
}

void DataChangeBatcher::free(std::uint64_t key) {
    Slot *slot = slotOf(key);
    if (!slot) return;
    const std::uint32_t index = indexOf(*slot);
    // A held value stays and goes out with the next take.
    slot->inUse = false;
    slot->pending = 0;
    if (auto it = slotOfItem_.find(slot->item); it != slotOfItem_.end() && it->second == index) slotOfItem_.erase(it);
    freeSlots_.push_back(index);
}

std::uint32_t DataChangeBatcher::slotIndexOfItem(std::uint64_t item) {
    auto found = slotOfItem_.find(item);
    return found != slotOfItem_.end() ? found->second
                                      : static_cast<std::uint32_t>((allocate(item, false) & keyIndexMask) - 1);
}

void DataChangeBatcher::take(std::string &text, std::vector<PendingValue> &values) {
    assert(text.empty() && values.empty());
    if (deadBytes_ != 0) compact(pendingText_, pendingValues_, pendingText_.size() - deadBytes_);
    deadBytes_ = 0;
    for (const PendingValue &v : pendingValues_)
        if (v.slot < slots_.size()) slots_[v.slot].pending = 0;
    // The emptied storage (its capacity kept) holds the next values.
    text.swap(pendingText_);
    values.swap(pendingValues_);
    pendingText_.reserve(text.size() + text.size() / 8);
    pendingValues_.reserve(values.size());
}

void DataChangeBatcher::reset() {
    // Slots keep their generations: a key handed out before cannot match a later item.
    freeSlots_.clear();
    for (std::uint32_t i = 0; i < slots_.size(); ++i) {
        slots_[i].inUse = false;
        slots_[i].pending = 0;
        freeSlots_.push_back(i);
    }
    slotOfItem_.clear();
    pendingText_.clear();
    pendingValues_.clear();
    deadBytes_ = 0;
}

void DataChangeBatcher::compact(std::string &text, std::vector<PendingValue> &values, std::size_t liveBytes) {
    std::string out;
    out.reserve(liveBytes);
    for (PendingValue &v : values) {
        const std::size_t itemStart = v.offset + (text[v.offset] == ',' ? 1 : 0);
        const std::size_t itemEnd = v.offset + v.size;
        const std::size_t offset = out.size();
        if (!out.empty()) out += ',';
        const std::size_t newItemStart = out.size();
        out.append(text, itemStart, itemEnd - itemStart);
        v.valueOffset = v.valueOffset - itemStart + newItemStart;
        v.offset = offset;
        v.size = out.size() - offset;
    }
    text.swap(out);
}

} // namespace zenk::orvel
