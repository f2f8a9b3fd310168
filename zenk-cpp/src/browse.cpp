// The browse cursor: traversal state, pages, synchronous iteration, release of continuation points, async paging.
#include <zenk/browse.hpp>

#include <algorithm>

#include "client_impl.hpp"
#include "server_impl.hpp"

namespace zenk {

namespace {
// Reported when the client or server a traversal reads from is gone.
constexpr UA_StatusCode badShutdown = 0x800C0000;

// An answer larger than the channel or the server allows: smaller pages can cure it.
bool isTooLarge(StatusCode status) {
    // These codes lead to a retry with a smaller page size, and only while no first page has
    // arrived; with any other code the traversal ends.
    return status == UA_STATUSCODE_BADTCPMESSAGETOOLARGE || status == UA_STATUSCODE_BADRESPONSETOOLARGE ||
           status == UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED;
}

[[noreturn]] void throwState(const char *message) { throw StatusCodeException(detail::badInvalidState, message); }

std::string emptyPagesMessage() {
    return "Browse gave up after " + std::to_string(maxEmptyBrowsePagesInARow) + " empty pages in a row";
}

BrowseRequest makeBrowseRequest(const BrowseDescription &description, const BrowseOptions &options) {
    BrowseRequest request;
    // The caller's view is copied into the request, so the description and options stay unchanged
    // and can serve again when the first page is retried.
    detail::copyStackInto(&request.view, static_cast<const UA_ViewDescription *>(&options.view),
                          &UA_TYPES[UA_TYPES_VIEWDESCRIPTION]);
    request.requestedMaxReferencesPerNode = options.requestedMaxReferencesPerNode;
    request.nodesToBrowse = static_cast<UA_BrowseDescription *>(UA_new(&UA_TYPES[UA_TYPES_BROWSEDESCRIPTION]));
    // The size is set after this check, so a failed allocation does not leave a request that
    // claims one element behind a null pointer.
    if (!request.nodesToBrowse) throw std::bad_alloc();
    request.nodesToBrowseSize = 1;
    detail::copyStackInto(request.nodesToBrowse, static_cast<const UA_BrowseDescription *>(&description),
                          &UA_TYPES[UA_TYPES_BROWSEDESCRIPTION]);
    return request;
}

// With release set, the server frees the continuation point and sends no references; without it,
// the server answers with the next page. The request carries its own copy of the point, so the
// cursor's stored one survives a failed call.
BrowseNextRequest makeBrowseNextRequest(const ByteString &continuationPoint, bool release) {
    BrowseNextRequest request;
    request.releaseContinuationPoints = release;
    request.continuationPoints = static_cast<UA_ByteString *>(UA_new(&UA_TYPES[UA_TYPES_BYTESTRING]));
    if (!request.continuationPoints) throw std::bad_alloc();
    request.continuationPointsSize = 1;
    detail::copyStackInto(request.continuationPoints, static_cast<const UA_ByteString *>(&continuationPoint),
                          &UA_TYPES[UA_TYPES_BYTESTRING]);
    return request;
}

// Sends one request under the client lock with a completion callback; a refused send returns the stack's code.
UA_StatusCode sendBrowseRequest(Client &client, const void *request, const UA_DataType *requestType,
                                const UA_DataType *responseType, UA_ClientAsyncServiceCallback callback, void *userdata,
                                UA_UInt32 *requestId) {
    detail::ClientLockGuard guard(&client);
    return __UA_Client_AsyncService(client.handle(), request, requestType, callback, responseType, userdata, requestId);
}

// The completion of a Browse or BrowseNext page; it keeps the state alive until it has run and lets go of it before
// the result completes.
template <typename R>
auto pageCompletion(std::shared_ptr<detail::BrowseCursorState> state) {
    // The lambda is mutable because it moves the state out of its own capture, which means it can
    // do its work once. The local share is dropped on return, so a finished request no longer
    // keeps the cursor alive.
    return [state = std::move(state)](void *response) mutable -> Result<BrowsePage> {
        auto held = std::move(state);
        if (!response) {
            // No response means applyResponse will not run, so the pending mark has to be cleared
            // here or the cursor would refuse further requests.
            held->clearPending();
            return Result<BrowsePage>(StatusCode(detail::badUnexpectedError));
        }
        try {
            // The response belongs to the stack and arrives as const, while applyResponse takes
            // its argument apart; hence the copy.
            R copy(*static_cast<const typename R::stack_type *>(response));
            return held->applyResponse(std::move(copy));
        } catch (...) {
            held->clearPending();
            throw;
        }
    };
}

// Checks from the outside in: a missing response, then the service result, then the single
// per-point status. The size check must come before results[0] is read, since a server may answer
// with an empty array.
StatusCode releaseStatus(const UA_BrowseNextResponse *response) {
    if (!response) return detail::badUnexpectedError;
    StatusCode status = response->responseHeader.serviceResult;
    if (!status.isGood()) return status;
    if (response->resultsSize != 1) return detail::badUnexpectedError;
    return response->results[0].statusCode;
}
} // namespace

namespace detail {

// ---- Pages ----

Result<BrowsePage> toBrowsePage(BrowseResult &&result) {
    // Only a bad status becomes an error. An uncertain one still yields a page with whatever
    // references came along.
    if (StatusCode(result.statusCode).isBad()) return Result<BrowsePage>(StatusCode(result.statusCode));
    BrowsePage page;
    // A non-empty continuation point is the server's sign that references remain, even when this
    // page itself holds none.
    page.hasMore = result.continuationPoint.length > 0;
    page.references =
        array<ReferenceDescription>(static_cast<ReferenceDescription *>(result.references), result.referencesSize);
    // The page's array has taken over the memory, so the result must forget the pointer and the
    // size; otherwise both would free the same references.
    result.references = nullptr;
    result.referencesSize = 0;
    return Result<BrowsePage>(std::move(page));
}

// One node is asked for per request, so exactly one result is expected. Any other count becomes an
// error before results[0] is touched.
template <typename R>
static Result<BrowsePage> responseToPage(R &&response) {
    if (response.responseHeader.serviceResult.isBad()) return Result<BrowsePage>(response.responseHeader.serviceResult);
    if (response.results.size() != 1) return Result<BrowsePage>(StatusCode(badUnexpectedError));
    return toBrowsePage(std::move(response.results[0]));
}

Result<BrowsePage> toBrowsePage(BrowseResponse &&response) { return responseToPage(std::move(response)); }
Result<BrowsePage> toBrowsePage(BrowseNextResponse &&response) { return responseToPage(std::move(response)); }

// ---- State ----

BrowseCursorState::BrowseCursorState(Client *client, BrowseDescription description, BrowseOptions options)
    : client_(client), description_(std::move(description)), options_(std::move(options)),
      referencesPerPage_(options_.requestedMaxReferencesPerNode) {}

// The server is held weakly: a cursor does not prolong its life, and each use has to lock the
// pointer and cope with null. Methods tell the two kinds of cursor apart by whether client_ is
// set.
BrowseCursorState::BrowseCursorState(const std::shared_ptr<Server::Impl> &server, BrowseDescription description,
                                     BrowseOptions options)
    : server_(server), description_(std::move(description)), options_(std::move(options)),
      referencesPerPage_(options_.requestedMaxReferencesPerNode) {}

BrowseOptions BrowseCursorState::pageOptions() const {
    BrowseOptions options = options_;
    // The page size can shrink between attempts, so it is read under the lock and replaces the
    // size the caller first asked for.
    std::lock_guard<std::mutex> lock(mutex_);
    options.requestedMaxReferencesPerNode = referencesPerPage_;
    return options;
}

// Reads shared fields without locking, so the caller must already hold mutex_, which is not
// recursive. Once a page has arrived, the traversal was cancelled or the size is down to 1, a
// smaller request is no longer an option.
bool BrowseCursorState::fewerReferencesMayCure(StatusCode status) const {
    return !started_ && !cancelled_ && referencesPerPage_ != 1 && isTooLarge(status);
}

// Lowers the page size for another try and tells whether one is worthwhile. A size of 0, meaning
// no limit was requested, becomes browseReferencesAfterTooLarge; otherwise it is halved. Starting
// at 100 the sizes are 50, 25, 12, 6, 3 and 1, and at 1 the answer is false, which ends the
// retries.
bool BrowseCursorState::askFewerReferences(StatusCode status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!fewerReferencesMayCure(status)) return false;
    referencesPerPage_ = referencesPerPage_ == 0 ? browseReferencesAfterTooLarge : referencesPerPage_ / 2;
    return true;
}

// The owners are copied under mutex_ and called after it is released. Unregistering takes the
// owner's lock, and fetchPage takes mutex_ while holding the client lock, so holding both here in
// the opposite order could deadlock.
BrowseCursorState::~BrowseCursorState() {
    Client *owner;
    std::shared_ptr<Server::Impl> server;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        owner = client_;
        server = server_.lock();
    }
    if (owner) owner->unregisterBrowseCursor(this);
    if (server) server->unregisterBrowseCursor(this);
}

