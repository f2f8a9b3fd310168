// The export job: command checks, folder choice, crawl start, progress, writing and the single end of a job.
#include "zenk/orvel/export/ModelExportCommands.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/export/NodeSetWriter.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <chrono>
#include <map>
#include <unordered_set>

namespace zenk::orvel {

namespace {

constexpr const char *folderTitle = "Export Information Model";
// Parallel to the flags array in exportInformationModel: entry i names the JSON member that fills
// flag i, so both lists must change together and in the same order.
constexpr const char *booleanOptions[] = {"includeInstances", "includeInstanceValues", "includeCompleteServer",
                                          "includeAccessAttributes"};

// The steady clock does not jump when the system time is changed, so differences between two
// readings can be used for throttling. The absolute number has no calendar meaning.
std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

using Json = nlohmann::ordered_json;

// Texts from servers and files: invalid UTF-8 becomes U+FFFD so that bad bytes cannot cost the notification.
Json stringArray(const std::vector<std::string> &texts) {
    // Starting from an explicit array makes an empty list come out as [] instead of null.
    Json out = Json::array();
    for (const auto &text : texts) out.push_back(json::repairUtf8(text));
    return out;
}

// Cuts at the last slash or backslash, whichever comes later: "out\sets/a.xml" gives "a.xml". A
// path without a separator is returned whole, and one that ends in a separator gives an empty
// name.
std::string fileNameOf(const std::string &path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only the URI is repaired here; the callers pass reasons that are literals of this program.
Json namespaceWithoutFile(const std::string &uri, std::string reason) {
    return Json{{"namespaceUri", json::repairUtf8(uri)}, {"reason", std::move(reason)}};
}

// An empty text gives an empty object rather than an empty "message", so merging the result into a
// notification adds nothing.
Json messageMember(const std::string &message) {
    Json out = Json::object();
    if (!message.empty()) out["message"] = json::repairUtf8(message);
    return out;
}

} // namespace

// State of one export from the accepted command to its end. currentExport_ is the lasting owner;
// callbacks hold weak pointers and a generation number, so dropping currentExport_ turns late
// folder answers, crawl results and posted tasks into no-ops. The job passes through folder
// choice, crawl, a model held in memory and writing, and every ending with a report goes through
// finishModelExport.
struct ModelExportCommands::Job {
    std::uint64_t commandHandle = 0;
    // Built from weak anchors on this object and on the connection attempt. The steps of the job
    // ask it again, because either can go away while a dialog, crawl or posted task is pending.
    model_export::ExportLease lease;
    // A set, so a URI sent twice counts once; its sorted order is also the order in which
    // namespaces without files are reported.
    std::set<std::string> namespaces;
    model_export::CrawlOptions options;
    std::string directory;
    // Null until the crawl has succeeded; writeModelExport and namespacesWithoutFiles dereference
    // it without a check.
    std::unique_ptr<model_export::InformationModel> model;
    // Empty until startConnectionCrawl has returned, so a cancel before that leaves only the flag
    // below.
    std::function<void()> cancelCrawl;
    // Goes from false to true once and is never cleared; each stage reads it before starting its
    // own work.
    bool cancelRequested = false;
    std::string stopReason; // set when the job was cancelled by something other than the user's cancel
    std::int64_t lastProgressAt = 0;
};

// The JSON type keeps insertion order, so "type" and "state" lead and the members follow. A member
// with one of these two names would replace the value set here.
NotificationBatch exportNotificationJson(const char *state, Json members) {
    Json item = Json::object();
    item["type"] = "informationModelExport";
    item["state"] = state;
    for (auto &[key, value] : members.items()) item[key] = std::move(value);
    return NotificationBatch{SessionNotification{InformationModelExportNotification{std::move(item)}}};
}

// The post function may be empty: onModelCrawled then runs its follow-up tasks directly instead of
// queueing them.
ModelExportCommands::ModelExportCommands(ConnectionController &connection, Output output, Post post)
    : connection_(connection), output_(std::move(output)), post_(std::move(post)) {}

// An empty function means that the feature is not there: the export and reveal commands then
// answer badNotSupported.
void ModelExportCommands::setExportCallbacks(ChooseFolder chooseFolder, RevealFolder revealFolder) {
    chooseFolder_ = std::move(chooseFolder);
    revealFolder_ = std::move(revealFolder);
}

void ModelExportCommands::publish(const char *state, Json members) {
    output_(exportNotificationJson(state, std::move(members)));
}

void ModelExportCommands::complete(std::uint64_t handle, std::uint32_t status) {
    output_(CommandCompletion{handle, status, false});
}

// Accepts the result of weak.lock() directly, since a null job gives false. Both the job and the
// generation must match the running export.
bool ModelExportCommands::isCurrent(const std::shared_ptr<Job> &job, std::uint64_t generation) const {
    return job && job == currentExport_ && generation == exportGeneration_;
}

// Checks the command completely before any state changes, so a refused command leaves a running
// export untouched. The first failing check decides the status. Once the job is accepted, the
// command stays open and is completed by finishModelExport.
void ModelExportCommands::exportInformationModel(std::uint64_t handle, const std::string &paramsText) {
    auto job = std::make_shared<Job>();
    job->commandHandle = handle;
    json::Document document(paramsText);
    const json::Value params = document.root();
    const json::Value list = params.member("namespaces");
    if (!list.isArray()) return complete(handle, badInvalidArgument);
    // Pointers into the job's options, in the order of booleanOptions, let one loop read every
    // flag.
    bool *flags[] = {&job->options.includeInstances, &job->options.includeInstanceValues,
                     &job->options.includeCompleteServer, &job->options.includeAccessAttributes};
    for (std::size_t i = 0; i < std::size(booleanOptions); ++i) {
        const json::Value v = params.member(booleanOptions[i]);
        // There are no defaults: a missing option is refused just like one that is not a boolean.
        if (!v.exists() || !v.getBool(*flags[i])) return complete(handle, badInvalidArgument);
    }
    for (const json::Value &element : list.elements()) {
        std::string uri;
        // One bad element refuses the whole command; it is not skipped.
        if (!element.getString(uri) || uri.empty()) return complete(handle, badInvalidArgument);
        // Duplicates collapse here: ["urn:a", "urn:a", "urn:b"] leaves two namespaces.
        job->namespaces.insert(std::move(uri));
    }
    // Reached with an empty set only if the array itself was empty, since empty strings were
    // refused above. That is why the status differs from the one for malformed input.
    if (job->namespaces.empty()) return complete(handle, badNothingToDo);
    if (!connection_.isSessionActivated()) return complete(handle, badNotConnected);
    // One export at a time. The running job is kept and the new command is refused, also while the
    // folder dialog of the first is still open.
    if (currentExport_) return complete(handle, badInvalidState);
    if (!chooseFolder_) return complete(handle, badNotSupported);
    const ConnectionAccess &access = connection_.access();
    // Weak pointers, so the lease prolongs neither the life of this object nor that of the
    // connection attempt. The second anchor is added only if an attempt token exists.
    std::vector<std::weak_ptr<const void>> anchors{std::weak_ptr<const void>(lifetimeAnchor_)};
    if (access.attemptToken) anchors.emplace_back(std::weak_ptr<const void>(*access.attemptToken));
    job->lease = model_export::ExportLease(std::move(anchors));
    // The job and its generation must be in place before the chooser is called: a chooser that
    // answers immediately runs onExportFolderChosen inside this call, and that method ignores
    // answers without a current job.
    currentExport_ = job;
    const std::uint64_t generation = ++exportGeneration_;
    std::weak_ptr<Job> weak = job;
    std::weak_ptr<int> alive = lifetimeAnchor_;
    chooseFolder_(folderTitle, [this, weak, alive, generation](std::string folder) {
        // Tests only captured values, before anything is reached through this, because the dialog
        // may be answered after shutdown.
        if (alive.expired() || weak.expired()) return;
        onExportFolderChosen(generation, std::move(folder));
    });
}

void ModelExportCommands::onExportFolderChosen(std::uint64_t generation, std::string folder) {
    // An answer counts only for the job that asked. If generation 1 ended and generation 2 is
    // running, the answer to the first dialog is dropped.
    if (!currentExport_ || generation != exportGeneration_) return;
    // The chooser signals a dismissed dialog with an empty folder.
    if (folder.empty()) return finishModelExport(generation, badRequestCancelledByClient);
    runModelExport(generation, std::move(folder));
}

// The dialog may have been open for a long time, so session, lease and cancel flag are examined
// again before the crawl starts. A job that fails here never publishes "crawling".
void ModelExportCommands::runModelExport(std::uint64_t generation, std::string folder) {
    // A second owner for this call: finishModelExport empties currentExport_, and a completion
    // that arrives during startConnectionCrawl would otherwise destroy the job before cancelCrawl
    // is assigned to it.
    std::shared_ptr<Job> job = currentExport_;
    if (!connection_.isSessionActivated() || !job->lease.isAlive())
        return finishModelExport(generation, badNotConnected);
    if (job->cancelRequested) return finishModelExport(generation, badRequestCancelledByClient);
    job->directory = std::move(folder);
    publish("crawling", Json{{"nodesFound", 0}, {"attributesRead", 0}, {"attributesTotal", 0}});
    std::weak_ptr<Job> weak = job;
    // The callback goes into a copy, so the job's own options stay plain data for writeModelExport
    // and namespacesWithoutFiles.
    model_export::CrawlOptions options = job->options;
    options.progress = [this, weak](const model_export::InformationModelExportProgress &p) {
        return onProgress(weak, p);
    };
    auto completion = [this, weak, generation](zenk::Result<model_export::InformationModel> result) {
        onModelCrawled(weak, generation, std::move(result));
    };
    // A crawl that cannot start must still complete the command. Should the job already have ended
    // through the completion, the generation check in finishModelExport makes these calls do
    // nothing.
    try {
        job->cancelCrawl =
            model_export::startConnectionCrawl(connection_.access(), job->lease, std::move(options), completion);
    } catch (const zenk::StatusCodeException &e) {
        finishModelExport(generation, e.statusCode().value);
    } catch (const std::bad_alloc &) {
        finishModelExport(generation, badOutOfMemory);
    } catch (...) {
        finishModelExport(generation, badUnexpectedError);
    }
}

// The result tells the crawl whether to go on: false once the job is gone, its lease has died or a
// cancel was requested.
bool ModelExportCommands::onProgress(const std::weak_ptr<Job> &weak,
                                     const model_export::InformationModelExportProgress &p) {
    std::shared_ptr<Job> job = weak.lock();
    if (!job || !job->lease.isAlive()) return false;
    const std::int64_t now = steadyNanoseconds();
    // Limits the notifications, not the cancel check: calls inside the interval publish nothing
    // but still return the current cancel state. Skipped numbers are not queued, as the next
    // published report carries newer totals.
    if (now - job->lastProgressAt >= progressIntervalNs) {
        job->lastProgressAt = now;
        publish("crawling", Json{{"nodesFound", p.nodesFound},
                                 {"attributesRead", p.attributesRead},
                                 {"attributesTotal", p.attributesTotal}});
    }
    return !job->cancelRequested;
}

// Cancels on behalf of something other than the user. The reason is stored only if no cancel came
// before: after a user's cancel it is dropped, and of two stops the first reason stays.
void ModelExportCommands::stopModelExport(std::string reason) {
    if (!currentExport_) return;
    if (!currentExport_->cancelRequested) currentExport_->stopReason = std::move(reason);
    cancelModelExport();
}

// Only requests the end. The job stays current, and new exports are refused, until the folder
// answer, the crawl's completion or the writing step sees the flag and calls finishModelExport.
void ModelExportCommands::cancelModelExport() {
    if (!currentExport_) return;
    currentExport_->cancelRequested = true;
    if (currentExport_->cancelCrawl) currentExport_->cancelCrawl();
}

void ModelExportCommands::onModelCrawled(const std::weak_ptr<Job> &weak, std::uint64_t generation,
                                         zenk::Result<model_export::InformationModel> result) {
    std::shared_ptr<Job> job = weak.lock();
    // Results of a job that has ended or been replaced are dropped without a notification, because
    // that job has no command left to complete.
    if (!isCurrent(job, generation)) return;
    std::weak_ptr<int> alive = lifetimeAnchor_;
    if (result.hasError()) {
        // A lost connection fails the crawl's requests before the connection reports the loss and its hooks
        // cancel the job: the failure ends the job from a posted task, after them.
        auto failed = [this, weak, alive, generation, status = result.error().status().value,
                       message = result.error().message()] {
            const std::shared_ptr<Job> current = weak.lock();
            if (alive.expired() || !isCurrent(current, generation)) return;
            // The flag is read when the task runs, not when the crawl failed. If a hook called
            // stopModelExport in between, the job ends as cancelled with that reason instead of
            // with the request's error.
            finishModelExport(generation, current->cancelRequested ? badRequestCancelledByClient : status,
                              messageMember(message));
        };
        if (post_)
            post_(std::move(failed));
        else
            failed();
        return;
    }
    // A crawl can succeed just as a cancel arrives; the cancel wins and the model is discarded.
    if (job->cancelRequested || !job->lease.isAlive())
        return finishModelExport(generation, badRequestCancelledByClient);
    // The job takes over the model, since the writing may run in a later task, after this
    // parameter is destroyed.
    job->model = std::make_unique<model_export::InformationModel>(std::move(result).value());
    // Sent before the task is queued or run, so "writing" precedes the final state.
    publish("writing", Json::object());
    auto task = [this, weak, alive, generation] {
        // The job may have been ended or shut down while the task waited; writeModelExport relies
        // on this check and uses currentExport_ without testing it.
        if (alive.expired() || !isCurrent(weak.lock(), generation)) return;
        writeModelExport(generation);
    };
    if (post_)
        post_(std::move(task));
    else
        task();
}

// Builds all documents in memory, reduces them to the selection, gathers warnings and only then
// touches the disk. Needs a current job whose model is set. Each path, including the exceptions,
// ends in finishModelExport.
void ModelExportCommands::writeModelExport(std::uint64_t generation) {
    std::shared_ptr<Job> job = currentExport_;
    if (job->cancelRequested || !job->lease.isAlive())
        return finishModelExport(generation, badRequestCancelledByClient);
    try {
        const model_export::InformationModel &model = *job->model;
        // Runs over the whole model, not just the selection, so that the warnings below can name
        // the file of a namespace that was not selected.
        auto documents = model_export::writeNodeSetFiles(model, job->options.exportTime);
        // File names of every namespace that holds nodes, also of those not selected.
        std::map<std::string, std::string> fileNames;
        for (const auto &d : documents) fileNames[d.namespaceUri] = d.fileName;
        std::erase_if(documents, [&](const auto &d) { return !job->namespaces.count(d.namespaceUri); });
        // Computed before the empty check, because both the "nothing to do" answer and the success
        // answer carry it.
        Json withoutFiles = namespacesWithoutFiles(*job, fileNames);
        if (documents.empty()) {
            const char *text = job->options.includeInstances
                                   ? "The selected namespaces have no nodes to export."
                                   : "The selected namespaces define no types. Include instances to export their "
                                     "nodes.";
            Json members = messageMember(text);
            members["namespacesWithoutFiles"] = std::move(withoutFiles);
            return finishModelExport(generation, badNothingToDo, std::move(members));
        }
        std::vector<std::string> warnings = model.warnings;
        for (const auto &[uri, losses] : model.leftOut) {
            // Losses are reported for selected namespaces only. Three nodes of urn:a give "urn:a:
            // 3 nodes below the Server object, and what lies below them, are left out (e.g. ...)";
            // one node switches to the singular and drops "e.g.".
            if (!losses.belowServer || !job->namespaces.count(uri)) continue;
            const bool one = losses.belowServer == 1;
            warnings.push_back(uri + ": " + std::to_string(losses.belowServer) + (one ? " node" : " nodes") +
                               " below the Server object, and what lies below " + (one ? "it, is" : "them, are") +
                               " left out (" + (one ? "" : "e.g. ") + losses.belowServerExample.toString() +
                               "); \"Include the complete Server object\" exports " + (one ? "it" : "them"));
        }
        for (const auto &d : documents) {
            for (const auto &w : d.warnings) warnings.push_back(d.fileName + ": " + w);
            // A model that this set does not hold: the reader must load its file first.
            for (const auto &uri : d.requiredModels) {
                // Satisfied only if the required model is both selected and has a file. A model
                // with a file that is merely unselected gets the hint with that file's name; one
                // without a file gets the warning alone.
                if (job->namespaces.count(uri) && fileNames.count(uri)) continue;
                auto file = fileNames.find(uri);
                warnings.push_back(
                    d.fileName + ": requires the model " + uri +
                    ", which this export does not write; load its NodeSet2 file first" +
                    (file == fileNames.end() ? std::string() : " (selecting it here writes " + file->second + ")"));
            }
        }
        // Taken before the list is cut, so "warningCount" gives the true total even if "warnings"
        // is shorter.
        const std::size_t warningCount = warnings.size();
        if (warnings.size() > maxReportedWarnings) warnings.resize(maxReportedWarnings);
        std::uint64_t nodeCount = 0;
        // count() on a set is 0 or 1, so this adds one per node in a selected namespace: with
        // urn:a selected, nodes in urn:a, urn:a and urn:b give 2.
        for (const auto &node : model.nodes) nodeCount += job->namespaces.count(node.id.namespaceUri);
        auto saved = model_export::saveInformationModel(documents, job->directory);
        if (saved.hasError()) {
            std::string message = saved.error().message();
            if (message.empty()) message = "The NodeSet files could not be written to " + job->directory + ".";
            return finishModelExport(generation, saved.error().status().value, messageMember(message));
        }
        std::vector<std::string> names;
        for (const auto &path : saved.value()) names.push_back(fileNameOf(path));
        // Set only after a successful save. It is the one folder that revealInformationModelExport
        // accepts, and a later failed or cancelled export leaves it as it was.
        lastExportDirectory_ = job->directory;
        finishModelExport(generation, good,
                          Json{{"directory", json::repairUtf8(job->directory)},
                               {"files", stringArray(names)},
                               {"nodeCount", nodeCount},
                               {"warningCount", warningCount},
                               {"warnings", stringArray(warnings)},
                               {"namespacesWithoutFiles", std::move(withoutFiles)}});
    } catch (const zenk::StatusCodeException &e) {
        finishModelExport(generation, e.statusCode().value, messageMember(e.what()));
    } catch (const std::bad_alloc &) {
        finishModelExport(generation, badOutOfMemory);
    } catch (const std::exception &e) {
        finishModelExport(generation, badUnexpectedError, messageMember(e.what()));
    }
}

// The selected namespaces that give no file, each with the reason, in the selection's order.
nlohmann::ordered_json ModelExportCommands::namespacesWithoutFiles(const Job &job,
                                                                   const std::map<std::string, std::string> &files) {
    Json out = Json::array();
    for (const auto &uri : job.namespaces) {
        if (files.count(uri)) continue;
        // Tested before the losses, because changing the options would not help here.
        if (uri == model_export::standardNamespaceUri) {
            out.push_back(namespaceWithoutFile(uri, "The standard namespace is not exported: every reader has it."));
            continue;
        }
        // find() instead of operator[], since the model is const here; a namespace without an
        // entry is treated as having lost nothing.
        const auto losses = job.model->leftOut.find(uri);
        const model_export::ModelNamespaceLosses none;
        const model_export::ModelNamespaceLosses &lost = losses == job.model->leftOut.end() ? none : losses->second;
        std::string reason;
        // The most specific case comes first. With nodes lost both ways the text names both
        // options; with belowServer alone it names only the Server option. With no recorded
        // losses, the includeInstances option decides between "no types" and "no nodes".
        if (lost.belowServer && lost.instances)
            reason = "Its nodes are instances or lie below the Server object. Include instances and the complete "
                     "Server object to export them.";
        else if (lost.belowServer)
            reason = "Its nodes lie below the Server object. Include the complete Server object to export them.";
        else if (lost.instances || !job.options.includeInstances)
            reason = "It defines no types. Include instances to export its nodes.";
        else
            reason = "The crawl found no nodes of it.";
        out.push_back(namespaceWithoutFile(uri, std::move(reason)));
    }
    return out;
}

// Ends a job at most once: the first call clears currentExport_, and later calls with the same
// generation return at the check below. It sends the final notification first and the command's
// completion after it.
void ModelExportCommands::finishModelExport(std::uint64_t generation, std::uint32_t status, Json members) {
    if (!currentExport_ || generation != exportGeneration_) return;
    const std::uint64_t handle = currentExport_->commandHandle;
    // The slot is emptied before anything is published, so a receiver that reacts to the
    // notification finds no export running and can start a new one. The local owner keeps
    // stopReason readable until the end.
    std::shared_ptr<Job> ending = std::move(currentExport_); // lives until this call returns
    currentExport_.reset();
    const char *state = status == good ? "finished" : status == badRequestCancelledByClient ? "cancelled" : "failed";
    Json head = Json::object();
    head["status"] = status;
    head["statusCodeName"] = zenk::StatusCode(status).name();
    // Merged after the status fields, so the members' own order is kept behind them.
    for (auto &[key, value] : members.items()) head[key] = std::move(value);
    // Nobody cancelled: the message says what stopped the job instead of the crawl's cancel text.
    if (status == badRequestCancelledByClient && !ending->stopReason.empty())
        head["message"] = json::repairUtf8(ending->stopReason);
    publish(state, std::move(head));
    complete(handle, status);
}

// Opens a folder only if it equals the one of the last successful export, so a client cannot have
// an arbitrary path opened. The explicit empty check matters before the first success, when
// lastExportDirectory_ has not been set and could equal an empty request.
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

// Ends without a notification or a completion. Dropping the job expires the weak pointers of its
// callbacks; dropping the anchor expires their alive checks and the anchor that the lease was
// built on.
void ModelExportCommands::shutdown() {
    currentExport_.reset();
    lifetimeAnchor_.reset();
}

} // namespace zenk::orvel
