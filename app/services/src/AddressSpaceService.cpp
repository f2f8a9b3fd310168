// The address-space service: its dispatch, the shared text forms and the Browse operation.
#include "zenk/orvel/services/AddressSpaceService.hpp"

#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/status/ResultStatus.hpp"

#include <ua/grammar.h>

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace zenk::orvel {
namespace {

// Routes address-space requests to their handlers and carries out Browse, reading server pages
// asynchronously and cutting them into the caller's own pages. A Browse goes from handleBrowse to
// browse, then circles through browseStep, onBrowsePage and finishBrowsePage until the page is
// full or the server has no more. A paged run with more to give is parked in parked_ and taken up
// by the request for its next offset. Leases and the weak anchor_ stop late callbacks from acting
// for a finished request or a destroyed service. Results leave through completeBrowse and fail.
constexpr std::int32_t levelError = 500;
constexpr std::int32_t categoryApplication = 5;
constexpr std::uint32_t allResultFields = 63;
// Both markers are negative, so they can't be mistaken for an offset; completeBrowse turns them
// into an absent and a null nextOffset.
constexpr std::int64_t notPaging = -2;
constexpr std::int64_t nothingFollows = -1;
constexpr std::uint32_t badNoContinuationPoints = UA_STATUSCODE_BADNOCONTINUATIONPOINTS;

// References that a tree view never shows as children.
bool isTreeFilteredReference(const UA_NodeId &type) {
    // The identifier is a union, so its numeric member may be read only after this type check; the
    // numbers below have their meaning in namespace 0 alone.
    if (type.namespaceIndex != 0 || type.identifierType != UA_NODEIDTYPE_NUMERIC) return false;
    switch (type.identifier.numeric) {
    case 37: // HasModellingRule
    case 38: // HasEncoding
    case 39: // HasDescription
    case 40: // HasTypeDefinition
    case 41: // GeneratesEvent
        return true;
    default: return false;
    }
}

// Empties its argument: the text is copied out first, then the library's buffer is freed, so the
// caller must not clear it again.
std::string takeString(UA_String &text) {
    std::string out(reinterpret_cast<const char *>(text.data), text.length);
    UA_String_clear(&text);
    return out;
}

} // namespace

// An id counts as local only without a namespace URI and with server index 0, so one that carries
// a URI is reported as remote even at index 0. isRemote may be null. Throws StatusCodeException
// when printing fails.
std::string expandedNodeIdText(const UA_ExpandedNodeId &id, bool *isRemote) {
    const bool local = id.namespaceUri.length == 0 && id.serverIndex == 0;
    if (isRemote) *isRemote = !local;
    if (local) return nodeIdText(id.nodeId);
    UA_String printed{};
    const UA_StatusCode status = UA_ExpandedNodeId_print(&id, &printed);
    if (status != UA_STATUSCODE_GOOD) {
        UA_String_clear(&printed);
        throw StatusCodeException(status, "ExpandedNodeId print failed");
    }
    return takeString(printed);
}

// The index is written even when it is 0, as in "0:Objects" or "2:Pump"; nothing in the name is
// escaped, unlike in browsePathElementText.
std::string qualifiedNameText(const UA_QualifiedName &name) {
    return std::to_string(name.namespaceIndex) + ":" +
           std::string(reinterpret_cast<const char *>(name.name.data), name.name.length);
}

// Lets the library print a path of one element, so that reserved characters in the name come out
// escaped and the text can be put into a browse path. Forward HierarchicalReferences (i=33) with
// subtypes is what the grammar writes as "/", hence "/2:Pump", which is returned as "2:Pump".
std::string browsePathElementText(const UA_QualifiedName &name) {
    UA_RelativePathElement element{};
    element.referenceTypeId = UA_NODEID_NUMERIC(0, 33);
    element.isInverse = false;
    element.includeSubtypes = true;
    element.targetName = name; // shallow: printed only
    UA_RelativePath path{1, &element};
    UA_String printed{};
    if (UA_RelativePath_print(&path, &printed) == UA_STATUSCODE_GOOD) {
        std::string text = takeString(printed);
        if (!text.empty() && text.front() == '/') text.erase(0, 1);
        return text;
    }
    UA_String_clear(&printed);
    // When the path can't be printed, the plain qualified name stands in, so one odd name does not
    // fail the whole Browse.
    return QualifiedName(name).toString().toStdString();
}

// Tells whether the text before the first slash is a node id: true for "i=85/2:Pump" and for
// "i=85" alone, false for "/2:Pump", whose prefix is empty. The parsed id is thrown away;
// resolveBrowsePath reads it again.
bool parseBrowsePathStart(const std::string &path) {
    const std::string prefix = path.substr(0, path.find('/'));
    if (prefix.empty()) return false;
    UA_NodeId id{};
    const UA_StatusCode status = UA_NodeId_parse(&id, UA_String{prefix.size(), (UA_Byte *)prefix.data()});
    UA_NodeId_clear(&id);
    return status == UA_STATUSCODE_GOOD;
}

// Accepts exactly one class bit; 0 and sums such as 3 are refused, so this is no check for a
// nodeClassMask.
bool isValidNodeClass(std::uint64_t nodeClass) {
    switch (nodeClass) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 32:
    case 64:
    case 128: return true;
    default: return false;
    }
}