// The first call fixes the style for the life of the cursor. Later calls with the same style pass,
// so requestPage can repeat it for every page; a different one throws, because two styles would
// take pages from each other.
void BrowseCursorState::selectStyle(BrowseTraversalStyle style) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (style_ == BrowseTraversalStyle::None)
        style_ = style;
    else if (style_ != style)
        throwState("Browse traversal styles cannot be mixed");
}

Client *BrowseCursorState::client() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Thrown both after detach() and for a cursor built on a server, which has no client. The
    // asynchronous methods start here and so need a client cursor.
    if (!client_) throw StatusCodeException(badShutdown, "Browse cursor client no longer exists");
    return client_;
}

bool BrowseCursorState::isExhausted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return exhausted_;
}
bool BrowseCursorState::isPending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
}
bool BrowseCursorState::isClosed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}
void BrowseCursorState::clearPending() {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = false;
}

void BrowseCursorState::setClient(Client *client) {
    std::lock_guard<std::mutex> lock(mutex_);
    client_ = client;
}

// Called for live cursors when their server lets go of them. The continuation point is dropped
// without a release, as there is nobody left to send it to. References of the page already stored
// can still be read, but no further page can be fetched.
void BrowseCursorState::detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    client_ = nullptr;
    server_.reset();
    continuationPoint_ = ByteString();
    exhausted_ = closed_ = true;
}

