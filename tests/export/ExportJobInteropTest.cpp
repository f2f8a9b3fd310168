// The export job over a window's connection controller: command checks, the notifications of a finished
// and of a cancelled export, the written file and the reveal command.
#include <gtest/gtest.h>

#include "../services/ConnectionTestSupport.hpp"
#include "interop_support.hpp"
#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/export/ModelExportCommands.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"
#include "zenk/orvel/values/RemoteTypeMetadata.hpp"

#include <filesystem>

namespace {

using namespace zo_core_test;
using zo::interop::ServerInfo;

// Builds the command's JSON text. namespaces goes in as it is, so it must already be a JSON array.
// extra must be empty or start with a comma, as it follows the last member; its default supplies
// includeAccessAttributes, and passing "" leaves that member out.
std::string params(const std::string &namespaces, bool includeInstances = true,
                   const char *extra = ",\"includeAccessAttributes\":false") {
    return "{\"namespaces\":" + namespaces + ",\"includeInstances\":" + (includeInstances ? "true" : "false") +
           ",\"includeInstanceValues\":true,\"includeCompleteServer\":false" + extra + "}";
}

// A controller and the export commands of one window, outputs recorded.
struct JobHarness {
    MemoryPasswordStore passwords;
    std::shared_ptr<ConnectionProfileStore> profiles = std::make_shared<ConnectionProfileStore>(passwords, "", "");
    std::shared_ptr<SettingsStore> settings = std::make_shared<SettingsStore>("");
    // Members are destroyed from the last to the first. commands therefore goes before the
    // controller it refers to, and the controller before h and this configuration. Keep that order
    // when adding members.
    SessionConfiguration configuration{profiles, settings};
    Harness h;
    std::unique_ptr<ConnectionController> controller;
    std::vector<nlohmann::ordered_json> notifications;
    std::vector<CommandCompletion> answers;
    std::unique_ptr<ModelExportCommands> commands;
    std::string folder;
    std::vector<std::string> revealed;

