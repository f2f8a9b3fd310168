// The crawl of a server's address space into an InformationModel: options, progress and the start.
#pragma once

#include "zenk/orvel/export/CrawlServices.hpp"
#include "zenk/orvel/export/InformationModel.hpp"

#include <zenk/types.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace zenk::orvel::model_export {

struct InformationModelExportProgress {
    std::uint64_t nodesFound = 0;
    std::uint64_t attributesRead = 0;
    std::uint64_t attributesTotal = 0;
};

// Upper bound on discovered nodes unless the options set another; the walk stops there with a warning.
inline constexpr std::uint64_t defaultMaxNodes = 2'000'000;

struct CrawlOptions {
    bool includeInstances = false;
    bool includeCompleteServer = false;
    bool includeAccessAttributes = false;
    bool includeTypeValues = true;
    bool includeInstanceValues = true;
    zenk::DateTime exportTime = zenk::DateTime::now();
    // Answering false cancels the crawl.
    std::function<bool(const InformationModelExportProgress &)> progress;
    // Nodes the walk discovers at most (0 = defaultMaxNodes).
    std::uint64_t maxNodes = 0;
};

// Starts the crawl; onComplete runs exactly once, possibly before this returns. Returns the cancel function.
std::function<void()> startCrawl(std::unique_ptr<CrawlServices> services, CrawlOptions options,
                                 std::function<void(zenk::Result<InformationModel>)> onComplete);

// "Name (0x%08X)" of a status code.
std::string statusText(zenk::StatusCode status);

} // namespace zenk::orvel::model_export