template <typename R>
Result<BrowsePage> BrowseCursorState::applyAny(R &&response) {
    // The continuation point is copied out before the response is moved into toBrowsePage, because
    // BrowsePage keeps only the hasMore flag.
    ByteString continuation;
    if (response.responseHeader.serviceResult.isGood() && response.results.size() == 1)
        continuation = *reinterpret_cast<const ByteString *>(&response.results[0].continuationPoint);
    return applyPage(toBrowsePage(std::move(response)), std::move(continuation));
}

// Every page, from client or server, synchronous or not, ends here, and this is where the pending
// mark falls. Success stores the new continuation point and counts the page, including an empty
// one. An error ends the traversal unless a smaller first page may still cure it.
Result<BrowsePage> BrowseCursorState::applyPage(Result<BrowsePage> &&page, ByteString &&continuation) {
    bool wasCancelled;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = false;
        if (page.hasValue()) {
            started_ = true;
            continuationPoint_ = std::move(continuation);
            exhausted_ = !page.value().hasMore;
            ++pagesReceived_;
            referencesReceived_ += page.value().references.size();
        } else if (!fewerReferencesMayCure(page.error().status())) {
            // A first page too large for the channel leaves the traversal as it was, to go again smaller.
            started_ = true;
            exhausted_ = true;
        }
        wasCancelled = cancelled_;
    }
    // cancel() cannot release while a request is in flight, so the release is made up for here. It
    // must follow the block above: releaseContinuationPoint takes mutex_ itself and returns at
    // once while pending_ is set.
    if (wasCancelled) releaseContinuationPoint();
    return page;
}

Result<BrowsePage> BrowseCursorState::applyResponse(BrowseResponse &&r) { return applyAny(std::move(r)); }
Result<BrowsePage> BrowseCursorState::applyResponse(BrowseNextResponse &&r) { return applyAny(std::move(r)); }

// The server's own Browse or BrowseNext; its failure becomes the page's Error with the server's texts.
Result<BrowsePage> BrowseCursorState::fetchFromServer(Server &server, bool wasStarted, const ByteString &continuation) {
    BrowseResult result;
    try {
        // Unlike the client path, this uses the size from the options as it stands, since
        // fetchPage does not retry server calls with smaller pages.
        result = wasStarted ? server.browseNext(false, continuation)
                            : server.browse(description_, options_.requestedMaxReferencesPerNode);
    } catch (const StatusCodeException &e) {
        // Turning the exception into an error page lets applyPage update the state as it does for
        // a client failure. fetchPage throws it again as a BrowseError.
        return applyPage(Result<BrowsePage>(Error(e.statusCode(), e.message(), e.operation(), e.detail())),
                         ByteString());
    }
    // Copied first, because the next line moves the result away.
    ByteString next(*reinterpret_cast<const ByteString *>(&result.continuationPoint));
    return applyPage(toBrowsePage(std::move(result)), std::move(next));
}

// Fetches one page and blocks until it is there. State is checked and copied under mutex_, then
// the call runs without it, with pending_ keeping a second request out. Errors leave as
// BrowseError, after applyPage has recorded them.
BrowsePage BrowseCursorState::fetchPage() {
    Client *owner;
    std::shared_ptr<Server::Impl> server;
    bool wasStarted;
    ByteString continuation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        owner = client_;
        server = server_.lock();
        // A server cursor needs both the implementation and its owner pointer, because browse and
        // browseNext are called on the owner.
        if (!owner && !(server && server->owner))
            throw StatusCodeException(badShutdown, "Browse cursor owner no longer exists");
        if (pending_) throwState("Browse request already pending");
        if (exhausted_ || closed_) throwState("Browse cursor is exhausted");
        pending_ = true;
        wasStarted = started_;
        continuation = continuationPoint_;
    }
    // A placeholder that is replaced on every path that reaches the check below.
    Result<BrowsePage> page{StatusCode(badUnexpectedError)};
    try {
        if (server) {
            page = fetchFromServer(*server->owner, wasStarted, continuation);
        } else {
            ClientLockGuard guard(owner);
            if (wasStarted)
                page = applyResponse(owner->browseNext(makeBrowseNextRequest(continuation, false)));
            else
                for (;;) {
                    page = applyResponse(owner->browse(makeBrowseRequest(description_, pageOptions())));
                    // Stops on success, on an error a smaller page cannot cure, or when the size
                    // has reached 1.
                    if (!page.hasError() || !askFewerReferences(page.error().status())) break;
                    std::lock_guard<std::mutex> lock(mutex_);
                    // applyResponse cleared the mark when it handled the failed attempt, so it is
                    // set again before the next one goes out.
                    pending_ = true;
                }
        }
    } catch (...) {
        // Covers exceptions thrown before applyPage could run, for instance while the request is
        // being built. Without it the cursor would stay pending.
        clearPending();
        throw;
    }
    if (page.hasError()) throw BrowseError(std::move(page.error()));
    return std::move(page).value();
}

