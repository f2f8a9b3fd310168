// The crawl's core: guarded steps, identifiers, batched reads and batched browsing with continuation points;
// and the entry point that starts a crawl.
#include "CrawlerState.hpp"

#include <cstdio>

namespace zenk::orvel::model_export::crawl {

// ---- Core ----

void Crawler::fail(zenk::Error error) noexcept {
    // Completing may throw, from an allocation or from the receiver's own callback. Since this
    // function is noexcept, an escaping exception would terminate the program.
    try {
        complete(zenk::Result<InformationModel>(std::move(error)));
    } catch (...) {}
}

void Crawler::complete(zenk::Result<InformationModel> result) {
    // The first outcome wins. Setting the flag before anything else also makes a nested call, for
    // instance from inside the callback, return here.
    if (finished) return;
    finished = true;
    // Values decoded by the client point into its descriptors: the model shares them, so that it can be written
    // after the client is gone. The client's list only grows, so this covers every value read.
    if (result.hasValue()) result.value().keepAlive(services->customDataTypeOwner());
    // Taken out of the member first, so whatever the callback captured is released when this
    // function ends, even if late answers keep the crawler alive longer.
    auto done = std::move(onComplete);
    onComplete = nullptr;
    if (done) done(std::move(result));
}

bool Crawler::failIfCancelled() {
    if (!cancelled.load()) return false;
    // Reports the cancellation itself through fail(), so a caller that gets true must just stop
    // and must not report a second result. Repeated calls do no harm, because complete() ignores
    // all but the first.
    fail(zenk::Error(badRequestCancelledByClient, cancelMessage, crawlOperation));
    return true;
}

bool Crawler::reportProgress() {
    // A progress callback that returns false sets the same flag as the function returned by
    // startCrawl(), so both ways of cancelling end in failIfCancelled().
    if (options.progress && !options.progress(counters)) cancelled.exchange(true);
    return !failIfCancelled();
}

// ---- Identifiers ----

bool Crawler::serverNodeIdOf(const ModelNodeId &id, zenk::NodeId &out) const {
    // An explicitly recorded server id takes precedence over one derived from the namespace URI.
    if (auto it = serverNodeIds.find(id); it != serverNodeIds.end()) {
        out = it->second;
        return true;
    }
    if (auto it = namespaceIndexByUri.find(id.namespaceUri); it != namespaceIndexByUri.end()) {
        // Same identifier, server's index: if the URI stands at index 3 on the server, the copy
        // gets namespaceIndex 3 whatever index the model's id carried.
        out = id.nodeId;
        out.namespaceIndex = it->second;
        return true;
    }
    return false;
}

ModelNodeId Crawler::toModelNodeId(const UA_NodeId &id) const {
    // The table is the only way from an index to a URI, so an index past its end cannot be
    // expressed in the model and throws. With 4 namespaces, index 3 passes and 4 throws.
    if (id.namespaceIndex < serverNamespaces.size())
        return ModelNodeId(serverNamespaces[id.namespaceIndex], zenk::NodeId(id));
    throw zenk::StatusCodeException(badNotFound, "namespace index " + std::to_string(id.namespaceIndex) +
                                                     " is not known to the client");
}

ModelNodeId Crawler::toModelNodeId(const UA_ExpandedNodeId &id) const {
    // A URI in an expanded id overrides its numeric index, so the index is looked up only when the
    // URI is empty.
    if (id.namespaceUri.length > 0)
        return ModelNodeId(std::string(reinterpret_cast<const char *>(id.namespaceUri.data), id.namespaceUri.length),
                           zenk::NodeId(id.nodeId));
    return toModelNodeId(id.nodeId);
}

ModelQualifiedName Crawler::toModelQualifiedName(const UA_QualifiedName &name) const {
    // Goes through the model's namespace table, unlike node ids, which go through
    // serverNamespaces.
    return {model.namespaceAt(name.namespaceIndex).uri,
            std::string(reinterpret_cast<const char *>(name.name.data), name.name.length)};
}

bool Crawler::serverNodeIdOfTarget(const UA_ExpandedNodeId &target, zenk::NodeId &out) const {
    // A non-zero server index names a node on another server, which this connection cannot read or
    // browse.
    if (target.serverIndex != 0) return false;
    if (target.namespaceUri.length > 0) return serverNodeIdOf(toModelNodeId(target), out);
    // Without a URI the index is already the server's own, so the id is used as it is, with no
    // lookup that could fail.
    out = zenk::NodeId(target.nodeId);
    return true;
}

// ---- Batched reads ----

void Crawler::readAll(std::vector<zenk::ReadValueId> ids, std::function<void(zenk::Result<DataValues>)> continuation,
                      bool countsTowardsProgress) {
    // The copied structs still point to strings held by ids. Both vectors therefore travel
    // together into the ReadState, and items must never be freed as if they owned that memory.
    std::vector<UA_ReadValueId> items(ids.size());
    // Shallow views of the owned ids, which the state keeps alive until the last read completes.
    if (!ids.empty()) std::memcpy(static_cast<void *>(items.data()), ids.data(), ids.size() * sizeof(UA_ReadValueId));
    startReads(std::move(ids), std::move(items), nullptr, std::move(continuation), countsTowardsProgress);
}

void Crawler::readAllApplied(std::vector<UA_ReadValueId> items, std::function<void(std::uint64_t, DataValues &)> apply,
                             std::function<void(zenk::Result<DataValues>)> continuation, bool countsTowardsProgress) {
    // Nothing is passed as owned here: whatever the items point to must be kept valid by the
    // caller until the last read has completed.
    startReads({}, std::move(items), std::move(apply), std::move(continuation), countsTowardsProgress);
}

void Crawler::startReads(std::vector<zenk::ReadValueId> owned, std::vector<UA_ReadValueId> items,
                         std::function<void(std::uint64_t, DataValues &)> apply,
                         std::function<void(zenk::Result<DataValues>)> continuation, bool countsTowardsProgress) {
    auto state = std::make_shared<ReadState>();
    state->owned = std::move(owned);
    state->items = std::move(items);
    state->apply = std::move(apply);
    // Sized up front so that answers can be stored by position in whatever order they arrive. With
    // apply the list stays empty, and the continuation receives an empty list as its sign of
    // success.
    if (!state->apply) state->results.resize(state->items.size());
    state->continuation = std::move(continuation);
    state->countsTowardsProgress = countsTowardsProgress;
    // One batch covers everything and pumpReads() cuts requests off its front. With no items there
    // is no batch, and the continuation runs at once, before this call returns.
    if (!state->items.empty()) state->batches.push_back({0, state->items.size()});
    pumpReads(state);
}

void Crawler::pumpReads(const std::shared_ptr<ReadState> &state) {
    if (state->finished) return;
    // In apply mode an answer may have arrived but still be waiting its turn, so the end is
    // measured by what was applied, not by what was received.
    if ((state->apply ? state->applied : state->completed) == state->items.size()) {
        state->finished = true;
        state->continuation(zenk::Result<DataValues>(std::move(state->results)));
        return;
    }
    while (state->inFlight < maxReadsInFlight && !state->batches.empty()) {
        if (failIfCancelled()) {
            // The continuation is not called on cancellation; failIfCancelled() has already
            // completed the crawl.
            state->finished = true;
            return;
        }
        ReadBatch &front = state->batches.front();
        // The limit is read afresh each time, so a lowered one also applies to batches queued
        // earlier. For 250 items and a limit of 100, the requests are 0 to 99, 100 to 199 and 200
        // to 249.
        const std::uint64_t n = std::min(front.count, readBatchSize);
        const std::uint64_t start = front.start;
        front.start += n;
        front.count -= n;
        if (front.count == 0) state->batches.pop_front();
        // Counted before sending because the answer may come within the call, and
        // onReadCompleted() lowers the count. For the same reason front must not be used from here
        // on: a nested answer can change the queue.
        ++state->inFlight;
        issueRead(state, start, n);
        if (state->finished) return;
    }
}

void Crawler::issueRead(const std::shared_ptr<ReadState> &state, std::uint64_t start, std::uint64_t n) {
    UA_ReadRequest request{};
    request.maxAge = 0.0;
    request.timestampsToReturn = UA_TIMESTAMPSTORETURN_NEITHER;
    request.nodesToReadSize = n;
    request.nodesToRead = state->items.data() + start; // borrowed for the call
    // The callback holds both the crawler and the state, so the items and the strings owned with
    // them outlive the request.
    services->read(request, [crawler = self(), state, start, n](zenk::Result<zenk::ReadResponse> r) mutable {
        crawler->guarded([&] { crawler->onReadCompleted(state, start, n, std::move(r)); });
    });
}

zenk::ReadResponse failedItemResponse(std::uint32_t failure) {
    // Wraps the failure of a one-item request as an ordinary answer with one bad value. It passes
    // the same count check as a real answer, and the crawl goes on with that item marked as
    // failed.
    std::vector<zenk::DataValue> values(1);
    values[0].status = failure;
    values[0].hasStatus = true;
    zenk::ReadResponse response;
    response.results = zenk::array<zenk::DataValue>(zenk::span<const zenk::DataValue>(values));
    return response;
}

Crawler::ReadRetry Crawler::retryOfRead(std::uint32_t failure, std::uint64_t n, std::uint64_t &pieceSize) {
    if (!failure || !request_splitting::curedBySmallerRequests(failure)) return ReadRetry::none;
    const bool operationLimit = request_splitting::lowersOperationLimit(failure);
    if (n > 1) {
        pieceSize = request_splitting::smallerRequestSize(n);
        // Only an operation limit lowers the size for later reads; an answer that was too large
        // says something about these items alone. The minimum matters because larger requests
        // already in flight may fail after the limit was lowered.
        if (operationLimit) readBatchSize = std::min(readBatchSize, pieceSize);
        return ReadRetry::split;
    }
    // A server that refuses even one operation has no smaller request to take.
    return operationLimit ? ReadRetry::none : ReadRetry::itemStatus;
}

void Crawler::onReadCompleted(const std::shared_ptr<ReadState> &state, std::uint64_t start, std::uint64_t n,
                              zenk::Result<zenk::ReadResponse> result) {
    // Lowered even when the reading has already finished, since every issued request was counted.
    --state->inFlight;
    if (state->finished) return;
    const std::uint32_t failure = requestFailure(result);
    std::uint64_t pieceSize = 0;
    switch (retryOfRead(failure, n, pieceSize)) {
    case ReadRetry::split:
        // Goes again in order, ahead of what was not sent yet.
        for (std::uint64_t end = n; end > 0;) {
            // Cut from the end, because each push_front puts its piece before the previous one.
            // With start 0, n 100 and pieceSize 40 it pushes {60, 40}, {20, 40} and {0, 20}, so
            // the queue runs 0, 20, 60 and the short piece goes first.
            const std::uint64_t first = end > pieceSize ? end - pieceSize : 0;
            state->batches.push_front({start + first, end - first});
            end = first;
        }
        return pumpReads(state);
    case ReadRetry::itemStatus: result = zenk::Result<zenk::ReadResponse>(failedItemResponse(failure)); break;
    case ReadRetry::none: break;
    }
    if (result.hasError()) return failRead(state, std::move(result.error()));
    zenk::ReadResponse response = std::move(result).value();
    const zenk::StatusCode service = response.responseHeader.serviceResult;
    // A request can be answered and still be refused as a whole, so the service result is checked
    // apart from the error above.
    if (service.isBad())
        return failRead(state, zenk::Error(service, "Read while crawling the information model", crawlOperation));
    // Results are matched to items by position alone, so with a different count they could not be
    // assigned.
    if (response.results.size() != n)
        return failRead(
            state, zenk::Error(badUnexpectedError, "Read result count does not match the request", crawlOperation));
    if (state->apply) {
        // Parked under its start index until all earlier items have been applied, since with
        // several requests in flight answers may overtake each other.
        DataValues &values = state->unapplied[start];
        values.resize(n);
        for (std::uint64_t i = 0; i < n; ++i) values[i] = std::move(response.results[i]);
    } else {
        for (std::uint64_t i = 0; i < n; ++i) state->results[start + i] = std::move(response.results[i]);
    }
    state->completed += n;
    if (state->countsTowardsProgress) counters.attributesRead += n;
    if (!reportProgress()) {
        state->finished = true;
        return;
    }
    if (!state->apply) return pumpReads(state);
    // The next request goes out before this answer is applied, so the server works meanwhile.
    pumpReads(state);
    applyAnswered(state);
    // Applying may have finished the last items, and only pumpReads() notices that and calls the
    // continuation.
    pumpReads(state);
}

void Crawler::applyAnswered(const std::shared_ptr<ReadState> &state) {
    // Applies strictly in item order. If the answer for 100 to 199 comes first, it waits while
    // applied is 0; once 0 to 99 are applied, applied becomes 100 and it follows in the same loop.
    while (!state->finished && !state->unapplied.empty() && state->unapplied.begin()->first == state->applied) {
        // Taken out of the map before apply runs, while applied moves on only afterwards. A nested
        // call thus finds no entry at the current position and cannot apply the next one too
        // early.
        auto node = state->unapplied.extract(state->unapplied.begin());
        state->apply(node.key(), node.mapped());
        state->applied += node.mapped().size();
    }
}

void Crawler::failRead(const std::shared_ptr<ReadState> &state, zenk::Error error) {
    // Set before the continuation so that answers still in flight are dropped in onReadCompleted()
    // and the continuation runs once.
    state->finished = true;
    state->continuation(zenk::Result<DataValues>(std::move(error)));
}

// ---- Batched browsing ----

void Crawler::browseAll(std::vector<zenk::BrowseDescription> descriptions, BrowseContinuation continuation) {
    auto state = std::make_shared<BrowseState>();
    state->descriptions = std::move(descriptions);
    state->outcomes.reserve(state->descriptions.size());
    issueBrowse(state, std::move(continuation));
}

void Crawler::issueBrowse(const std::shared_ptr<BrowseState> &state, BrowseContinuation continuation) {
    // The number of outcomes doubles as the position of the next description, so outcomes must be
    // appended in request order, one for each description.
    if (state->outcomes.size() == state->descriptions.size()) {
        continuation(zenk::Result<Outcomes>(std::move(state->outcomes)));
        return;
    }
    if (failIfCancelled()) return;
    const std::uint64_t n =
        std::min<std::uint64_t>(state->descriptions.size() - state->outcomes.size(), browseBatchSize);
    UA_BrowseRequest request{};
    request.requestedMaxReferencesPerNode = browseReferencesPerNode;
    request.nodesToBrowseSize = n;
    // Points into the state's own descriptions, which the callback keeps alive and which must not
    // be resized while the browse runs.
    request.nodesToBrowse = state->descriptions.data() + state->outcomes.size();
    services->browse(request, [crawler = self(), state, continuation, n](zenk::Result<zenk::BrowseResponse> r) {
        crawler->guarded([&] { crawler->onBrowseCompleted(state, continuation, n, std::move(r)); });
    });
}

void Crawler::onBrowseCompleted(const std::shared_ptr<BrowseState> &state, const BrowseContinuation &continuation,
                                std::uint64_t n, zenk::Result<zenk::BrowseResponse> result) {
    // No outcome has been added yet, so issuing again starts at the same description, now with the
    // lowered limits.
    if (const std::uint32_t failure = requestFailure(result); browseSmaller(failure, n))
        return issueBrowse(state, continuation);
    if (result.hasError()) return continuation(zenk::Result<Outcomes>(std::move(result.error())));
    zenk::BrowseResponse response = std::move(result).value();
    const zenk::StatusCode service = response.responseHeader.serviceResult;
    if (service.isBad())
        return continuation(zenk::Result<Outcomes>(
            zenk::Error(service, "Browse while crawling the information model", crawlOperation)));
    if (response.results.size() != n)
        return continuation(zenk::Result<Outcomes>(
            zenk::Error(badUnexpectedError, "Browse result count does not match the request", crawlOperation)));
    std::vector<PendingContinuation> giveUp;
    for (std::size_t i = 0; i < n; ++i) {
        UA_BrowseResult &br = response.results[i];
        BrowseOutcome outcome;
        outcome.status = br.statusCode;
        takeReferences(br, outcome.references);
        if (br.continuationPoint.length > 0) {
            PendingContinuation p;
            // The outcome is appended only at the end of this pass, so the current size is the
            // index it will get. An index also stays valid when the vector grows.
            p.outcomeIndex = state->outcomes.size();
            p.continuationPoint = zenk::ByteString(std::move(br.continuationPoint));
            // The bytes have passed to the pending point; the response must no longer refer to
            // them when it is destroyed.
            br.continuationPoint = UA_BYTESTRING_NULL;
            keepPaging(outcome, std::move(p), state->pending, giveUp);
        }
        state->outcomes.push_back(std::move(outcome));
    }
    releaseContinuationPoints(std::move(giveUp));
    // Cancelled: the waiting points are given back, as the server would otherwise keep them for a
    // crawl that will not ask again.
    if (!reportProgress()) return releaseContinuationPoints(state);
    // All pages of these nodes are fetched before the next nodes are browsed, which bounds the
    // number of points open on the server at one time.
    continueBrowse(state, continuation);
}

// Returns true when a limit was lowered and the same nodes are worth another request, and false
// when the failure has to stand.
bool Crawler::browseSmaller(std::uint32_t failure, std::uint64_t n) {
    if (!failure || !request_splitting::curedBySmallerRequests(failure)) return false;
    if (request_splitting::lowersOperationLimit(failure)) {
        if (n <= 1) return false;
        browseBatchSize = std::min<std::uint64_t>(browseBatchSize, request_splitting::smallerRequestSize(n));
        return true;
    }
    // Too large, or undecodable: fewer references a node (the server pages the rest), then fewer nodes, then
    // fewer references again.
    if (browseReferencesPerNode == 0 || n <= 1) {
        // One node with one reference is the smallest request there is. Before that, the first
        // failure without a reference cap sets the cap and, for several nodes, also lowers the
        // node count. Later failures lower only the node count until one node is left, then the
        // cap again.
        if (browseReferencesPerNode == 1) return false;
        browseReferencesPerNode =
            browseReferencesPerNode == 0
                ? browseReferencesAfterTooLarge
                : static_cast<std::uint32_t>(request_splitting::smallerRequestSize(browseReferencesPerNode));
        if (n <= 1) return true;
    }
    browseBatchSize = std::min<std::uint64_t>(browseBatchSize, request_splitting::smallerRequestSize(n));
    return true;
}

void Crawler::takeReferences(UA_BrowseResult &br, std::vector<zenk::ReferenceDescription> &out) {
    // Appends to what is there, so the pages of one node add up in the order the server returned
    // them.
    out.reserve(out.size() + br.referencesSize);
    for (std::size_t j = 0; j < br.referencesSize; ++j)
        out.push_back(zenk::ReferenceDescription::take(br.references[j]));
}

void Crawler::continueBrowse(const std::shared_ptr<BrowseState> &state, const BrowseContinuation &continuation) {
    if (state->pending.empty()) return issueBrowse(state, continuation);
    if (failIfCancelled()) return releaseContinuationPoints(state);
    // The first points, as many as a Browse request takes nodes; the rest wait for the next request.
    const std::uint64_t sent = std::min<std::uint64_t>(state->pending.size(), browseBatchSize);
    std::vector<UA_ByteString> points;
    points.reserve(sent);
    // These are views of the bytes held in pending. The first entries of pending must also stay in
    // place until the answer arrives, because results are matched to them by position.
    for (std::uint64_t i = 0; i < sent; ++i) points.push_back(state->pending[i].continuationPoint);
    UA_BrowseNextRequest request{};
    request.releaseContinuationPoints = false;
    request.continuationPointsSize = points.size();
    request.continuationPoints = points.data();
    services->browseNext(
        request, [crawler = self(), state, continuation, sent](zenk::Result<zenk::BrowseNextResponse> r) {
            crawler->guarded([&] { crawler->onBrowseNextCompleted(state, continuation, sent, std::move(r)); });
        });
}

void Crawler::onBrowseNextCompleted(const std::shared_ptr<BrowseState> &state, const BrowseContinuation &continuation,
                                    std::uint64_t sent, zenk::Result<zenk::BrowseNextResponse> result) {
    // Too large for the channel: the same points go again in smaller requests (a server that already moved them
    // on answers each as invalid, which marks that node's outcome). One point alone ends its node's paging.
    if (const std::uint32_t failure = requestFailure(result); failure &&
                                                              request_splitting::curedBySmallerRequests(failure) &&
                                                              !request_splitting::lowersOperationLimit(failure)) {
        if (sent > 1) {
            // pending is untouched, so the next call takes fewer points from the same front. The
            // lowered size applies to later Browse requests as well.
            browseBatchSize = std::min<std::uint64_t>(browseBatchSize, request_splitting::smallerRequestSize(sent));
            return continueBrowse(state, continuation);
        }
        // The references gathered so far are kept, and the bad status shows that the list ended
        // early. Only this node is affected; the other points go on.
        state->outcomes[state->pending.front().outcomeIndex].status = failure;
        std::vector<PendingContinuation> dropped;
        dropped.push_back(std::move(state->pending.front()));
        state->pending.erase(state->pending.begin());
        releaseContinuationPoints(std::move(dropped));
        return continueBrowse(state, continuation);
    }
    // With a single point there is nothing smaller to send, so an operation limit then falls
    // through to the error below and ends the browse.
    if (const std::uint32_t failure = requestFailure(result);
        request_splitting::lowersOperationLimit(failure) && sent > 1) {
        browseBatchSize = std::min<std::uint64_t>(browseBatchSize, request_splitting::smallerRequestSize(sent));
        return continueBrowse(state, continuation);
    }
    if (result.hasError()) {
        releaseContinuationPoints(state);
        return continuation(zenk::Result<Outcomes>(std::move(result.error())));
    }
    zenk::BrowseNextResponse response = std::move(result).value();
    const zenk::StatusCode service = response.responseHeader.serviceResult;
    // A count other than the number of points sent would attach references to the wrong nodes, so
    // it fails the browse like a bad service result.
    if (service.isBad() || response.results.size() != sent) {
        releaseContinuationPoints(state);
        return continuation(
            zenk::Result<Outcomes>(zenk::Error(service.isBad() ? service : zenk::StatusCode(badUnexpectedError),
                                               "BrowseNext while crawling the information model", crawlOperation)));
    }
    std::vector<PendingContinuation> next;
    std::vector<PendingContinuation> giveUp;
    for (std::size_t i = 0; i < sent; ++i) {
        UA_BrowseResult &br = response.results[i];
        BrowseOutcome &outcome = state->outcomes[state->pending[i].outcomeIndex];
        // Taken before the status is looked at. A bad status then stops the paging of this node
        // alone, and what it has gathered stays.
        takeReferences(br, outcome.references);
        if (zenk::StatusCode(br.statusCode).isBad()) {
            outcome.status = br.statusCode;
        } else if (br.continuationPoint.length > 0) {
            PendingContinuation p;
            p.outcomeIndex = state->pending[i].outcomeIndex;
            p.continuationPoint = zenk::ByteString(std::move(br.continuationPoint));
            // Carried over and raised with each page, so that keepPaging() can end a node whose
            // server never stops handing out points.
            p.pages = state->pending[i].pages + 1;
            br.continuationPoint = UA_BYTESTRING_NULL;
            keepPaging(outcome, std::move(p), next, giveUp);
        }
    }
    // The points not sent this time keep waiting, behind the ones that go on.
    for (std::size_t i = sent; i < state->pending.size(); ++i) next.push_back(std::move(state->pending[i]));
    // Replaced only now, because the loops above still read the old entries by index.
    state->pending = std::move(next);
    releaseContinuationPoints(std::move(giveUp));
    if (!reportProgress()) return releaseContinuationPoints(state);
    continueBrowse(state, continuation);
}

void Crawler::keepPaging(BrowseOutcome &outcome, PendingContinuation point, std::vector<PendingContinuation> &next,
                         std::vector<PendingContinuation> &giveUp) {
    // Reached only for a node that has more to give, so stopping here means that references are
    // missing. A node whose last page exactly meets the limit has no point left and is not marked
    // as truncated.
    if (point.pages < maxBrowsePagesPerNode && outcome.references.size() < maxReferencesPerNode) {
        next.push_back(std::move(point));
        return;
    }
    outcome.truncated = true;
    // The last page may overshoot the limit, and the surplus is cut so that the list holds exactly
    // maxReferencesPerNode. The point itself goes to giveUp, for the caller to release.
    if (outcome.references.size() > maxReferencesPerNode)
        outcome.references.erase(outcome.references.begin() + maxReferencesPerNode, outcome.references.end());
    giveUp.push_back(std::move(point));
}

void Crawler::releaseContinuationPoints(const std::shared_ptr<BrowseState> &state) {
    releaseContinuationPoints(std::move(state->pending));
    // Leaves the list definitely empty after the move, so the same points cannot be released or
    // continued again.
    state->pending.clear();
}

void Crawler::releaseContinuationPoints(std::vector<PendingContinuation> pending) {
    // Without a connection there is nobody to give the points back to; an empty list would be a
    // pointless request.
    if (pending.empty() || !services->isConnected()) return;
    std::vector<UA_ByteString> points;
    for (auto &p : pending) points.push_back(p.continuationPoint);
    UA_BrowseNextRequest request{};
    // Tells the server to free the points instead of returning more references. The answer is
    // ignored, since nothing in the crawl depends on it.
    request.releaseContinuationPoints = true;
    request.continuationPointsSize = points.size();
    request.continuationPoints = points.data();
    // The request borrows the points until the call returns.
    services->browseNext(request, [crawler = self()](zenk::Result<zenk::BrowseNextResponse>) {});
}

} // namespace zenk::orvel::model_export::crawl

namespace zenk::orvel::model_export {

std::string statusText(zenk::StatusCode status) {
    // The text takes 11 bytes, which are 0x, eight digits and the terminator, so it fits. Leading
    // zeros are kept: the value 0 gives 0x00000000.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", status.value);
    return std::string(status.name()) + " (" + code + ")";
}

std::function<void()> startCrawl(std::unique_ptr<CrawlServices> services, CrawlOptions options,
                                 std::function<void(zenk::Result<InformationModel>)> onComplete) {
    auto crawler = std::make_shared<crawl::Crawler>(std::move(services), std::move(options), std::move(onComplete));
    crawler->start();
    // The cancel function holds no ownership, so keeping it does not prolong the crawl, and
    // calling it after the crawler is gone does nothing. It only sets the flag; the crawl ends at
    // its next check and then reports through onComplete.
    std::weak_ptr<crawl::Crawler> weak = crawler;
    return [weak] {
        if (auto c = weak.lock()) c->cancelled.exchange(true);
    };
}

} // namespace zenk::orvel::model_export
