// The address-space operations of a session: browsing, browse-path resolution, node and reference
// management and the add-node attribute templates.
#pragma once

#include "zenk/orvel/messages/BridgeLogQueue.hpp"
#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/services/OperationRequest.hpp"
#include "zenk/orvel/services/PendingOperations.hpp"

#include <zenk/browse.hpp>
#include <zenk/browse_path.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zenk::orvel {

struct RemoteTypeMetadata;

// The stack's node-id text with "ns=0;" in front for namespace 0; the whole expanded text for a node that is
// not local (namespace URI or server index), which then counts as remote.
std::string expandedNodeIdText(const UA_ExpandedNodeId &id, bool *isRemote = nullptr);
// Decimal namespace index, ":" and the name (0:Objects).
std::string qualifiedNameText(const UA_QualifiedName &name);
// The name as one element of a browse-path text: escaped, "ns:" only outside namespace 0 (Objects, 2:Pump).
std::string browsePathElementText(const UA_QualifiedName &name);
// The text before the first '/' is a node id the stack's parser accepts.
bool parseBrowsePathStart(const std::string &path);
// One of the eight NodeClass values.
bool isValidNodeClass(std::uint64_t nodeClass);

// Threading: UI thread only, no locks. Every client continuation checks the operation's lease and only posts
// a task, which checks the lease again before it completes; destroying the service silences them all.
// Lifetime: the connection access, pending operations and the slot of the session's type metadata outlive the
// service; a connection reset puts new metadata in the slot, so each use reads the slot afresh.
class AddressSpaceService {
public:
    using Post = std::function<void(std::function<void()>)>;

    static constexpr std::uint32_t maxPageSize = 1000;
    static constexpr std::uint64_t maxOffset = 100000;
    static constexpr std::size_t maxCollectedReferences = 8192;
    static constexpr std::uint32_t maxBrowsePages = 256;
    static constexpr std::uint32_t maxNodeClassMask = 255;
    // Paged Browses kept after their page so that the next page goes on with the server's continuation point
    // instead of browsing again from the first reference: at most this many (each may hold one of the server's
    // continuation points), each for at most this long.
    static constexpr std::size_t maxParkedBrowses = 2;
    static constexpr std::chrono::seconds parkedBrowseLifetime{60};

    struct BrowseEntry {
        std::string nodeId;
        std::string browseName;
        std::string browsePathElement;
        std::string displayName;
        std::string referenceTypeId;
        std::string typeDefinitionId;
        std::uint32_t nodeClass = 0;
        bool isForward = false;
        bool isRemote = false;
    };
    struct BrowsePathEntry {
        std::string nodeId;
        bool isRemote = false;
    };
    struct AddNodeInput {
        std::string parentNodeId;
        std::string referenceTypeId;
        std::string requestedNewNodeId;
        std::string browseName;
        std::uint32_t nodeClass = 0;
        std::string nodeAttributesJson;
        std::string typeDefinition;
    };
    struct AddNodeEntry {
        std::uint32_t statusCode = 0;
        std::string addedNodeId;
    };

    AddressSpaceService(const ConnectionAccess *connection, PendingOperations *operations,
                        const std::shared_ptr<RemoteTypeMetadata> *typeMetadata, Post post,
                        std::shared_ptr<LogSink> logSink);
    AddressSpaceService(const AddressSpaceService &) = delete;
    AddressSpaceService &operator=(const AddressSpaceService &) = delete;

    // Routes kinds 9 to 14 and 25; handler exceptions pass out to the session (BadDecodingError).
    void dispatch(std::uint64_t handle, const OperationRequest &request);
    // Releases the continuation points of paged Browses kept past their lifetime.
    void poll() { dropExpiredBrowses(); }

private:
    struct BrowseRun;
    // A paged Browse kept at its next offset: the browse and that offset as one key, since when it is kept.
    struct ParkedBrowse {
        std::string key;
        std::shared_ptr<BrowseRun> run;
        std::chrono::steady_clock::time_point parkedAt;
    };

    void fail(std::uint64_t handle, std::uint32_t status,
              nlohmann::ordered_json result = nlohmann::ordered_json::object());
    void log(std::int32_t level, std::int32_t category, const std::string &text);
    OperationLease lease(std::uint64_t handle);
    // Posts a task that runs only while the lease lives.
    void postIfAlive(const OperationLease &lease, std::function<void()> task);