// Replacing the page invalidates references handed out earlier by current().
void BrowseCursorState::storePage(array<ReferenceDescription> &&references) {
    page_ = std::move(references);
    position_ = 0;
}

void BrowseCursorState::startIteration() {
    selectStyle(BrowseTraversalStyle::Iteration);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (iterationStarted_) throwState("Browse iteration was already started");
        // Set before the first fetch, so an iteration whose first page failed cannot be started a
        // second time either.
        iterationStarted_ = true;
    }
    fetchNonEmptyPage();
}

// Steps within the stored page and fetches another only when that page is used up and the server
// has more. After the last reference position_ equals the page size, which together with
// exhausted_ is what atEnd() tests.
void BrowseCursorState::advance() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (position_ >= page_.size()) throwState("cannot increment end Browse iterator");
        ++position_;
    }
    if (position_ < page_.size() || isExhausted()) return;
    fetchNonEmptyPage();
}

// A server may send empty pages that still have a continuation point; these are skipped, up to
// maxEmptyBrowsePagesInARow of them. On return either a reference is ready or the traversal is
// exhausted, so callers need only ask atEnd().
void BrowseCursorState::fetchNonEmptyPage() {
    for (std::size_t empty = 0; empty < maxEmptyBrowsePagesInARow; ++empty) {
        // Checked before a fetch, so a traversal that hits its limit exactly on the last page ends
        // normally.
        if (std::string limit = limitReached(); !limit.empty()) giveUp(limit);
        storePage(fetchPage().references);
        if (!page_.empty() || isExhausted()) return;
    }
    giveUp(emptyPagesMessage());
}

// Returns an empty string while another page may be fetched, otherwise the error text. A maxPages
// of 0 means no page limit, but maxReferences has no such exception. The reference total can
// overshoot: with a maximum of 1000 and pages of 400, the third page is still fetched at 800 and
// brings it to 1200.
std::string BrowseCursorState::limitReached() const {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool pagesLeft = options_.maxPages == 0 || pagesReceived_ < options_.maxPages;
    if (pagesLeft && referencesReceived_ < options_.maxReferences) return {};
    return "Browse gave up after " + std::to_string(pagesReceived_) + " pages with " +
           std::to_string(referencesReceived_) + " references (at most " +
           (options_.maxPages != 0 ? std::to_string(options_.maxPages) + " pages or " : std::string()) +
           std::to_string(options_.maxReferences) + " references)";
}

// Releases the server's continuation point, marks the cursor exhausted so that later fetches
// refuse, and leaves by throwing.
void BrowseCursorState::giveUp(const std::string &message) {
    cancel();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        exhausted_ = true;
    }
    throw StatusCodeException(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED, message);
}

// The reference points into the stored page and holds until the next page replaces it.
const ReferenceDescription &BrowseCursorState::current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (position_ >= page_.size()) throwState("cannot dereference end Browse iterator");
    return page_[position_];
}

bool BrowseCursorState::atEnd() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both parts are needed: exhausted_ turns true as soon as the last page arrives, while its
    // references are still to be read.
    return exhausted_ && position_ >= page_.size();
}

// May be called at any time, also with a request in flight. The flag then tells applyPage to
// release the point that request brings back, and it stops further tries for a smaller first page.
void BrowseCursorState::cancel() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cancelled_ = true;
    }
    releaseContinuationPoint();
}

// Best effort and without a report, since destructors reach it through cancel(). It does nothing
// while a request is pending, when no point is held or when the owner is gone.
void BrowseCursorState::releaseContinuationPoint() noexcept {
    bool throughServer;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_ || continuationPoint_.empty()) return;
        if (!client_ && server_.expired()) return;
        throughServer = !client_;
    }
    if (throughServer) {
        releaseThroughServer();
        return;
    }
    try {
        // The outcome is not awaited. The completion holds its own share of the state, so the
        // handle that started the release may go away meanwhile.
        AsyncResult<void> dropped = releaseAsync();
        (void)dropped;
    } catch (...) {}
}

