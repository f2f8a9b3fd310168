// The log history with its limit; the newest data change of each item.
#include <zenk/orvel/host/SharedWindowState.hpp>

namespace zenk::orvel {

// Keeps what windows need to catch up: a log history trimmed from its oldest end, and per handle
// the latest data change with a mark telling whether it was delivered. Recording replaces the text
// for a handle, and taking marks every change delivered.
void SharedWindowState::appendLogEntries(const std::vector<std::string> &entries) {
    logHistory_.insert(logHistory_.end(), entries.begin(), entries.end());
    trimLogHistory();
}

void SharedWindowState::trimLogHistory() {
    while (logHistory_.size() > logHistoryLimit_) logHistory_.pop_front();
}

void SharedWindowState::clearLogHistory() { std::deque<std::string>().swap(logHistory_); }

void SharedWindowState::setLogHistoryLimit(std::uint64_t limit) {
    logHistoryLimit_ = limit;
    trimLogHistory();
}

void SharedWindowState::recordDataChanges(const std::vector<std::uint64_t> &handles,
                                          const std::vector<std::string> &items, bool delivered) {
    for (std::size_t i = 0; i < handles.size() && i < items.size(); ++i) {
        // Handle 0 is skipped, and the loop ends with the shorter of the two lists.
        if (handles[i] == 0) continue;
        DataChange &change = dataChanges_[handles[i]];
        change.text.assign(items[i]);
        // A change of an unlisted item stays undelivered, so a later missedOnly call still returns
        // it.
        change.delivered = delivered && listedItems_.contains(handles[i]);
    }
}

void SharedWindowState::keepDataChangesOf(std::unordered_set<std::uint64_t> handles) {
    std::erase_if(dataChanges_, [&handles](const auto &entry) { return !handles.contains(entry.first); });
    if (dataChanges_.empty()) decltype(dataChanges_)().swap(dataChanges_);
    // Moved last, because the filter above reads the set by reference.
    listedItems_ = std::move(handles);
}

std::vector<std::string_view> SharedWindowState::takeDataChanges(bool missedOnly) {
    std::vector<std::string_view> texts;
    for (auto &[handle, change] : dataChanges_) {
        // The views point into the stored texts, so use them before changes are recorded or
        // dropped again.
        if (!missedOnly || !change.delivered) texts.emplace_back(change.text);
        change.delivered = true;
    }
    return texts;
}

} // namespace zenk::orvel
