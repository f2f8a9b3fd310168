// What the crawler needs of the connected server, behind one interface; the connection's form lives in
// ConnectionCrawlServices.cpp and is reached through startConnectionCrawl.
#pragma once

#include <zenk/array.hpp>
#include <zenk/client.hpp>
#include <zenk/services.hpp>
#include <zenk/status.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zenk::orvel {
struct ConnectionAccess;
}

namespace zenk::orvel::model_export {

// Keep-alive check of work in flight: alive while it holds anchors and none has expired.
class ExportLease {
public:
    ExportLease() = default;
    explicit ExportLease(std::vector<std::weak_ptr<const void>> anchors) : anchors_(std::move(anchors)) {}
    bool isAlive() const {
        if (anchors_.empty()) return false;
        for (const auto &a : anchors_)
            if (a.expired()) return false;
        return true;
    }

private:
    std::vector<std::weak_ptr<const void>> anchors_;
};

// Threading: UI thread only. Each asynchronous call either runs its callback exactly once (possibly before it
// returns) or throws std::logic_error "Connection is not ready" and never runs it.
class CrawlServices {
public:
    template <typename T>
    using Callback = std::function<void(zenk::Result<T>)>;

    virtual ~CrawlServices() = default;
    virtual bool isConnected() = 0;
    // Throws StatusCodeException BadNotFound "namespaceUri failed" past the client's table.
    virtual zenk::String namespaceUri(std::uint16_t index) = 0;
    virtual const UA_DataType *findDataType(const zenk::NodeId &typeId) = 0;
    virtual const UA_DataTypeArray *customDataTypes() = 0;
    // Keeps the descriptors of customDataTypes(), which values read through these services point into, alive
    // after the client that owns them is gone; null when the services own none.
    virtual std::shared_ptr<const void> customDataTypeOwner() { return nullptr; }
    virtual void readNamespaceArray(Callback<zenk::array<zenk::String>> callback) = 0;
    virtual void readOperationLimits(Callback<zenk::OperationLimits> callback) = 0;
    virtual void read(const UA_ReadRequest &request, Callback<zenk::ReadResponse> callback) = 0;
    virtual void browse(const UA_BrowseRequest &request, Callback<zenk::BrowseResponse> callback) = 0;
    virtual void browseNext(const UA_BrowseNextRequest &request, Callback<zenk::BrowseNextResponse> callback) = 0;
};

struct CrawlOptions;
struct InformationModel;

// Wraps the window's connection into CrawlServices and starts a crawl; returns the crawl's cancel function.
std::function<void()> startConnectionCrawl(const ConnectionAccess &access, ExportLease lease, CrawlOptions options,
                                           std::function<void(zenk::Result<InformationModel>)> onComplete);

} // namespace zenk::orvel::model_export