// A server answers at once; whatever it says, the traversal holds nothing afterwards.
void BrowseCursorState::releaseThroughServer() noexcept {
    std::shared_ptr<Server::Impl> server;
    ByteString continuation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        server = server_.lock();
        // Checked again, because mutex_ was free between the caller's test and this one.
        if (!server || !server->owner || pending_ || continuationPoint_.empty()) return;
        pending_ = true;
        continuation = std::move(continuationPoint_);
        // Sets a definite empty value, as a moved-from object should not be relied on to be empty.
        continuationPoint_ = ByteString();
    }
    try {
        (void)server->owner->browseNext(true, continuation);
    } catch (...) {}
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = false;
    exhausted_ = closed_ = true;
}

// Asks the server to free the continuation point and completes with its answer. A pending request
// gives a failed result, and a cursor without a point is closed at once without any traffic.
AsyncResult<void> BrowseCursorState::releaseAsync() {
    Client *owner = client();
    // Comes before pending_ is set, so if it throws there is no mark to undo.
    owner->checkAcceptsAsync();
    ByteString continuation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_) return failedAsyncResult<void>(Error(badInvalidState));
        if (continuationPoint_.empty()) {
            exhausted_ = closed_ = true;
            return readyAsyncResult<void>();
        }
        pending_ = true;
        // Copied, not moved: if the server refuses the release, the point is still stored and
        // another attempt is possible.
        continuation = continuationPoint_;
    }
    BrowseNextRequest request = makeBrowseNextRequest(continuation, true);
    return launchClientRequest<void>(
        *owner,
        [&](UA_ClientAsyncServiceCallback callback, void *userdata, UA_UInt32 *requestId) {
            return sendBrowseRequest(*owner, &request, BrowseNextRequest::dataType(), BrowseNextResponse::dataType(),
                                     callback, userdata, requestId);
        },
        [state = shared_from_this()](void *response) mutable {
            auto held = std::move(state);
            StatusCode status = releaseStatus(static_cast<const UA_BrowseNextResponse *>(response));
            held->clearPending();
            // The cursor is closed only on a good answer; otherwise it keeps its continuation
            // point and its earlier state.
            if (status.isGood()) held->markReleased();
            return status;
        },
        [this](StatusCode) noexcept { clearPending(); });
}

void BrowseCursorState::markReleased() {
    std::lock_guard<std::mutex> lock(mutex_);
    continuationPoint_ = ByteString();
    exhausted_ = closed_ = true;
}

// The blocking counterpart of releaseAsync for client cursors. It throws on any failure, and then
// the continuation point stays stored; the cursor is closed only after a result that is not bad.
void BrowseCursorState::releaseOnServer() {
    Client *owner;
    ByteString continuation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!client_) throw StatusCodeException(badShutdown, "Browse cursor owner no longer exists");
        if (pending_) throwState("Browse request already pending");
        // Nothing is held on the server, either because no page was fetched yet or because the
        // last one has arrived, so closing needs no request.
        if (continuationPoint_.empty()) {
            exhausted_ = closed_ = true;
            return;
        }
        pending_ = true;
        continuation = continuationPoint_;
        owner = client_;
    }
    try {
        // Taken after mutex_ was released, in keeping with the order used elsewhere: client lock
        // first, then mutex_.
        ClientLockGuard guard(owner);
        BrowseNextResponse response = owner->browseNext(makeBrowseNextRequest(continuation, true));
        if (response.responseHeader.serviceResult.isBad())
            throw StatusCodeException(response.responseHeader.serviceResult, "");
        if (response.results.size() != 1) throw StatusCodeException(badUnexpectedError, "");
        if (StatusCode(response.results[0].statusCode).isBad())
            throw StatusCodeException(response.results[0].statusCode, "");
    } catch (...) {
        clearPending();
        throw;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = false;
    continuationPoint_ = ByteString();
    exhausted_ = closed_ = true;
}

AsyncResult<BrowsePage> BrowseCursorState::requestPage(BrowseTraversalStyle style) {
    selectStyle(style);
    return requestNextPageAsync();
}