// The state of one Browse, shared by its page continuations. A paged one is kept after its page (parked) with the
// references received beyond it, so that the page at its next offset goes on from there.
struct AddressSpaceService::BrowseRun {
    // Holds up to pageSize + 1 entries while a page is being filled; the extra one proves that
    // another page exists.
    std::vector<BrowseEntry> entries;
    std::vector<BrowseEntry> spare; // received beyond the page, in order
    std::shared_ptr<ClientBrowseOperation> operation;
    // A new operation of the same Browse, from its first reference (throws as the client does when not connected).
    std::function<std::shared_ptr<ClientBrowseOperation>()> reopen;
    bool answered = false; // the operation's first page has come
    bool retried = false;  // the Browse went again once, after the kept continuation points went back
    // Counts toward maxBrowsePages for the current request and starts again at 0 when a parked run
    // is resumed.
    std::uint32_t pagesFetched = 0;
    // References passed over so far on the way to offset; no entries are built for them.
    std::uint32_t skipped = 0;
    // Belongs to the request being served and is replaced at each resumption, whereas
    // connectionLease stays as it was set at the start.
    OperationLease lease;
    OperationLease connectionLease; // the connection the operation's continuation point belongs to
    std::uint64_t handle = 0;
    bool treeMode = false;
    bool collectAll = false;
    // What the server said with its last page. closeBrowse relies on it to know whether a
    // continuation point has to be released.
    bool serverHasMore = false;
    // 0 means that the Browse is not paged.
    std::uint32_t pageSize = 0;
    std::uint32_t offset = 0;
    std::string description; // the browse without its offset, as parking keys it
};

namespace {

// The page size is not part of the key, so a caller may ask for 10 references first and for 50 at
// offset 10, and still resume the same run.
std::string parkingKey(const std::string &description, std::uint64_t offset) {
    return description + '\n' + std::to_string(offset);
}

} // namespace

// The connection, operations and metadata are held by plain pointer and must outlive the service.
// Metadata is a pointer to the shared_ptr, so a replacement made later is seen at the next use.
AddressSpaceService::AddressSpaceService(const ConnectionAccess *connection, PendingOperations *operations,
                                         const std::shared_ptr<RemoteTypeMetadata> *typeMetadata, Post post,
                                         std::shared_ptr<LogSink> logSink)
    : connection_(connection), operations_(operations), typeMetadata_(typeMetadata), post_(std::move(post)),
      logSink_(std::move(logSink)) {}