    // Browse.
    void handleBrowse(std::uint64_t handle, const requests::Browse &request);
    void browse(std::uint64_t handle, const std::string &nodeId, std::uint32_t direction,
                const std::string &referenceType, bool includeSubtypes, bool collectAll, std::uint32_t pageSize,
                std::uint32_t offset, std::uint32_t nodeClassMask);
    void browseStep(const std::shared_ptr<BrowseRun> &run);
    void onBrowsePage(const std::shared_ptr<BrowseRun> &run, Result<BrowsePage> page);
    // Asks for the next page while the window is open and the server has more, else completes the page and parks
    // the run at its next offset (or releases its continuation point).
    void finishBrowsePage(const std::shared_ptr<BrowseRun> &run, bool ok, std::uint32_t status, bool hasMore);
    // Hands the run's continuation point back to the server, if it holds one; then calls `closed`, if given.
    void closeBrowse(const std::shared_ptr<BrowseRun> &run, std::function<void()> closed = {});
    // After a first page refused for want of a continuation point: hands back those of the parked runs, then
    // browses again from the first reference.
    void retryAfterReleasingParked(const std::shared_ptr<BrowseRun> &run);
    void parkBrowse(std::string key, const std::shared_ptr<BrowseRun> &run);
    // The parked run of this browse and offset, taken out of the park; null when none is kept.
    std::shared_ptr<BrowseRun> unparkBrowse(const std::string &key);
    // Releases the runs parked too long or of a connection that is gone, and those of this browse description
    // (all for an empty one).
    void dropExpiredBrowses(const std::string *description = nullptr);
    void completeBrowse(std::uint64_t handle, std::uint32_t status, const std::vector<BrowseEntry> *entries,
                        std::int64_t nextOffset);

    // Browse paths.
    void handleResolveBrowsePath(std::uint64_t handle, const requests::ResolveBrowsePath &request);
    void resolveBrowsePath(std::uint64_t handle, const std::string &path);
    void completeResolveBrowsePath(std::uint64_t handle, std::uint32_t status,
                                   const std::vector<BrowsePathEntry> *entries);

    // Node and reference management.
    void handleAddNode(std::uint64_t handle, const requests::AddNode &request);
    void handleAddReference(std::uint64_t handle, const requests::AddReference &request);
    void handleDeleteNode(std::uint64_t handle, const requests::DeleteNode &request);
    void handleDeleteReference(std::uint64_t handle, const requests::DeleteReference &request);
    void addNode(std::uint64_t handle, const AddNodeInput &input);
    void addReference(std::uint64_t handle, const std::string &source, const std::string &referenceType, bool isForward,
                      const std::string &targetServerUri, const std::string &target, std::uint32_t targetNodeClass);
    void deleteNode(std::uint64_t handle, const std::string &node, bool deleteTargetReferences);
    void deleteReference(std::uint64_t handle, const std::string &source, const std::string &referenceType,
                         bool isForward, const std::string &target, bool deleteBidirectional);
    // Runs start (which sends one management request) and turns what it throws into the operation's status.
    void startManagement(std::uint64_t handle, const std::function<void(const OperationLease &)> &start);
    void completeAddNode(std::uint64_t handle, std::uint32_t status, const AddNodeEntry *entry);
    void completeStatus(std::uint64_t handle, std::uint32_t status, const std::uint32_t *itemStatus);

    // Attribute templates.
    void handlePrepareAddNodeAttributes(std::uint64_t handle, const requests::PrepareAddNodeAttributes &request);
    void prepareAddNodeAttributes(std::uint64_t handle, std::uint32_t nodeClass, const std::string &browseName);

    const ConnectionAccess *connection_;
    PendingOperations *operations_;
    const std::shared_ptr<RemoteTypeMetadata> *typeMetadata_;
    Post post_;
    std::shared_ptr<LogSink> logSink_;
    std::shared_ptr<int> anchor_ = std::make_shared<int>(0);
    std::vector<ParkedBrowse> parked_; // oldest first
};

} // namespace zenk::orvel
