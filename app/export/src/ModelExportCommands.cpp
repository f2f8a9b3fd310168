// The export job: command checks, folder choice, crawl start, progress, writing and the single end of a job.
#include "zenk/orvel/export/ModelExportCommands.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/export/NodeSetWriter.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <chrono>
#include <unordered_set>

namespace zenk::orvel {

namespace {

constexpr const char *folderTitle = "Export Information Model";
constexpr const char *booleanOptions[] = {"includeInstances", "includeInstanceValues", "includeCompleteServer",
                                          "includeAccessAttributes"};

std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Invalid UTF-8 becomes U+FFFD so that a server's bad bytes cannot cost the notification.
std::string jsonQuoted(const std::string &text) { return json::quote(json::repairUtf8(text)); }

std::string jsonStringArray(const std::vector<std::string> &texts) {
    std::string out = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        out += jsonQuoted(texts[i]);
    }
    return out + "]";
}

std::string fileNameOf(const std::string &path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string messageMember(const std::string &message) {
    return message.empty() ? std::string() : ",\"message\":" + jsonQuoted(message);
}

} // namespace

struct ModelExportCommands::Job {
    std::uint64_t commandHandle = 0;
    model_export::ExportLease lease;
    std::set<std::string> namespaces;
    model_export::CrawlOptions options;
    std::string directory;
    std::unique_ptr<model_export::InformationModel> model;
    std::function<void()> cancelCrawl;
    bool cancelRequested = false;
    std::int64_t lastProgressAt = 0;
};

NotificationBatch exportNotificationJson(const char *state, const std::string &members) {
    const std::string text =
        std::string("{\"type\":\"informationModelExport\",\"state\":") + json::quote(state) + members + "}";
    nlohmann::ordered_json item;
    try {
        item = nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::exception &) {
        item = nlohmann::ordered_json::parse(std::string("{\"type\":\"informationModelExport\",\"state\":") +
                                             json::quote(state) + "}");
    }
    return NotificationBatch{SessionNotification{InformationModelExportNotification{std::move(item)}}};
}

ModelExportCommands::ModelExportCommands(ConnectionController &connection, Output output, Post post)
    : connection_(connection), output_(std::move(output)), post_(std::move(post)) {}

void ModelExportCommands::setExportCallbacks(ChooseFolder chooseFolder, RevealFolder revealFolder) {
    chooseFolder_ = std::move(chooseFolder);
    revealFolder_ = std::move(revealFolder);
}

void ModelExportCommands::publish(const char *state, const std::string &members) {
    output_(exportNotificationJson(state, members));
}

void ModelExportCommands::complete(std::uint64_t handle, std::uint32_t status) {
    output_(CommandCompletion{handle, status, false});
}

bool ModelExportCommands::isCurrent(const std::shared_ptr<Job> &job, std::uint64_t generation) const {
    return job && job == currentExport_ && generation == exportGeneration_;
}

void ModelExportCommands::exportInformationModel(std::uint64_t handle, const std::string &paramsText) {
    auto job = std::make_shared<Job>();
    job->commandHandle = handle;
    json::Document document(paramsText);
    const json::Value params = document.root();
    const json::Value list = params.member("namespaces");
    if (!list.isArray()) return complete(handle, badInvalidArgument);
    bool *flags[] = {&job->options.includeInstances, &job->options.includeInstanceValues,
                     &job->options.includeCompleteServer, &job->options.includeAccessAttributes};
    for (std::size_t i = 0; i < std::size(booleanOptions); ++i) {
        const json::Value v = params.member(booleanOptions[i]);
        if (!v.exists() || !v.getBool(*flags[i])) return complete(handle, badInvalidArgument);
    }
    for (const json::Value &element : list.elements()) {
        std::string uri;
        if (!element.getString(uri) || uri.empty()) return complete(handle, badInvalidArgument);
        job->namespaces.insert(std::move(uri));
    }
    if (job->namespaces.empty()) return complete(handle, badNothingToDo);
    if (!connection_.isSessionActivated()) return complete(handle, badNotConnected);
    if (currentExport_) return complete(handle, badInvalidState);
    if (!chooseFolder_) return complete(handle, badNotSupported);
    const ConnectionAccess &access = connection_.access();
    std::vector<std::weak_ptr<const void>> anchors{std::weak_ptr<const void>(lifetimeAnchor_)};
    if (access.attemptToken) anchors.emplace_back(std::weak_ptr<const void>(*access.attemptToken));
    job->lease = model_export::ExportLease(std::move(anchors));
    currentExport_ = job;
    const std::uint64_t generation = ++exportGeneration_;
    std::weak_ptr<Job> weak = job;
    std::weak_ptr<int> alive = lifetimeAnchor_;
    chooseFolder_(folderTitle, [this, weak, alive, generation](std::string folder) {
        if (alive.expired() || weak.expired()) return;
        onExportFolderChosen(generation, std::move(folder));
    });
}

void ModelExportCommands::onExportFolderChosen(std::uint64_t generation, std::string folder) {
    if (!currentExport_ || generation != exportGeneration_) return;
    if (folder.empty()) return finishModelExport(generation, badRequestCancelledByClient, "");
    runModelExport(generation, std::move(folder));
}

void ModelExportCommands::runModelExport(std::uint64_t generation, std::string folder) {
    std::shared_ptr<Job> job = currentExport_;
    if (!connection_.isSessionActivated() || !job->lease.isAlive())
        return finishModelExport(generation, badNotConnected, "");
    if (job->cancelRequested) return finishModelExport(generation, badRequestCancelledByClient, "");
    job->directory = std::move(folder);
    publish("crawling", ",\"nodesFound\":0,\"attributesRead\":0,\"attributesTotal\":0");
    std::weak_ptr<Job> weak = job;
    model_export::CrawlOptions options = job->options;
    options.progress = [this, weak](const model_export::InformationModelExportProgress &p) {
        return onProgress(weak, p);
    };
    auto completion = [this, weak, generation](zenk::Result<model_export::InformationModel> result) {
        onModelCrawled(weak, generation, std::move(result));
    };
    try {
        job->cancelCrawl =
            model_export::startConnectionCrawl(connection_.access(), job->lease, std::move(options), completion);
    } catch (const zenk::StatusCodeException &e) {
        finishModelExport(generation, e.statusCode().value, "");
    } catch (const std::bad_alloc &) {
        finishModelExport(generation, badOutOfMemory, "");
    } catch (...) {
        finishModelExport(generation, badUnexpectedError, "");
    }
}

bool ModelExportCommands::onProgress(const std::weak_ptr<Job> &weak,
                                     const model_export::InformationModelExportProgress &p) {
    std::shared_ptr<Job> job = weak.lock();
    if (!job || !job->lease.isAlive()) return false;
    const std::int64_t now = steadyNanoseconds();
    if (now - job->lastProgressAt >= progressIntervalNs) {
        job->lastProgressAt = now;
        publish("crawling", ",\"nodesFound\":" + std::to_string(p.nodesFound) +
                                ",\"attributesRead\":" + std::to_string(p.attributesRead) +
                                ",\"attributesTotal\":" + std::to_string(p.attributesTotal));
    }
    return !job->cancelRequested;
}

void ModelExportCommands::cancelModelExport() {
    if (!currentExport_) return;
    currentExport_->cancelRequested = true;
    if (currentExport_->cancelCrawl) currentExport_->cancelCrawl();
}

void ModelExportCommands::onModelCrawled(const std::weak_ptr<Job> &weak, std::uint64_t generation,
                                         zenk::Result<model_export::InformationModel> result) {
    std::shared_ptr<Job> job = weak.lock();
    if (!isCurrent(job, generation)) return;
    if (result.hasError()) {
        const zenk::Error &error = result.error();
        const std::uint32_t status = job->cancelRequested ? badRequestCancelledByClient : error.status().value;
        return finishModelExport(generation, status, messageMember(error.message()));
    }
    if (job->cancelRequested || !job->lease.isAlive())
        return finishModelExport(generation, badRequestCancelledByClient, "");
    job->model = std::make_unique<model_export::InformationModel>(std::move(result).value());
    publish("writing", "");
    std::weak_ptr<int> alive = lifetimeAnchor_;
    auto task = [this, weak, alive, generation] {
        if (alive.expired() || !isCurrent(weak.lock(), generation)) return;
        writeModelExport(generation);
    };
    if (post_)
        post_(std::move(task));
    else
        task();
}

void ModelExportCommands::writeModelExport(std::uint64_t generation) {
    std::shared_ptr<Job> job = currentExport_;
    if (job->cancelRequested || !job->lease.isAlive())
        return finishModelExport(generation, badRequestCancelledByClient, "");
    try {
        const model_export::InformationModel &model = *job->model;
        auto documents = model_export::writeNodeSetFiles(model, job->options.exportTime);
        std::erase_if(documents, [&](const auto &d) { return !job->namespaces.count(d.namespaceUri); });
        if (documents.empty()) {
            const char *text = job->options.includeInstances
                                   ? "The selected namespaces have no nodes to export."
                                   : "The selected namespaces define no types. Include instances to export their "
                                     "nodes.";
            return finishModelExport(generation, badNothingToDo, messageMember(text));
        }
        std::vector<std::string> warnings = model.warnings;
        for (const auto &d : documents)
            for (const auto &w : d.warnings) warnings.push_back(d.fileName + ": " + w);
        const std::size_t warningCount = warnings.size();
        if (warnings.size() > maxReportedWarnings) warnings.resize(maxReportedWarnings);
        std::uint64_t nodeCount = 0;
        for (const auto &node : model.nodes) nodeCount += job->namespaces.count(node.id.namespaceUri);
        auto saved = model_export::saveInformationModel(documents, job->directory);
        if (saved.hasError()) {
            std::string message = saved.error().message();
            if (message.empty()) message = "The NodeSet files could not be written to " + job->directory + ".";
            return finishModelExport(generation, saved.error().status().value, messageMember(message));
        }
        std::vector<std::string> names;
        for (const auto &path : saved.value()) names.push_back(fileNameOf(path));
        lastExportDirectory_ = job->directory;
        finishModelExport(generation, good,
                          ",\"directory\":" + jsonQuoted(job->directory) + ",\"files\":" + jsonStringArray(names) +
                              ",\"nodeCount\":" + std::to_string(nodeCount) + ",\"warningCount\":" +
                              std::to_string(warningCount) + ",\"warnings\":" + jsonStringArray(warnings));
    } catch (const zenk::StatusCodeException &e) {
        finishModelExport(generation, e.statusCode().value, messageMember(e.what()));
    } catch (const std::bad_alloc &) {
        finishModelExport(generation, badOutOfMemory, "");
    } catch (const std::exception &e) {
        finishModelExport(generation, badUnexpectedError, messageMember(e.what()));
    }
}

void ModelExportCommands::finishModelExport(std::uint64_t generation, std::uint32_t status,
                                            const std::string &members) {
    if (!currentExport_ || generation != exportGeneration_) return;
    const std::uint64_t handle = currentExport_->commandHandle;
    std::shared_ptr<Job> ending = std::move(currentExport_); // lives until this call returns
    currentExport_.reset();
    const char *state = status == good ? "finished" : status == badRequestCancelledByClient ? "cancelled" : "failed";
    publish(state, ",\"status\":" + std::to_string(status) +
                       ",\"statusCodeName\":" + json::quote(zenk::StatusCode(status).name()) + members);
    complete(handle, status);
}

void ModelExportCommands::revealInformationModelExport(std::uint64_t handle, const std::string &paramsText) {
    json::Document document(paramsText);
    std::string directory;
    if (!document.root().member("directory").getString(directory) || directory.empty() ||
        directory != lastExportDirectory_)
        return complete(handle, badInvalidArgument);
    if (!revealFolder_) return complete(handle, badNotSupported);
    revealFolder_(directory);
    complete(handle, good);
}

void ModelExportCommands::shutdown() {
    currentExport_.reset();
    lifetimeAnchor_.reset();
}

} // namespace zenk::orvel