// Kept apart from requestPage so that a retry can ask again without choosing a style. A pending,
// exhausted or closed cursor gives a failed result, while a missing client throws.
AsyncResult<BrowsePage> BrowseCursorState::requestNextPageAsync() {
    Client *owner = client();
    owner->checkAcceptsAsync();
    bool wasStarted;
    ByteString continuation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_ || exhausted_ || closed_) return failedAsyncResult<BrowsePage>(Error(badInvalidState));
        pending_ = true;
        wasStarted = started_;
        continuation = continuationPoint_;
    }
    auto self = shared_from_this();
    // Serves both kinds of request: the response type follows from the request type, so the two
    // descriptors passed to the stack cannot be mismatched.
    auto send = [&](auto &request, auto completion) {
        using Request = std::remove_reference_t<decltype(request)>;
        using Response = std::conditional_t<std::is_same_v<Request, BrowseRequest>, BrowseResponse, BrowseNextResponse>;
        return launchClientRequest<BrowsePage>(
            *owner,
            [&](UA_ClientAsyncServiceCallback callback, void *userdata, UA_UInt32 *requestId) {
                return sendBrowseRequest(*owner, &request, Request::dataType(), Response::dataType(), callback,
                                         userdata, requestId);
            },
            std::move(completion), [this](StatusCode) noexcept { clearPending(); });
    };
    try {
        if (wasStarted) {
            BrowseNextRequest request = makeBrowseNextRequest(continuation, false);
            return send(request, pageCompletion<BrowseNextResponse>(self));
        }
        BrowseRequest request = makeBrowseRequest(description_, pageOptions());
        // Only the first page goes through the retry, since a BrowseNext has no field for a page
        // size.
        return retryingFirstPage(send(request, pageCompletion<BrowseResponse>(self)));
    } catch (...) {
        clearPending();
        throw;
    }
}

// Puts an outer result in front of the first request, so the caller sees one outcome however many
// sizes are tried.
AsyncResult<BrowsePage> BrowseCursorState::retryingFirstPage(AsyncResult<BrowsePage> &&first) {
    auto control = makeAsyncResultControl<BrowsePage>(badWaitingForResponse);
    AsyncResult<BrowsePage> result = control->asyncResult<BrowsePage>();
    // Cancelling the result cancels the request in flight.
    auto current = std::make_shared<std::shared_ptr<AsyncResultControl>>(first.sharedControl());
    control->setCancelHandler([current] { return *current && (*current)->tryCancel(); });
    auto deliver = [control](Result<BrowsePage> page) {
        control->slot<BrowsePage>() = std::move(page);
        control->complete();
    };
    first.then([self = shared_from_this(), current, deliver](Result<BrowsePage> page) {
        if (page.hasError() && self->askFewerReferences(page.error().status())) {
            try {
                // This is allowed because applyPage cleared the pending mark and left started_
                // false. For the same reason the new call gets a retry wrapper of its own, so
                // sizes keep halving through nested results.
                AsyncResult<BrowsePage> again = self->requestNextPageAsync();
                *current = again.sharedControl();
                again.then(deliver);
                return;
            } catch (const StatusCodeException &e) {
                // A request that cannot be sent again still has to complete the outer result, or
                // the caller would wait without end.
                page = Result<BrowsePage>(Error(e.statusCode(), e.message()));
            } catch (...) {
                page = Result<BrowsePage>(StatusCode(badUnexpectedError));
            }
        }
        deliver(std::move(page));
    });
    return result;
}

} // namespace detail

// ---- Page visits ----

namespace {
// Drives a page-by-page visit: requestNext asks for a page, its completion calls onPage, and
// onPage asks for the next, releases the rest or finishes. The stream lives through the shares
// held in those completions.
class BrowsePageStream : public std::enable_shared_from_this<BrowsePageStream> {
public:
    BrowsePageStream(std::shared_ptr<detail::BrowseCursorState> state,
                     std::function<bool(span<const ReferenceDescription>)> visitor,
                     std::shared_ptr<detail::AsyncResultControl> completion)
        : state_(std::move(state)), visitor_(std::move(visitor)), completion_(std::move(completion)) {}

    void requestNext() {
        try {
            pendingPage_ = std::make_unique<AsyncResult<BrowsePage>>(
                state_->requestPage(detail::BrowseTraversalStyle::ForEachPage));
            auto self = shared_from_this();
            pendingPage_->then([self](Result<BrowsePage> page) {
                // Moved out before onPage runs, because onPage may store the next request in the
                // same member. Dropping it also breaks the loop in which the stream owns a result
                // whose continuation owns the stream.
                auto held = std::move(self->pendingPage_);
                held.reset();
                self->onPage(std::move(page));
            });
        } catch (const StatusCodeException &e) {
            state_->cancel();
            finish(Result<void>::fromException(e));
        } catch (...) {
            state_->cancel();
            finish(Result<void>(StatusCode(detail::badUnexpectedError)));
        }
    }

