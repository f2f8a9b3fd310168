// The process-wide table of interned namespace URIs.
#include "zenk/orvel/export/NamespaceUri.hpp"

#include <algorithm>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace zenk::orvel::model_export {

namespace {

// Interns namespace URIs so that equal non-empty texts share one immutable entry with the text and
// its FNV-1a hash; a mutex guards the table, whose weak pointers let an entry die with its last
// holder.
constexpr std::uint64_t fnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t fnvPrime = 0x100000001b3ULL;
// Entries no node id holds any more are swept when the table reaches twice its size after the last sweep.
constexpr std::size_t minSweepSize = 64;

std::uint64_t fnv(std::string_view text) {
    std::uint64_t h = fnvOffsetBasis;
    for (unsigned char c : text) {
        h ^= c;
        h *= fnvPrime;
    }
    return h;
}

} // namespace

NamespaceUri::NamespaceUri(const std::string &text) {
    if (text.empty()) return;
    struct Table {
        std::mutex mutex;
        std::unordered_map<std::string, std::weak_ptr<const Entry>> entries;
        std::size_t sweepAt = minSweepSize;
    };
    static Table table;
    std::lock_guard lock(table.mutex);
    auto &slot = table.entries[text];
    if (auto e = slot.lock()) {
        entry_ = std::move(e);
        return;
    }
    entry_ = std::make_shared<const Entry>(Entry{text, fnv(text)});
    // An expired slot is refilled here too, so its key is reused rather than added again.
    slot = entry_;
    if (table.entries.size() >= table.sweepAt) {
        std::erase_if(table.entries, [](const auto &kv) { return kv.second.expired(); });
        // With 100 entries left the next sweep waits for 200; with 10 left it waits for 64.
        table.sweepAt = std::max(minSweepSize, 2 * table.entries.size());
    }
}

const std::string &NamespaceUri::str() const {
    static const std::string none;
    return entry_ ? entry_->text : none;
}

// Empty text has no entry; the basis is what fnv gives for zero bytes.
std::uint64_t NamespaceUri::hash() const { return entry_ ? entry_->hash : fnvOffsetBasis; }

} // namespace zenk::orvel::model_export
