// The page commands of one workbench session that are not OPC UA operations: settings, client configuration,
// connect and disconnect, the benchmark, the MCP server, the model export and the simulation server.
#pragma once

#include "zenk/orvel/session/CommandParams.hpp"
#include "zenk/orvel/messages/SessionOutput.hpp"
#include "zenk/orvel/services/ConnectionController.hpp"
#include "zenk/orvel/services/PerformanceRun.hpp"
#include "zenk/orvel/services/SessionConfiguration.hpp"
#include "zenk/orvel/export/ModelExportCommands.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zenk::orvel {

class McpService;
class OperationRequest;
struct OperationResult;

// Threading: UI thread only. Every command ends in exactly one CommandCompletion through `output` (connect and
// disconnect through the connection controller). The MCP service is made by the first accepted "startMcpServer"
// and lives as long as these commands.
class SessionCommands {
public:
    SessionCommands(ConnectionController &connection, SessionConfiguration &configuration,
                    std::function<void(SessionOutput)> output, std::function<void(bool)> profilesChanged,
                    ModelExportCommands::Post post = {});
    ~SessionCommands();
    SessionCommands(const SessionCommands &) = delete;
    SessionCommands &operator=(const SessionCommands &) = delete;

    // How the MCP service reaches the UI thread and the session's operations; set once by the session.
    using Submit = std::function<void(OperationRequest, std::function<void(OperationResult)>)>;
    void setMcpHost(std::function<void(std::function<void()>)> post, Submit submit);

    // Runs one command; params may be null (completes with BadNotSupported). Exceptions of the components
    // called here leave towards the caller.
    void execute(std::uint64_t handle, const CommandParams *params);
    void setSimulationCallbacks(std::function<std::string()> state,
                                std::function<bool(const SimulationSettings &)> start, std::function<void()> stop);
    void completeCommand(std::uint64_t handle, std::uint32_t status);
    // The host's folder dialog: calls its completion once on the UI thread with the folder, "" when none.
    using FolderPicker = std::function<void(const std::string &title, std::function<void(std::string)> completion)>;
    void setFolderPicker(FolderPicker picker) { folderPicker_ = std::move(picker); }
    // Sends the simulation state to the page, a failed one when the supervisor's cannot be read or sent; the
    // supervisor's change hook calls it on the UI thread.
    void publishSimulationState();
    // The host's folder picker and folder opener for the model export.
    void setExportCallbacks(ModelExportCommands::ChooseFolder chooseFolder,
                            ModelExportCommands::RevealFolder revealFolder) {
        modelExport_.setExportCallbacks(std::move(chooseFolder), std::move(revealFolder));
    }
    // Without a picker the completion runs at once with "".
    void pickFolder(std::function<void(std::string)> completion);
    void startPerformanceRun(std::uint64_t handle, const StartPerformanceParams &params);
    std::string performanceStatisticsJson() const;
    // Hooks of the connection: the end of a connection and every disconnect stop the benchmark; they stop the
    // MCP run too, except after a loss with reconnection, which keeps it up.
    void stopBackgroundWork();
    void onConnectionEnded(bool reconnecting);
    void shutdown();
    McpService *mcpService() { return mcp_.get(); }

private:
    void setApplicationSettings(std::uint64_t handle, const std::string &text);
    void setClientConfiguration(std::uint64_t handle, const std::string &text);
    void getMcpState(std::uint64_t handle);
    void startMcpServer(std::uint64_t handle, const McpSettings &settings);
    void stopMcpServer(std::uint64_t handle);
    void getSimulationState(std::uint64_t handle);
    void startSimulationServer(std::uint64_t handle, const SimulationSettings &settings);
    void stopSimulationServer(std::uint64_t handle);
    nlohmann::ordered_json savedSimulationState(const char *status, const std::string &error) const;
    void publishSettings();

    ConnectionController &connection_;
    SessionConfiguration &configuration_;
    std::function<void(SessionOutput)> output_;
    std::function<void(bool)> profilesChanged_;
    std::function<std::string()> simulationState_;
    std::function<bool(const SimulationSettings &)> simulationStart_;
    std::function<void()> simulationStop_;
    std::unique_ptr<PerformanceRun> performanceRun_;
    FolderPicker folderPicker_;
    ModelExportCommands modelExport_;
    std::function<void(std::function<void()>)> mcpPost_;
    Submit mcpSubmit_;
    std::unique_ptr<McpService> mcp_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace zenk::orvel