    // Cancels whichever operation is under way, the page request or the closing release. Between
    // the two there is nothing to cancel and the answer is false.
    bool cancelPending() {
        if (pendingPage_ && pendingPage_->sharedControl()) return pendingPage_->sharedControl()->tryCancel();
        if (pendingRelease_ && pendingRelease_->sharedControl()) return pendingRelease_->sharedControl()->tryCancel();
        return false;
    }

private:
    void onPage(Result<BrowsePage> result) {
        if (result.hasError()) {
            state_->cancel();
            finish(Result<void>(std::move(result.error())));
            return;
        }
        BrowsePage page = std::move(result).value();
        bool goOn;
        try {
            // The visitor gets a view of the local page, valid only during the call. Returning
            // false stops the visit.
            goOn = visitor_(span<const ReferenceDescription>(page.references.data(), page.references.size()));
        } catch (...) {
            // An exception from the visitor ends the visit as an error; it is not passed on to the
            // code that delivers responses.
            state_->cancel();
            finish(Result<void>(StatusCode(detail::badUnexpectedError)));
            return;
        }
        // Counts empty pages in a row, so one page with references starts the count anew: empty,
        // empty, filled, empty gives 1, 2, 0, 1.
        emptyPagesInARow_ = page.references.size() == 0 ? emptyPagesInARow_ + 1 : 0;
        // Limits matter only if another page would be requested. A visit that reaches one on its
        // last page, or that the visitor stops, is not turned into an error.
        if (goOn && page.hasMore) {
            std::string limit =
                emptyPagesInARow_ >= maxEmptyBrowsePagesInARow ? emptyPagesMessage() : state_->limitReached();
            if (!limit.empty()) {
                state_->cancel();
                finish(Result<void>(Error(StatusCode(UA_STATUSCODE_BADENCODINGLIMITSEXCEEDED), std::move(limit))));
                return;
            }
        }
        try {
            if (goOn && page.hasMore) {
                requestNext();
            } else if (!goOn && page.hasMore) {
                // Stopped early with references left, so the server still holds a continuation
                // point. The visit completes when the release does and takes over its outcome.
                pendingRelease_ = std::make_unique<AsyncResult<void>>(state_->releaseAsync());
                auto self = shared_from_this();
                pendingRelease_->then([self](Result<void> released) {
                    auto held = std::move(self->pendingRelease_);
                    held.reset();
                    self->finish(std::move(released));
                });
            } else {
                finish(Result<void>());
            }
        } catch (const StatusCodeException &e) {
            finish(Result<void>::fromException(e));
        } catch (...) {
            finish(Result<void>(StatusCode(detail::badUnexpectedError)));
        }
    }

    // Completes the visit at most once; later calls find the control ready and return. The
    // stream's share of the cursor state is dropped afterwards, so callers cancel the state before
    // they come here.
    void finish(Result<void> result) {
        auto completion = completion_;
        if (!completion || completion->isReady()) return;
        completion->slot<void>() = std::move(result);
        completion->complete();
        state_.reset();
    }

    std::shared_ptr<detail::BrowseCursorState> state_;
    std::function<bool(span<const ReferenceDescription>)> visitor_;
    std::shared_ptr<detail::AsyncResultControl> completion_;
    std::unique_ptr<AsyncResult<BrowsePage>> pendingPage_;
    std::unique_ptr<AsyncResult<void>> pendingRelease_;
    std::size_t emptyPagesInARow_ = 0;
};
} // namespace

AsyncResult<void>
detail::BrowseCursorState::forEachPageAsync(std::function<bool(span<const ReferenceDescription>)> visitor) {
    selectStyle(BrowseTraversalStyle::ForEachPage);
    if (!visitor) return failedAsyncResult<void>(Error(badInvalidArgument));
    auto control = makeAsyncResultControl<void>(badWaitingForResponse);
    AsyncResult<void> result = control->asyncResult<void>();
    auto stream = std::make_shared<BrowsePageStream>(shared_from_this(), std::move(visitor), control);
    // The stream holds the control, so a strong pointer in the control's cancel handler would keep
    // both alive forever. Once the stream is gone, cancelling reports false.
    std::weak_ptr<BrowsePageStream> weak = stream;
    control->setCancelHandler([weak] {
        auto s = weak.lock();
        return s ? s->cancelPending() : false;
    });
    stream->requestNext();
    return result;
}

// ---- Handles ----