// The case numbers are positions in the request variant and must match the index in get<>;
// reordering its alternatives means changing them here.
void AddressSpaceService::dispatch(std::uint64_t handle, const OperationRequest &request) {
    switch (request.index()) {
    case 9: handlePrepareAddNodeAttributes(handle, request.get<9>()); break;
    case 10: handleAddNode(handle, request.get<10>()); break;
    case 11: handleAddReference(handle, request.get<11>()); break;
    case 12: handleDeleteNode(handle, request.get<12>()); break;
    case 13: handleDeleteReference(handle, request.get<13>()); break;
    case 14: handleBrowse(handle, request.get<14>()); break;
    case 25: handleResolveBrowsePath(handle, request.get<25>()); break;
    default: fail(handle, badServiceUnsupported); break;
    }
}

// Completes the handle with any status; in spite of the name, successful results with status 0 go
// out here too.
void AddressSpaceService::fail(std::uint64_t handle, std::uint32_t status, nlohmann::ordered_json result) {
    operations_->complete(handle, OperationResult{status, std::move(result)});
}

void AddressSpaceService::log(std::int32_t level, std::int32_t category, const std::string &text) {
    if (logSink_) logSink_->write(level, category, text);
}

OperationLease AddressSpaceService::lease(std::uint64_t handle) {
    return operations_->acquireLease(handle, connection_->makeLease(anchor_));
}

// The lease is asked when the task runs, not when it is posted, so a request that ends in between
// gets no completion from it.
void AddressSpaceService::postIfAlive(const OperationLease &lease, std::function<void()> task) {
    post_([lease, task = std::move(task)] {
        if (lease.isAlive()) task();
    });
}

// Checks ranges before anything is narrowed to 32 bits. An offset needs a page size, and a page
// size excludes collectAll: offset 100 alone gives badDecodingError.
void AddressSpaceService::handleBrowse(std::uint64_t handle, const requests::Browse &request) {
    const requests::BrowseDescription &node = request.nodeToBrowse.value();
    const bool collectAll = request.collectAll.value_or(false);
    const bool malformed =
        !node.nodeId || (request.pageSize && (*request.pageSize < 1 || *request.pageSize > maxPageSize)) ||
        (request.offset && (*request.offset > maxOffset || !request.pageSize)) ||
        (node.nodeClassMask && *node.nodeClassMask > maxNodeClassMask) || (request.pageSize && collectAll);
    if (malformed) {
        completeBrowse(handle, badDecodingError, nullptr, notPaging);
        return;
    }
    // Checked apart from the rest so that the caller gets the specific status; 0, 1 and 2 are
    // forward, inverse and both.
    if (node.browseDirection && *node.browseDirection > 2) {
        completeBrowse(handle, badBrowseDirectionInvalid, nullptr, notPaging);
        return;
    }
    // An absent page size becomes 0, which browse reads as "not paged"; an explicit 0 was refused
    // above.
    browse(handle, *node.nodeId, static_cast<std::uint32_t>(node.browseDirection.value_or(0)),
           node.referenceTypeId.value_or(""), node.includeSubtypes.value_or(true), collectAll,
           static_cast<std::uint32_t>(request.pageSize.value_or(0)),
           static_cast<std::uint32_t>(request.offset.value_or(0)),
           static_cast<std::uint32_t>(node.nodeClassMask.value_or(0)));
}

