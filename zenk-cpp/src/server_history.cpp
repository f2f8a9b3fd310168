// The history database holder and its factories on the stack's default database.
#include <zenk/server_history.hpp>

#include <cstring>
#include <new>

namespace zenk {

HistoryDatabaseRuntime::~HistoryDatabaseRuntime() {
    if (backend.clear) backend.clear(&backend);
    std::memset(&backend, 0, sizeof(backend));
}

HistoryDatabase::HistoryDatabase() noexcept { std::memset(&callbacks_, 0, sizeof(callbacks_)); }

HistoryDatabase::HistoryDatabase(HistoryDatabase &&other) noexcept
    : callbacks_(other.callbacks_), runtime_(std::move(other.runtime_)) {
    std::memset(&other.callbacks_, 0, sizeof(other.callbacks_));
}

HistoryDatabase &HistoryDatabase::operator=(HistoryDatabase &&other) noexcept {
    if (this != &other) {
        clearBlock();
        runtime_.reset();
        callbacks_ = other.callbacks_;
        runtime_ = std::move(other.runtime_);
        std::memset(&other.callbacks_, 0, sizeof(other.callbacks_));
    }
    return *this;
}

HistoryDatabase::~HistoryDatabase() {
    clearBlock();
    runtime_.reset();
}

void HistoryDatabase::clearBlock() noexcept {
    if (callbacks_.clear) callbacks_.clear(&callbacks_);
    std::memset(&callbacks_, 0, sizeof(callbacks_));
}

UA_HistoryDatabase HistoryDatabase::takeCallbacks() noexcept {
    UA_HistoryDatabase out = callbacks_;
    std::memset(&callbacks_, 0, sizeof(callbacks_));
    return out;
}

std::shared_ptr<HistoryDatabaseRuntime> HistoryDatabase::takeRuntime() noexcept { return std::move(runtime_); }

HistoryDatabase detailMakeHistoryDatabase(UA_HistoryDataBackend &backend, std::size_t nodeStoreSize, bool circular) {
    HistoryDatabase out;
    std::shared_ptr<HistoryDatabaseRuntime> runtime;
    try {
        runtime = std::make_shared<HistoryDatabaseRuntime>();
    } catch (...) {
        if (backend.clear) backend.clear(&backend);
        std::memset(&backend, 0, sizeof(backend));
        throw;
    }
    runtime->backend = backend;
    std::memset(&backend, 0, sizeof(backend));
    UA_HistoryDataGathering gathering =
        circular ? UA_HistoryDataGathering_Circular(nodeStoreSize) : UA_HistoryDataGathering_Default(nodeStoreSize);
    if (!gathering.registerNodeId) throw std::bad_alloc(); // the runtime clears the back end
    runtime->gathering = gathering;
    out.callbacks_ = UA_HistoryDatabase_default(gathering);
    out.runtime_ = std::move(runtime);
    return out;
}

namespace detail {

HistoryDatabase makeHistoryDatabase(UA_HistoryDataBackend &backend, std::size_t nodeStoreSize, bool circular) {
    return detailMakeHistoryDatabase(backend, nodeStoreSize, circular);
}

UA_StatusCode historizingRegistration(const std::shared_ptr<HistoryDatabaseRuntime> &runtime, UA_Server *server,
                                      const UA_NodeId &nodeId, const HistorizingNodeSettings &settings) noexcept {
    if (!runtime || !runtime->gathering.registerNodeId) return UA_STATUSCODE_BADNOTSUPPORTED;
    UA_HistorizingNodeIdSettings stackSettings;
    std::memset(&stackSettings, 0, sizeof(stackSettings));
    stackSettings.historizingBackend = runtime->backend;
    stackSettings.maxHistoryDataResponseSize = settings.maxHistoryDataResponseSize;
    stackSettings.historizingUpdateStrategy = static_cast<UA_HistorizingUpdateStrategy>(settings.updateStrategy);
    stackSettings.pollingInterval = settings.pollingInterval;
    stackSettings.userContext = settings.userContext;
    UA_HistoryDataGathering &gathering = runtime->gathering;
    UA_StatusCode status = gathering.registerNodeId(server, gathering.context, &nodeId, stackSettings);
    if (UA_StatusCode_isBad(status) || settings.updateStrategy != UA_HISTORIZINGUPDATESTRATEGY_POLL) return status;
    if (!gathering.startPoll) return UA_STATUSCODE_BADNOTSUPPORTED;
    return gathering.startPoll(server, gathering.context, &nodeId);
}

} // namespace detail

HistoryDatabase makeHistoryDatabase(UA_HistoryDataBackend &&backend, std::size_t nodeStoreSize) {
    return detail::makeHistoryDatabase(backend, nodeStoreSize, false);
}

HistoryDatabase makeMemoryHistoryDatabase(std::size_t nodeStoreSize, std::size_t dataStoreSize) {
    UA_HistoryDataBackend backend = UA_HistoryDataBackend_Memory(nodeStoreSize, dataStoreSize);
    return detail::makeHistoryDatabase(backend, nodeStoreSize, false);
}

HistoryDatabase makeCircularMemoryHistoryDatabase(std::size_t nodeStoreSize, std::size_t dataStoreSize) {
    UA_HistoryDataBackend backend = UA_HistoryDataBackend_Memory_Circular(nodeStoreSize, dataStoreSize);
    return detail::makeHistoryDatabase(backend, nodeStoreSize, true);
}

} // namespace zenk
