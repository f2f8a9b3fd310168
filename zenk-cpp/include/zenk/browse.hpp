// Browsing: the browse cursor with its iterator, pages, and the asynchronous page-wise browse operation.
#pragma once

#include <zenk/async_result.hpp>
#include <zenk/client.hpp>
#include <zenk/server.hpp>
#include <zenk/services.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace zenk {

// A traversal (iteration or page visit) that has received this many references and is told there is more gives
// up: it hands the continuation point back and fails with BadEncodingLimitsExceeded. A server may send fewer
// references a page than asked for, so pages count only against a page bound the caller sets; empty pages are
// bounded by maxEmptyBrowsePagesInARow.
inline constexpr std::size_t maxBrowseReferencesPerTraversal = 1'000'000;

struct BrowseOptions {
    ViewDescription view;
    UInt32 requestedMaxReferencesPerNode = 0; // 0: no limit
    std::size_t maxPages = 0;                 // 0: no bound of pages
    std::size_t maxReferences = maxBrowseReferencesPerTraversal;
};

// A first Browse that the server or the channel refuses as too large (BadTcpMessageTooLarge,
// BadResponseTooLarge, BadEncodingLimitsExceeded) goes again asking fewer references: this many when it asked
// for no limit, else half as many, down to one. The traversal keeps the smaller page size.
inline constexpr UInt32 browseReferencesAfterTooLarge = 1000;

// A traversal that receives this many empty pages in a row, each announcing more, gives up: it hands the
// continuation point back and fails with BadEncodingLimitsExceeded.
inline constexpr std::size_t maxEmptyBrowsePagesInARow = 100;

// One page of a traversal; the state keeps the continuation point.
struct BrowsePage {
    array<ReferenceDescription> references;
    bool hasMore = false;
};

namespace detail {

enum class BrowseTraversalStyle : std::int32_t { None = 0, NextPage = 1, Iteration = 2, ForEachPage = 3 };

Result<BrowsePage> toBrowsePage(BrowseResponse &&response);
Result<BrowsePage> toBrowsePage(BrowseNextResponse &&response);
Result<BrowsePage> toBrowsePage(BrowseResult &&result);

// One traversal, shared by its handle, its iterators, a page visit and requests in flight. The owner (a client
// or a hosted server) holds only a weak reference and re-points or detaches the state when it moves or goes away.
// A server-owned state reaches its server through the server's implementation, which keeps its address.
// Threading: the mutex guards everything but page and position, which belong to the iterating thread; it is
// never held across a service call. Lock order: client or server lock, then the state mutex.
class BrowseCursorState : public std::enable_shared_from_this<BrowseCursorState> {
public:
    BrowseCursorState(Client *client, BrowseDescription description, BrowseOptions options);
    BrowseCursorState(const std::shared_ptr<Server::Impl> &server, BrowseDescription description,
                      BrowseOptions options);
    ~BrowseCursorState();

    void selectStyle(BrowseTraversalStyle style);
    Client *client() const;
    void startIteration();
    void advance();
    const ReferenceDescription &current() const;
    bool atEnd() const;
    void storePage(array<ReferenceDescription> &&references);
    BrowsePage fetchPage();
    // Fetches until a page has references or the traversal ends; gives up after too many empty pages.
    void fetchNonEmptyPage();
    // Hands the continuation point back and throws BadEncodingLimitsExceeded with the message.
    [[noreturn]] void giveUp(const std::string &message);
    // The message of the traversal's bound when it has received as many pages or references as it may, else
    // empty.
    std::string limitReached() const;
    // Before the first page: when the status says the answer was too large, asks for fewer references per page
    // from now on and answers true (the first page may be requested again); else false.
    bool askFewerReferences(StatusCode status);
    Result<BrowsePage> applyResponse(BrowseResponse &&response);
    Result<BrowsePage> applyResponse(BrowseNextResponse &&response);
    bool isExhausted() const;
    bool isPending() const;
    bool isClosed() const;
    void clearPending();
    void cancel();
    void releaseContinuationPoint() noexcept;
    AsyncResult<void> releaseAsync();
    void releaseOnServer();
    void detach();
    // A release was answered Good: nothing held any more, the traversal is closed.
    void markReleased();
    void setClient(Client *client);
    AsyncResult<BrowsePage> requestPage(BrowseTraversalStyle style);
    AsyncResult<BrowsePage> requestNextPageAsync();
    AsyncResult<void> forEachPageAsync(std::function<bool(span<const ReferenceDescription>)> visitor);

private:
    template <typename R>
    Result<BrowsePage> applyAny(R &&response);
    Result<BrowsePage> applyPage(Result<BrowsePage> &&page, ByteString &&continuation);
    // Whether a first page that failed with the status may go again with fewer references; mutex held.
    bool fewerReferencesMayCure(StatusCode status) const;
    BrowseOptions pageOptions() const;
    // The first page's result, requested again with fewer references while the server finds it too large.
    AsyncResult<BrowsePage> retryingFirstPage(AsyncResult<BrowsePage> &&first);
    Result<BrowsePage> fetchFromServer(Server &server, bool wasStarted, const ByteString &continuation);
    void releaseThroughServer() noexcept;