// Either resumes a parked run or starts a new one; the result comes later through completeBrowse,
// except for failures before the first request goes out.
void AddressSpaceService::browse(std::uint64_t handle, const std::string &nodeId, std::uint32_t direction,
                                 const std::string &referenceType, bool includeSubtypes, bool collectAll,
                                 std::uint32_t pageSize, std::uint32_t offset, std::uint32_t nodeClassMask) {
    if (!connection_->isReady()) {
        completeBrowse(handle, badNotConnected, nullptr, notPaging);
        // The client and phase pointers may be null, so each is tested before it is read.
        const bool hasClient = connection_->client && *connection_->client;
        const ConnectionPhase phase = connection_->phase ? *connection_->phase : ConnectionPhase::Disconnected;
        log(levelError, categoryApplication,
            std::string("Browse rejected before dispatch: client=") + (hasClient ? "true" : "false") +
                ", connected=" + (phase == ConnectionPhase::Connected ? "true" : "false") +
                ", disconnecting=" + (phase == ConnectionPhase::Disconnecting ? "true" : "false"));
        return;
    }
    const OperationLease bound = lease(handle);
    // Reference types are compared as text: "i=33" and "ns=0;i=33" give different keys, so a
    // change of spelling between pages finds no parked run.
    const std::string key = nodeId + '\n' + std::to_string(direction) + '\n' + referenceType + '\n' +
                            (includeSubtypes ? "1" : "0") + '\n' + std::to_string(nodeClassMask);
    if (pageSize != 0) {
        // Parked offsets are at least 1, being an offset plus a page size, so a request at offset
        // 0 never resumes anything.
        if (std::shared_ptr<BrowseRun> run = unparkBrowse(parkingKey(key, offset))) {
            run->lease = bound;
            run->handle = handle;
            run->pageSize = pageSize;
            run->offset = offset;
            // The kept operation already stands past the offset; with a smaller count onBrowsePage
            // would skip references that belong to this page.
            run->skipped = offset;
            run->pagesFetched = 0;
            // With 30 spare entries and a page size of 10, 11 are taken and 19 stay;
            // finishBrowsePage then puts the eleventh back in front, leaving 20 for the next page.
            const std::size_t taken = std::min<std::size_t>(run->spare.size(), std::size_t{pageSize} + 1);
            run->entries.assign(std::make_move_iterator(run->spare.begin()),
                                std::make_move_iterator(run->spare.begin() + static_cast<std::ptrdiff_t>(taken)));
            run->spare.erase(run->spare.begin(), run->spare.begin() + static_cast<std::ptrdiff_t>(taken));
            // Enters as if a page had just arrived: if the spare entries don't fill the window,
            // more are fetched from the kept continuation point.
            finishBrowsePage(run, true, 0, run->serverHasMore);
            return;
        }
    }
    // A browse from its first reference starts afresh: what was kept of an earlier one is let go.
    if (offset == 0) dropExpiredBrowses(&key);
    std::uint32_t status = 0;
    try {
        // With a nonzero offset and nothing parked, the run still begins at the first reference,
        // and onBrowsePage counts its way up to the offset.
        auto run = std::make_shared<BrowseRun>();
        // Captures everything by value, because a retry may call it long after this method has
        // returned.
        run->reopen = [this, nodeId, direction, referenceType, includeSubtypes, nodeClassMask, pageSize] {
            BrowseDescription description;
            NodeId parsed(nodeId);
            // Deep copy, since the parsed id is freed at the end of this call while the
            // description goes on into the operation.
            UA_NodeId_copy(&parsed, &description.nodeId);
            description.browseDirection = static_cast<UA_BrowseDirection>(direction);
            // Left null when empty, which in OPC UA asks for references of all types.
            if (!referenceType.empty()) {
                NodeId type(referenceType);
                UA_NodeId_copy(&type, &description.referenceTypeId);
            }
            description.includeSubtypes = includeSubtypes;
            description.nodeClassMask = nodeClassMask;
            description.resultMask = allResultFields;
            BrowseOptions options;
            // A paged run asks for maxPageSize and not for the caller's size, so one server page
            // can feed several small ones through spare. 0 sets no limit on the client's side.
            options.requestedMaxReferencesPerNode = pageSize != 0 ? maxPageSize : 0;
            Client &client = connection_->connectedClient();
            return std::make_shared<ClientBrowseOperation>(client.browseOperation(std::move(description), options));
        };
        run->operation = run->reopen();
        run->lease = bound;
        run->connectionLease = connection_->makeLease(anchor_);
        run->handle = handle;
        run->description = key;
        // Filtering applies only to a plain Browse of hierarchical references, in either spelling.
        // Paged and collecting runs return every reference, so their offsets and counts are not
        // affected by it.
        run->treeMode = !collectAll && pageSize == 0 && (referenceType == "ns=0;i=33" || referenceType == "i=33");
        run->collectAll = collectAll;
        run->pageSize = pageSize;
        run->offset = offset;
        browseStep(run);
        return;
    } catch (const StatusCodeException &e) {
        status = e.statusCode().code();
    } catch (...) {
        status = badUnexpectedError;
    }
    completeBrowse(handle, status, nullptr, notPaging);
    log(levelError, categoryApplication, "Browse failed: " + statusCodeText(status));
}