    // The callbacks below capture this, so a JobHarness must stay where it was built and must not
    // be moved.
    JobHarness() {
        settings->serverTrustMode = "acceptAll";
        controller = h.controller(configuration);
        commands = std::make_unique<ModelExportCommands>(
            *controller,
            [this](SessionOutput output) {
                // An output is either a batch of notifications or the answer to a command.
                // std::get throws for a notification of another kind, so an unexpected one does
                // not pass unnoticed.
                if (auto *batch = std::get_if<NotificationBatch>(&output))
                    for (auto &n : *batch)
                        notifications.push_back(std::get<InformationModelExportNotification>(n).item);
                if (auto *c = std::get_if<CommandCompletion>(&output)) answers.push_back(*c);
            },
            [this](std::function<void()> task) { h.tasks.push_back(std::move(task)); });
        // The folder question is answered through the task queue, not inside the call, as a real
        // dialog would do. done is copied into the task because the call has returned by the time
        // it runs. folder is read only then, so a test must set it before its tasks run. Revealing
        // just records the path.
        commands->setExportCallbacks(
            [this](const std::string &, std::function<void(std::string)> done) {
                h.tasks.push_back([this, done] { done(folder); });
            },
            [this](const std::string &path) { revealed.push_back(path); });
    }
    // Uses handle 1000 to stay clear of the small handles the tests give their exports. A
    // completed connect command may still have failed, so the activated session is checked as
    // well.
    bool connect(const ServerInfo &info) {
        configuration.endpointUrl = info.endpointUrl;
        controller->connect(1000);
        return h.pollUntil(*controller, [&] { return h.completed(1000); }) && controller->isSessionActivated();
    }
    // Gives the first answer recorded for the handle, or 0xFFFFFFFF while there is none. A test
    // must not use a handle twice in one harness, or it would read the old answer.
    std::uint32_t answer(std::uint64_t handle) const {
        for (const auto &a : answers)
            if (a.handle == handle) return a.statusCode;
        return 0xFFFFFFFF;
    }
    // Polls the controller until the handle has its answer, and returns false when two minutes
    // pass first. during is called in each round before the answer is looked up, which lets a test
    // act in the middle of a job.
    bool run(std::uint64_t handle, const std::function<void()> &during = {}) {
        return h.pollUntil(
            *controller,
            [&] {
                if (during) during();
                return answer(handle) != 0xFFFFFFFF;
            },
            std::chrono::seconds(120));
    }
};

TEST(ExportJob, CommandChecksComeInOrder) {
    JobHarness j; // not connected
    // Each command gets further through the checks than a broken text does: unreadable JSON, a
    // missing member, an empty URI in the list, an empty list. The fifth has valid parameters, so
    // a URI named twice is accepted and only the missing connection stops it. The answers are read
    // without polling, so they must come inside the call.
    j.commands->exportInformationModel(1, "not json");
    j.commands->exportInformationModel(2, params("[\"urn:a\"]", true, ""));
    j.commands->exportInformationModel(3, params("[\"\"]"));
    j.commands->exportInformationModel(4, params("[]"));
    j.commands->exportInformationModel(5, params("[\"urn:a\",\"urn:a\"]"));
    EXPECT_EQ(j.answer(1), badInvalidArgument);
    EXPECT_EQ(j.answer(2), badInvalidArgument);
    EXPECT_EQ(j.answer(3), badInvalidArgument);
    EXPECT_EQ(j.answer(4), badNothingToDo);
    EXPECT_EQ(j.answer(5), badNotConnected);
    // A refused command ends with its answer alone; notifications belong to jobs that started.
    EXPECT_TRUE(j.notifications.empty());
    // The harness has exported nothing, so even an existing directory is refused.
    j.commands->revealInformationModelExport(6, "{\"directory\":\"/tmp\"}");
    EXPECT_EQ(j.answer(6), badInvalidArgument);
}

TEST(ExportJob, ExportsTheFixtureNamespaceAndRevealsItsFolder) {
    const ServerInfo info = ServerInfo::shared();
    JobHarness j;
    ASSERT_TRUE(j.connect(info));
    j.folder = (std::filesystem::temp_directory_path() / ("zo-export-job-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(j.folder);
    j.commands->exportInformationModel(1, params("[" + zenk::orvel::json::quote(info.namespaceUri) + "]"));
    // Nothing was polled since the first command, so that job is still open and this one is
    // refused at once. Its answer does not disturb the first job, which run(1) then brings to its
    // end.
    j.commands->exportInformationModel(2, params("[\"urn:a\"]"));
    EXPECT_EQ(j.answer(2), badInvalidState); // one job at a time
    ASSERT_TRUE(j.run(1));
    ASSERT_EQ(j.answer(1), good) << (j.notifications.empty() ? "" : j.notifications.back().dump());
    ASSERT_GE(j.notifications.size(), 3u);
    // ordered_json keeps members in the order they were added, so comparing the dump fixes the
    // order of the members as well as their values.
    EXPECT_EQ(
        j.notifications.front().dump(),
        R"({"type":"informationModelExport","state":"crawling","nodesFound":0,"attributesRead":0,"attributesTotal":0})");
    // The last but one must be the writing state, so nothing is reported between the start of the
    // write and the final notification.
    EXPECT_EQ(j.notifications[j.notifications.size() - 2].dump(),
              R"({"type":"informationModelExport","state":"writing"})");
    const auto &last = j.notifications.back();
    EXPECT_EQ(last["state"], "finished");
    EXPECT_EQ(last["statusCodeName"], "Good");
    EXPECT_EQ(last["directory"], j.folder);
    EXPECT_EQ(last["files"], nlohmann::ordered_json::array({"interop.NodeSet2.xml"}));
    EXPECT_GT(last["nodeCount"].get<std::uint64_t>(), 3000u);
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(j.folder) / "interop.NodeSet2.xml"));

    j.commands->revealInformationModelExport(3, "{\"directory\":" + zenk::orvel::json::quote(j.folder) + "}");
    // The directory must be the exported one letter for letter. A trailing slash names the same
    // folder but is refused, and revealed below holds just the one path of command 3.
    j.commands->revealInformationModelExport(4, "{\"directory\":" + zenk::orvel::json::quote(j.folder + "/") + "}");
    EXPECT_EQ(j.answer(3), good);
    EXPECT_EQ(j.answer(4), badInvalidArgument);
    EXPECT_EQ(j.revealed, std::vector<std::string>{j.folder});

    // A namespace without types while instances are left out.
    j.commands->exportInformationModel(5, params("[\"urn:nothing-here\"]", false));
    ASSERT_TRUE(j.run(5));
    // The same job object takes a new command after the first has finished. This one passes the
    // parameter checks and fails only once its crawl shows that nothing is left to write.
    EXPECT_EQ(j.answer(5), badNothingToDo);
    EXPECT_EQ(j.notifications.back()["message"],
              "The selected namespaces define no types. Include instances to export their nodes.");
    std::filesystem::remove_all(j.folder);
}

TEST(ExportJob, CancelDuringTheCrawlEndsTheJobCancelled) {
    const ServerInfo info = ServerInfo::shared();
    JobHarness j;
    ASSERT_TRUE(j.connect(info));
    // Were the job to reach its write, it would fail on this folder and answer with another status
    // than the cancelled one expected below.
    j.folder = "/nonexistent-folder-is-never-written";
    j.commands->exportInformationModel(1, params("[" + zenk::orvel::json::quote(info.namespaceUri) + "]"));
    bool cancelled = false;
    ASSERT_TRUE(j.run(1, [&] {
        // The first notification shows that the job is under way, so the cancel hits a running
        // crawl. The flag is needed because this function runs in every polling round.
        if (!cancelled && !j.notifications.empty()) {
            j.commands->cancelModelExport();
            cancelled = true;
        }
    }));
    EXPECT_EQ(j.answer(1), badRequestCancelledByClient);
    EXPECT_EQ(j.notifications.back()["state"], "cancelled");
    EXPECT_EQ(j.notifications.back()["status"], badRequestCancelledByClient);
}

// Values of a type the window's client knows (a user read one) are decoded by that client and point into its
// descriptors. A connection lost after the crawl, before the posted write, frees the client: the job ends
// cancelled and frees its model, whose values must not walk the client's freed descriptors.
TEST(ExportJob, ConnectionLostBeforeTheWriteLeavesTheModelItsDescriptors) {
    // The test kills its server, so it starts one of its own and leaves the shared one to the
    // other tests.
    zo::interop::PrivateServer server;
    const ServerInfo &info = server.start();
    JobHarness j;
    ASSERT_TRUE(j.connect(info));
    RemoteTypeMetadata metadata;
    ASSERT_NE(resolveRemoteDataType(j.controller->access().connectedClient(),
                                    zenk::NodeId(info.nodeId("DataType.InteropRecord")), metadata),
              nullptr); // now known to the client, as after the user read a custom value
    j.folder = "/nonexistent-folder-is-never-written";
    j.commands->exportInformationModel(1, params("[" + zenk::orvel::json::quote(info.namespaceUri) + "]"));
    auto writing = [&] { return !j.notifications.empty() && j.notifications.back()["state"] == "writing"; };
    // Polled as the host does, but the tasks posted once the crawl is done are held back.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Ends when the job reports writing, when it answers early, or at the time limit. The ASSERT
    // after the loop tells the first case from the other two.
    while (!writing() && j.answer(1) == 0xFFFFFFFF && std::chrono::steady_clock::now() < end) {
        j.controller->poll();
        // The state is checked before each task, not once per round. The task that finishes the
        // crawl may post the write, and running on through the queue would execute it at once.
        while (!j.h.tasks.empty() && !writing()) {
            auto task = std::move(j.h.tasks.front());
            j.h.tasks.pop_front();
            task();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(writing()) << j.notifications.back().dump();
    // The write task waits in the queue while the connection goes and the controller drops its client.
    server.kill();
    // The queue is set aside so that the polling below cannot run the write. clear() after the
    // move puts the deque into a known empty state.
    std::deque<std::function<void()>> held = std::move(j.h.tasks);
    j.h.tasks.clear();
    end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // access().client points to the owner of the client, so both the pointer and what it owns are
    // tested. The loop goes on until the controller has let go of its client.
    while (j.controller->access().client && *j.controller->access().client &&
           std::chrono::steady_clock::now() < end) {
        j.controller->poll();
        // Tasks the controller posts meanwhile are added behind the held ones, so they later run
        // in the order in which they were posted.
        for (auto &task : j.h.tasks) held.push_back(std::move(task));
        j.h.tasks.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(j.controller->access().client && *j.controller->access().client);
    // Only now, with the client gone, does the waiting write run. It must end the job as
    // cancelled, and the model is freed without reading the old client's type descriptors.
    j.h.tasks = std::move(held);
    j.h.drain();
    EXPECT_EQ(j.answer(1), badRequestCancelledByClient);
    EXPECT_EQ(j.notifications.back()["state"], "cancelled");
}

} // namespace