BrowseCursor &BrowseCursor::operator=(BrowseCursor &&other) noexcept {
    // Assigning a cursor to itself must not cancel its own traversal. Otherwise the old traversal
    // is cancelled before its state is replaced, so its continuation point does not linger on the
    // server.
    if (this != &other) {
        if (state_) state_->cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

BrowseCursor::~BrowseCursor() {
    if (state_) state_->cancel();
}

// Fetches the first page, so it can block and throw, and a second call on the same cursor throws.
// A browse without references gives the default iterator, as does a moved-from cursor.
BrowseCursor::iterator BrowseCursor::begin() {
    if (!state_) return iterator();
    state_->startIteration();
    if (state_->atEnd()) return iterator();
    return iterator(state_);
}

const ReferenceDescription &BrowseCursor::iterator::operator*() const {
    // Set only on copies made by post-increment, which must keep showing the reference they were
    // taken at.
    if (snapshot_) return *snapshot_;
    if (!state_) throwState("cannot dereference end Browse iterator");
    return state_->current();
}

BrowseCursor::iterator &BrowseCursor::iterator::operator++() {
    snapshot_.reset();
    if (!state_) throwState("cannot increment end Browse iterator");
    state_->advance();
    // Without state the iterator is like the default one begin() returns for an empty browse.
    if (state_->atEnd()) state_.reset();
    return *this;
}

// Copies share one traversal, so the returned iterator would otherwise move along with this one.
// The current reference is therefore copied before the step, which may replace the whole page.
BrowseCursor::iterator BrowseCursor::iterator::operator++(int) {
    iterator copy(state_);
    copy.snapshot_ = std::make_shared<ReferenceDescription>(**this);
    ++*this;
    return copy;
}

ClientBrowseOperation &ClientBrowseOperation::operator=(ClientBrowseOperation &&other) noexcept {
    if (this != &other) {
        if (state_) state_->cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

// Cancelling covers a page still in flight as well: its continuation point is released when the
// answer arrives.
ClientBrowseOperation::~ClientBrowseOperation() {
    if (state_) state_->cancel();
}

AsyncResult<BrowsePage> ClientBrowseOperation::nextPageAsync() {
    // A moved-from operation reports a failed result instead of touching the missing state.
    if (!state_) return detail::failedAsyncResult<BrowsePage>(Error(detail::badInvalidState));
    return state_->requestPage(detail::BrowseTraversalStyle::NextPage);
}

AsyncResult<void> ClientBrowseOperation::forEachPageAsync(std::function<bool(span<const ReferenceDescription>)> v) {
    if (!state_) return detail::failedAsyncResult<void>(Error(detail::badInvalidState));
    return state_->forEachPageAsync(std::move(v));
}

// Fails while a page is pending, so wait for that page first. Closing an operation that holds no
// continuation point succeeds at once.
AsyncResult<void> ClientBrowseOperation::closeAsync() {
    if (!state_) return detail::failedAsyncResult<void>(Error(detail::badInvalidState));
    return state_->releaseAsync();
}

// ---- Client factories and registry ----

BrowseCursor Client::browseCursor(BrowseDescription description, BrowseOptions options) {
    // The state is shared because requests in flight hold it too and may outlive the returned
    // handle.
    auto state = std::make_shared<detail::BrowseCursorState>(this, std::move(description), std::move(options));
    registerBrowseCursor(state);
    return BrowseCursor(std::move(state));
}

ClientBrowseOperation Client::browseOperation(BrowseDescription description, BrowseOptions options) {
    auto state = std::make_shared<detail::BrowseCursorState>(this, std::move(description), std::move(options));
    registerBrowseCursor(state);
    return ClientBrowseOperation(std::move(state));
}

BrowseCursor Server::browseCursor(BrowseDescription description, BrowseOptions options) {
    Impl &i = impl();
    auto state = std::make_shared<detail::BrowseCursorState>(impl_, std::move(description), std::move(options));
    i.registerBrowseCursor(state);
    return BrowseCursor(std::move(state));
}

// The table keeps weak pointers, so registration does not keep a cursor alive; the raw address is
// just the key under which the destructor removes it.
void Server::Impl::registerBrowseCursor(const std::shared_ptr<detail::BrowseCursorState> &state) {
    UA_Server_lock(stack);
    try {
        browseCursors[state.get()] = state;
    } catch (...) {
        // The stack's lock has no guard object here, so an insertion that throws has to unlock by
        // hand.
        UA_Server_unlock(stack);
        throw;
    }
    UA_Server_unlock(stack);
}

void Server::Impl::unregisterBrowseCursor(const detail::BrowseCursorState *state) noexcept {
    if (!stack) return;
    UA_Server_lock(stack);
    browseCursors.erase(state);
    UA_Server_unlock(stack);
}

void Server::Impl::detachBrowseCursors() noexcept {
    if (!stack) return;
    UA_Server_lock(stack);
    // Taken out first: a state whose last share drops here unregisters from the emptied table.
    auto live = std::move(browseCursors);
    browseCursors.clear();
    UA_Server_unlock(stack);
    // Detaching runs after the server lock is released, since it takes each state's own mutex. An
    // entry whose cursor is already being destroyed yields null and is skipped.
    for (auto &entry : live)
        if (auto state = entry.second.lock()) state->detach();
}

void Client::registerBrowseCursor(const std::shared_ptr<detail::BrowseCursorState> &state) {
    if (!impl_) return;
    detail::ClientLockGuard guard(this);
    impl_->browseCursors[state.get()] = state;
}

void Client::unregisterBrowseCursor(const detail::BrowseCursorState *state) {
    // A client that is stopping or has no stack handle is left alone, so a cursor destroyed late
    // neither takes its lock nor touches its table.
    if (!impl_ || impl_->stopping.load() || !impl_->client) return;
    detail::ClientLockGuard guard(this);
    impl_->browseCursors.erase(state);
}

} // namespace zenk
