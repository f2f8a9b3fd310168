// ResolveBrowsePath: a browse-path text to the nodes it designates, answered from the text when it names
// a node alone.
#include "zenk/orvel/services/AddressSpaceService.hpp"

#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/status/ResultStatus.hpp"

#include <ua/grammar.h>

namespace zenk::orvel {
namespace {

// Resolves a browse path in two stages: the text is split into a start node and a relative path,
// then the server translates the path into target nodes. A text that names just a node is answered
// at once without a server call, though a ready connection is required even then. Server answers
// are turned into entries in the callback and posted back under the request's lease, and all
// outcomes meet in completeResolveBrowsePath.
constexpr std::uint32_t valueAttribute = 13;

// Borrows the string's buffer: the text must outlive the view, and the view must never be cleared,
// as the library doesn't own those bytes.
UA_String view(const std::string &text) { return UA_String{text.size(), (UA_Byte *)text.data()}; }

// The node id of a start prefix that is a bare node id (an operand of the Value attribute, no path, no range).
bool startNodeOf(const std::string &prefix, NodeId &start) {
    UA_AttributeOperand operand{};
    const UA_StatusCode status = UA_AttributeOperand_parse(&operand, view(prefix));
    const bool bare = status == UA_STATUSCODE_GOOD && operand.browsePath.elementsSize == 0 &&
                      operand.attributeId == valueAttribute && operand.indexRange.length == 0;
    // Has to happen before the clear below, which frees the node id inside the operand.
    if (bare) start = NodeId(operand.nodeId);
    UA_AttributeOperand_clear(&operand);
    return bare;
}

} // namespace

void AddressSpaceService::handleResolveBrowsePath(std::uint64_t handle, const requests::ResolveBrowsePath &request) {
    if (!request.path) {
        completeResolveBrowsePath(handle, badDecodingError, nullptr);
        return;
    }
    resolveBrowsePath(handle, *request.path);
}

void AddressSpaceService::resolveBrowsePath(std::uint64_t handle, const std::string &path) {
    if (!connection_->isReady()) {
        completeResolveBrowsePath(handle, badNotConnected, nullptr);
        return;
    }
    // The Objects folder (i=85) is the start for paths that don't begin with a node id, and an
    // empty path resolves to it.
    NodeId start(0, 85);
    std::string relative = path;
    if (parseBrowsePathStart(path)) {
        const std::size_t slash = path.find('/');
        const std::string prefix = path.substr(0, slash);
        // The slash stays with the relative part: "i=85/2:Pump" gives "i=85" and "/2:Pump", while
        // "i=85" alone leaves an empty rest.
        relative = slash == std::string::npos ? std::string() : path.substr(slash);
        if (!startNodeOf(prefix, start)) {
            completeResolveBrowsePath(handle, badDecodingError, nullptr);
            return;
        }
    } else if (!relative.empty() && relative.front() != '/') {
        // The grammar wants each element to begin with its reference type, so "2:Pump" is read as
        // "/2:Pump".
        relative.insert(0, "/");
    }
    UA_RelativePath parsed{};
    // An empty text is not parsed; the zeroed structure already stands for a path without
    // elements.
    if (!relative.empty()) {
        const UA_StatusCode status = UA_RelativePath_parse(&parsed, view(relative));
        if (status != UA_STATUSCODE_GOOD) {
            UA_RelativePath_clear(&parsed);
            completeResolveBrowsePath(handle, status, nullptr);
            return;
        }
    }
    RelativePath elements(reinterpret_cast<RelativePathElement *>(parsed.elements), parsed.elementsSize);
    if (elements.size() == 0) {
        const std::vector<BrowsePathEntry> only{{nodeIdText(start), false}};
        completeResolveBrowsePath(handle, 0, &only);
        return;
    }
    // Taken just before the server call; the completions above answer directly and need no lease.
    const OperationLease bound = lease(handle);
    std::uint32_t status = 0;
    try {
        BrowsePath browsePath(std::move(start), std::move(elements));
        std::weak_ptr<int> owner = anchor_;
        connection_->connectedClient()
            .translateBrowsePathAsync(browsePath)
            .then([this, bound, handle](Result<array<ExpandedNodeId>> result) {
                // A request that has ended, or whose lease is otherwise no longer alive, is
                // dropped here without a completion.
                if (!bound.isAlive()) return;
                const bool ok = result.hasValue();
                const std::uint32_t status = errorStatusOrGood(result);
                auto entries = std::make_shared<std::vector<BrowsePathEntry>>();
                if (ok) {
                    for (const ExpandedNodeId &target : result.value()) {
                        BrowsePathEntry entry;
                        // Targets may lie on another server, so each keeps its remote flag along
                        // with its text.
                        entry.nodeId = expandedNodeIdText(*target.raw(), &entry.isRemote);
                        entries->push_back(std::move(entry));
                    }
                }
                // Entries are shared with the task because it runs after this callback has
                // returned.
                postIfAlive(bound, [this, handle, status, ok, entries] {
                    completeResolveBrowsePath(handle, status, ok ? entries.get() : nullptr);
                });
            });
        return;
    } catch (const StatusCodeException &e) {
        status = e.statusCode().code();
    } catch (...) {
        status = badUnexpectedError;
    }
    // Reached only when the call could not be started; once it is under way, the callback
    // completes the handle.
    completeResolveBrowsePath(handle, status, nullptr);
}

// Status 0 with no targets gives an empty array, whereas a failure leaves "targets" out
// altogether.
void AddressSpaceService::completeResolveBrowsePath(std::uint64_t handle, std::uint32_t status,
                                                    const std::vector<BrowsePathEntry> *entries) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    if (status == 0 && entries) {
        nlohmann::ordered_json targets = nlohmann::ordered_json::array();
        for (const BrowsePathEntry &entry : *entries)
            targets.push_back(nlohmann::ordered_json{{"nodeId", entry.nodeId}, {"isRemote", entry.isRemote}});
        result["targets"] = std::move(targets);
    }
    fail(handle, status, std::move(result));
}

} // namespace zenk::orvel