    mutable std::mutex mutex_;
    Client *client_ = nullptr;
    std::weak_ptr<Server::Impl> server_;
    BrowseDescription description_;
    BrowseOptions options_;
    BrowseTraversalStyle style_ = BrowseTraversalStyle::None;
    bool started_ = false;
    bool exhausted_ = false;
    bool closed_ = false;
    bool pending_ = false;
    bool cancelled_ = false;
    bool iterationStarted_ = false;
    ByteString continuationPoint_;
    std::size_t pagesReceived_ = 0;
    std::size_t referencesReceived_ = 0;
    UInt32 referencesPerPage_ = 0; // asked of the server; 0: no limit
    array<ReferenceDescription> page_;
    std::size_t position_ = 0;
};

} // namespace detail

// Synchronous iteration over the references of one browse; destroying it hands a held continuation point back.
class BrowseCursor {
public:
    class iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ReferenceDescription;
        using difference_type = std::ptrdiff_t;
        using pointer = const ReferenceDescription *;
        using reference = const ReferenceDescription &;

        iterator() = default;
        explicit iterator(std::shared_ptr<detail::BrowseCursorState> state) : state_(std::move(state)) {}
        const ReferenceDescription &operator*() const;
        const ReferenceDescription *operator->() const { return &**this; }
        iterator &operator++();
        iterator operator++(int);
        friend bool operator==(const iterator &a, const iterator &b) { return a.state_ == b.state_; }
        friend bool operator!=(const iterator &a, const iterator &b) { return !(a == b); }

    private:
        std::shared_ptr<detail::BrowseCursorState> state_;
        std::shared_ptr<ReferenceDescription> snapshot_;
    };

    BrowseCursor() = default;
    explicit BrowseCursor(std::shared_ptr<detail::BrowseCursorState> state) : state_(std::move(state)) {}
    BrowseCursor(BrowseCursor &&other) noexcept = default;
    BrowseCursor &operator=(BrowseCursor &&other) noexcept;
    ~BrowseCursor();

    iterator begin();
    iterator end() { return iterator(); }
    bool exhausted() const { return !state_ || state_->isExhausted(); }

private:
    std::shared_ptr<detail::BrowseCursorState> state_;
};

// Asynchronous page-wise browse over a client; nothing blocks, completions run inside runIterate.
class ClientBrowseOperation {
public:
    ClientBrowseOperation() = default;
    explicit ClientBrowseOperation(std::shared_ptr<detail::BrowseCursorState> state) : state_(std::move(state)) {}
    ClientBrowseOperation(ClientBrowseOperation &&other) noexcept = default;
    ClientBrowseOperation &operator=(ClientBrowseOperation &&other) noexcept;
    ~ClientBrowseOperation();

    AsyncResult<BrowsePage> nextPageAsync();
    // The visitor runs where the client's completions run, without the client lock; false stops the traversal.
    AsyncResult<void> forEachPageAsync(std::function<bool(span<const ReferenceDescription>)> visitor);
    AsyncResult<void> closeAsync();
    bool exhausted() const { return !state_ || state_->isExhausted(); }
    bool pending() const { return state_ && state_->isPending(); }
    bool closed() const { return !state_ || state_->isClosed(); }

private:
    std::shared_ptr<detail::BrowseCursorState> state_;
};

} // namespace zenk
