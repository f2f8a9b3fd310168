// The export job of a window session: the commands exportInformationModel, cancelInformationModelExport and
// revealInformationModelExport, the informationModelExport notifications, and the writing phase.
#pragma once

#include "zenk/orvel/messages/SessionOutput.hpp"
#include "zenk/orvel/export/Crawler.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace zenk::orvel {

class ConnectionController;

// Threading: UI thread only; no locks. At most one job; every continuation holds a weak reference to the job
// and its generation and does nothing once the job has ended or a newer one has started. A job ends exactly
// once: one final notification, then the answer to its command (none after shutdown).
class ModelExportCommands {
public:
    using Output = std::function<void(SessionOutput)>;
    using Post = std::function<void(std::function<void()>)>;
    using ChooseFolder = std::function<void(const std::string &title, std::function<void(std::string)> done)>;
    using RevealFolder = std::function<void(const std::string &path)>;

    static constexpr std::size_t maxReportedWarnings = 200;
    static constexpr std::int64_t progressIntervalNs = 250'000'000;

    // post may be empty: the write task then runs at once.
    ModelExportCommands(ConnectionController &connection, Output output, Post post);

    void setExportCallbacks(ChooseFolder chooseFolder, RevealFolder revealFolder);
    void exportInformationModel(std::uint64_t handle, const std::string &paramsText);
    void cancelModelExport();
    // Cancels for a reason other than the user's cancel; the reason becomes the final notification's message.
    void stopModelExport(std::string reason);
    void revealInformationModelExport(std::uint64_t handle, const std::string &paramsText);
    // Releases the job without a notification or an answer.
    void shutdown();
    const std::string &lastExportDirectory() const { return lastExportDirectory_; }

private:
    struct Job;
    void onExportFolderChosen(std::uint64_t generation, std::string folder);
    void runModelExport(std::uint64_t generation, std::string folder);
    bool onProgress(const std::weak_ptr<Job> &job, const model_export::InformationModelExportProgress &progress);
    void onModelCrawled(const std::weak_ptr<Job> &job, std::uint64_t generation,
                        zenk::Result<model_export::InformationModel> result);
    void writeModelExport(std::uint64_t generation);
    // The selected namespaces without a file ({namespaceUri, reason}); files: file names by namespace URI.
    static nlohmann::ordered_json namespacesWithoutFiles(const Job &job,
                                                         const std::map<std::string, std::string> &files);
    // members: what the notification holds after its type and state (an object, empty for nothing more).
    void finishModelExport(std::uint64_t generation, std::uint32_t status,
                           nlohmann::ordered_json members = nlohmann::ordered_json::object());
    void publish(const char *state, nlohmann::ordered_json members);
    void complete(std::uint64_t handle, std::uint32_t status);
    bool isCurrent(const std::shared_ptr<Job> &job, std::uint64_t generation) const;

    ConnectionController &connection_;
    Output output_;
    Post post_;
    ChooseFolder chooseFolder_;
    RevealFolder revealFolder_;
    std::shared_ptr<Job> currentExport_;
    std::uint64_t exportGeneration_ = 0;
    std::string lastExportDirectory_;
    std::shared_ptr<int> lifetimeAnchor_ = std::make_shared<int>(0);
};

// {"type":"informationModelExport","state":<state><members>}; members is "" or ",\"key\":value...".
NotificationBatch exportNotificationJson(const char *state, nlohmann::ordered_json members);

} // namespace zenk::orvel