// Asks for one server page. The callback holds the run, which keeps the operation alive until the
// answer comes.
void AddressSpaceService::browseStep(const std::shared_ptr<BrowseRun> &run) {
    if (!run->lease.isAlive()) return;
    std::weak_ptr<int> owner = anchor_;
    run->operation->nextPageAsync().then([this, owner, run](Result<BrowsePage> page) {
        // Must come before any use of this: the service may be gone when the answer arrives.
        if (owner.expired()) return;
        onBrowsePage(run, std::move(page));
    });
}

// Turns one server page into entries. With page size 10, offset 0 and 25 references, 11 go to
// entries and 14 to spare. The texts are copied, as the page ends with this call.
void AddressSpaceService::onBrowsePage(const std::shared_ptr<BrowseRun> &run, Result<BrowsePage> result) {
    if (!run->lease.isAlive()) return;
    bool ok = result.hasValue();
    std::uint32_t status = errorStatusOrGood(result);
    // The server's continuation points may all be held by kept pages: they go back, and the Browse goes again.
    const bool firstPage = !run->answered;
    run->answered = true;
    // Retried only on the operation's first page, when no entry has been taken from it yet, only
    // once per run, and only if there is a parked run to give up.
    if (!ok && firstPage && status == badNoContinuationPoints && !run->retried && !parked_.empty()) {
        run->retried = true;
        retryAfterReleasingParked(run);
        return;
    }
    bool hasMore = false;
    if (ok) {
        BrowsePage &page = result.value();
        hasMore = page.hasMore;
        for (const ReferenceDescription &reference : page.references) {
            // Reaching the limit exactly is fine; one more reference fails the whole Browse, and
            // what was collected is not delivered.
            if (run->collectAll && run->entries.size() >= maxCollectedReferences) {
                ok = false;
                status = badEncodingLimitsExceeded;
                break;
            }
            if (run->treeMode && isTreeFilteredReference(reference.referenceTypeId)) continue;
            if (run->pageSize != 0 && run->skipped < run->offset) {
                ++run->skipped;
                continue;
            }
            BrowseEntry entry;
            entry.nodeId = expandedNodeIdText(reference.nodeId, &entry.isRemote);
            entry.browseName = qualifiedNameText(reference.browseName);
            entry.browsePathElement = browsePathElementText(reference.browseName);
            entry.displayName.assign(reinterpret_cast<const char *>(reference.displayName.text.data),
                                     reference.displayName.text.length);
            entry.referenceTypeId = nodeIdText(reference.referenceTypeId);
            entry.typeDefinitionId = expandedNodeIdText(reference.typeDefinition);
            entry.nodeClass = static_cast<std::uint32_t>(reference.nodeClass);
            entry.isForward = reference.isForward;
            // One past the page tells that more follow; the rest of the server's page is kept for the next.
            if (run->pageSize != 0 && run->entries.size() > run->pageSize) {
                run->spare.push_back(std::move(entry));
            } else {
                run->entries.push_back(std::move(entry));
            }
        }
    }
    finishBrowsePage(run, ok, status, hasMore);
}

