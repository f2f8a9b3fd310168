// CrawlServices over the window's connection: every rule about whether the client may be called, in one place.
#include "zenk/orvel/export/Crawler.hpp"

#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <stdexcept>

namespace zenk::orvel::model_export {

namespace {

// Threading: UI thread only. Holds no state but the borrowed view and the lease.
class ConnectionCrawlServices final : public CrawlServices {
public:
    // Keeps only the address of access, so the object behind it must outlive this one; the lease
    // is owned here.
    ConnectionCrawlServices(const ConnectionAccess &access, ExportLease lease)
        : access_(&access), lease_(std::move(lease)) {}

    bool isConnected() override { return lease_.isAlive(); }
    zenk::String namespaceUri(std::uint16_t index) override { return access_->connectedClient().namespaceUri(index); }
    const UA_DataType *findDataType(const zenk::NodeId &typeId) override {
        return access_->connectedClient().findDataType(typeId);
    }
    const UA_DataTypeArray *customDataTypes() override {
        // Both the holder pointer and the client in it may be empty. This answers null then, where
        // connectedClient() would throw.
        if (!access_->client || !*access_->client) return nullptr;
        return (*access_->client)->config().customDataTypes();
    }
    // The client's own list of its custom type arrays, as a snapshot that shares them (nothing is added).
    std::shared_ptr<const void> customDataTypeOwner() override {
        if (!access_->client || !*access_->client) return nullptr;
        try {
            return (*access_->client)->addCustomDataTypes(nullptr);
        } catch (const zenk::StatusCodeException &) {
            // A failed snapshot becomes null rather than an exception, because Crawler::complete()
            // asks for it just before it hands over a successful result.
            return nullptr;
        }
    }
    void readNamespaceArray(Callback<zenk::array<zenk::String>> callback) override {
        run(std::move(callback), [](zenk::Client &c) { return c.readNamespaceArrayAsync(); });
    }
    void readOperationLimits(Callback<zenk::OperationLimits> callback) override {
        run(std::move(callback), [](zenk::Client &c) { return c.readOperationLimitsAsync(); });
    }
    void read(const UA_ReadRequest &request, Callback<zenk::ReadResponse> callback) override {
        // The lambda may capture by reference since run() calls it before returning. The cast
        // views the request in place, so the arrays it borrows are not copied here.
        run(std::move(callback),
            [&](zenk::Client &c) { return c.readAsync(*reinterpret_cast<const zenk::ReadRequest *>(&request)); });
    }
    void browse(const UA_BrowseRequest &request, Callback<zenk::BrowseResponse> callback) override {
        run(std::move(callback),
            [&](zenk::Client &c) { return c.browseAsync(*reinterpret_cast<const zenk::BrowseRequest *>(&request)); });
    }
    void browseNext(const UA_BrowseNextRequest &request, Callback<zenk::BrowseNextResponse> callback) override {
        run(std::move(callback), [&](zenk::Client &c) {
            return c.browseNextAsync(*reinterpret_cast<const zenk::BrowseNextRequest *>(&request));
        });
    }

private:
    template <typename T, typename Start>
    void run(Callback<T> callback, Start start) {
        // Tested before connectedClient(), so a lost lease reaches the callback as badNotConnected
        // instead of an exception in the caller.
        if (!lease_.isAlive()) {
            callback(zenk::Result<T>(zenk::Error(badNotConnected)));
            return;
        }
        zenk::Client &client = access_->connectedClient(); // throws "Connection is not ready"
        // Built ahead of the try block so that the bad_alloc branch has nothing left to construct;
        // a status exception replaces it.
        zenk::Result<T> failure{zenk::Error(badOutOfMemory)};
        try {
            // Passed as a copy: if starting the call throws, the original callback is still there
            // to receive the failure below.
            start(client).then(callback);
            return;
        } catch (const zenk::StatusCodeException &e) {
            failure = zenk::Result<T>::fromException(e);
        } catch (const std::bad_alloc &) {}
        // The callback can thus run before run() returns, here as well as on a dead lease, so
        // callers must have their own state in order before they call.
        callback(std::move(failure));
    }

    const ConnectionAccess *access_;
    ExportLease lease_;
};

} // namespace

// The services keep a pointer to access for the whole crawl, so access must stay valid until the
// crawl and its outstanding answers are gone. The returned function requests cancellation.
std::function<void()> startConnectionCrawl(const ConnectionAccess &access, ExportLease lease, CrawlOptions options,
                                           std::function<void(zenk::Result<InformationModel>)> onComplete) {
    return startCrawl(std::make_unique<ConnectionCrawlServices>(access, std::move(lease)), std::move(options),
                      std::move(onComplete));
}

} // namespace zenk::orvel::model_export
