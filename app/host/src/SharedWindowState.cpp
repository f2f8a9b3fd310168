// The log history with its limit.
#include <zenk/orvel/host/SharedWindowState.hpp>

namespace zenk::orvel {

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

} // namespace zenk::orvel