// Decides after each page, and on resumption, whether to fetch again; otherwise it delivers the
// result and then parks or closes the run.
void AddressSpaceService::finishBrowsePage(const std::shared_ptr<BrowseRun> &run, bool ok, std::uint32_t status,
                                           bool hasMore) {
    run->serverHasMore = hasMore;
    // Still open at exactly pageSize entries, because only one entry more can tell whether
    // anything follows.
    const bool windowOpen = run->pageSize != 0 && run->entries.size() <= run->pageSize;
    // A Browse that neither pages nor collects ends with its first non-empty page; an empty or
    // fully filtered one makes it go on.
    const bool wantMore = run->pageSize != 0 ? windowOpen : (run->collectAll || run->entries.empty());
    // Every way of asking stops after maxBrowsePages pages when the server keeps announcing more, also one
    // that only wants a first non-empty page from a server that sends empty or fully filtered ones.
    bool pageLimitReached = false;
    if (wantMore) {
        ++run->pagesFetched;
        // Needs hasMore, so a Browse whose last page is also the last one allowed still succeeds.
        if (ok && run->pagesFetched >= maxBrowsePages && hasMore) {
            ok = false;
            status = badEncodingLimitsExceeded;
            pageLimitReached = true;
        }
    }
    if (ok && hasMore && wantMore) {
        browseStep(run);
        return;
    }
    std::int64_t nextOffset = notPaging;
    if (run->pageSize != 0) {
        if (run->entries.size() > run->pageSize) {
            // The extra entry goes to the front of spare, as it precedes those received after it.
            // Offset 20 with page size 10 gives a next offset of 30.
            run->spare.insert(run->spare.begin(), std::move(run->entries.back()));
            run->entries.resize(run->pageSize);
            nextOffset = static_cast<std::int64_t>(run->offset) + run->pageSize;
        } else {
            nextOffset = nothingFollows;
        }
    }
    // Moved out of the run, since a resumption could refill run->entries before the posted task is
    // run; the handle is captured by value for the same reason.
    auto entries = std::make_shared<std::vector<BrowseEntry>>(std::move(run->entries));
    run->entries.clear();
    postIfAlive(run->lease, [this, handle = run->handle, entries, ok, status, nextOffset, pageLimitReached] {
        completeBrowse(handle, status, ok ? entries.get() : nullptr, nextOffset);
        if (!ok)
            log(levelError, categoryApplication,
                "Browse failed: " + statusCodeText(status) +
                    (pageLimitReached
                         ? " (the server still announced more after " + std::to_string(maxBrowsePages) + " pages)"
                         : std::string()));
    });
    // No page starts past maxOffset: a run that would go on there holds the server's continuation point for nothing.
    if (ok && nextOffset >= 0 && static_cast<std::uint64_t>(nextOffset) <= maxOffset) {
        // Also done when the server has finished but spare still holds entries for the next page.
        parkBrowse(parkingKey(run->description, static_cast<std::uint64_t>(nextOffset)), run);
    } else if (hasMore) {
        closeBrowse(run);
    }
}

// Releases the server's continuation point if one is open. The callback runs whether the release
// succeeds, fails, throws or isn't needed, which retryAfterReleasingParked counts on. The
// operation is captured to live until the answer.
void AddressSpaceService::closeBrowse(const std::shared_ptr<BrowseRun> &run, std::function<void()> closed) {
    if (run->serverHasMore && run->operation) {
        try {
            auto operation = run->operation;
            operation->closeAsync().then([operation, closed](Result<void>) {
                if (closed) closed();
            });
            return;
        } catch (...) {}
    }
    if (closed) closed();
}

void AddressSpaceService::retryAfterReleasingParked(const std::shared_ptr<BrowseRun> &run) {
    std::vector<ParkedBrowse> released;
    // Taken out first, so parked_ is already empty while the releases are under way and no other
    // request can resume one of these runs.
    released.swap(parked_);
    std::weak_ptr<int> owner = anchor_;
    // The Browse goes again once the server has answered every release (one count for this loop itself).
    auto left = std::make_shared<std::size_t>(released.size() + 1);
    auto again = [this, owner, run, left] {
        // The decrement comes first so that each answer counts; the counter is shared on the heap
        // and may be touched even after the service is gone. With two parked runs it goes from 3
        // to 0: two releases and the closing call.
        if (--*left != 0 || owner.expired() || !run->lease.isAlive()) return;
        try {
            run->operation = run->reopen();
            // The new operation has its own first page. retried stays true, so a second refusal
            // for lack of continuation points is reported to the caller.
            run->answered = false;
        } catch (const StatusCodeException &e) {
            finishBrowsePage(run, false, e.statusCode().code(), false);
            return;
        } catch (...) {
            finishBrowsePage(run, false, badUnexpectedError, false);
            return;
        }
        browseStep(run);
    };
    for (ParkedBrowse &parked : released) {
        if (parked.run->connectionLease.isAlive()) {
            closeBrowse(parked.run, again);
        } else {
            // A run whose connection is gone has nothing to release, but it must still be counted,
            // or the Browse would never go again.
            again();
        }
    }
    again();
}

// Without a description, removes runs that are too old or have lost their connection. An empty
// description removes all of them, any other also those of that same Browse.
void AddressSpaceService::dropExpiredBrowses(const std::string *description) {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = parked_.begin(); it != parked_.end();) {
        const bool dropped = description != nullptr && (description->empty() || *description == it->run->description);
        if (!dropped && now - it->parkedAt < parkedBrowseLifetime && it->run->connectionLease.isAlive()) {
            ++it;
            continue;
        }
        // Nothing is sent for a dead connection, as its continuation points belonged to that
        // connection.
        if (it->run->connectionLease.isAlive()) closeBrowse(it->run);
        it = parked_.erase(it);
    }
}

void AddressSpaceService::parkBrowse(std::string key, const std::shared_ptr<BrowseRun> &run) {
    dropExpiredBrowses();
    if (parked_.size() >= maxParkedBrowses) {
        // The front is the oldest, since runs are appended. Its connection needs no check, because
        // dropExpiredBrowses has just removed the dead ones.
        closeBrowse(parked_.front().run);
        parked_.erase(parked_.begin());
    }
    parked_.push_back(ParkedBrowse{std::move(key), run, std::chrono::steady_clock::now()});
}

// Takes the run out of the list, so a parked page can be resumed once; asking for the same offset
// again makes browse read from the first reference.
std::shared_ptr<AddressSpaceService::BrowseRun> AddressSpaceService::unparkBrowse(const std::string &key) {
    dropExpiredBrowses();
    for (auto it = parked_.begin(); it != parked_.end(); ++it) {
        if (it->key != key) continue;
        std::shared_ptr<BrowseRun> run = std::move(it->run);
        parked_.erase(it);
        return run;
    }
    return nullptr;
}

// Entries are read during the call and not kept. Any failure yields an empty object beside the
// status. On success nextOffset is missing for an unpaged Browse, null at the end, and otherwise
// the offset to ask for next.
void AddressSpaceService::completeBrowse(std::uint64_t handle, std::uint32_t status,
                                         const std::vector<BrowseEntry> *entries, std::int64_t nextOffset) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    if (status == 0 && entries) {
        result["statusCode"] = 0;
        result["continuationPoint"] = "";
        nlohmann::ordered_json references = nlohmann::ordered_json::array();
        for (const BrowseEntry &entry : *entries) {
            references.push_back(nlohmann::ordered_json{{"nodeId", entry.nodeId},
                                                        {"browseName", entry.browseName},
                                                        {"browsePathElement", entry.browsePathElement},
                                                        {"displayName", entry.displayName},
                                                        {"referenceTypeId", entry.referenceTypeId},
                                                        {"typeDefinitionId", entry.typeDefinitionId},
                                                        {"nodeClass", entry.nodeClass},
                                                        {"isForward", entry.isForward},
                                                        {"isRemote", entry.isRemote}});
        }
        result["references"] = std::move(references);
        if (nextOffset != notPaging)
            result["nextOffset"] =
                nextOffset == nothingFollows ? nlohmann::ordered_json() : nlohmann::ordered_json(nextOffset);
    }
    fail(handle, status, std::move(result));
}

} // namespace zenk::orvel
