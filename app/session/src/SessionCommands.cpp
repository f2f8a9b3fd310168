// The fifteen page commands of a session and their answers.
#include "zenk/orvel/session/SessionCommands.hpp"

#include "zenk/orvel/json/JsonDocument.hpp"
#include "zenk/orvel/services/ClientSecurity.hpp"
#include "zenk/orvel/session/WorkbenchSession.hpp"
#include "zenk/orvel/mcp_service/McpService.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <stdexcept>

#include <nlohmann/json.hpp>

namespace zenk::orvel {
namespace {

using Json = nlohmann::ordered_json;

// The values must equal the kinds in the command table of CommandParams.cpp. Kinds that come with
// parameters are told apart by their variant index in execute, so the second switch there names
// just the others.
enum CommandKind : std::int32_t {
    setApplicationSettingsKind = 1,
    setClientConfigurationKind = 2,
    connectKind = 3,
    disconnectKind = 4,
    startPerformanceKind = 5,
    stopPerformanceKind = 6,
    getMcpStateKind = 7,
    startMcpServerKind = 8,
    stopMcpServerKind = 9,
    exportInformationModelKind = 10,
    cancelInformationModelExportKind = 11,
    revealInformationModelExportKind = 12,
    getSimulationStateKind = 13,
    startSimulationServerKind = 14,
    stopSimulationServerKind = 15,
};

// Members of b replace those of a with the same name; the others are appended in b's order.
Json merged(Json a, const Json &b) {
    if (!a.is_object()) a = Json::object();
    // Assigning to an existing key keeps its position. {"port":1,"type":"x"} merged with
    // {"type":"y","error":""} gives port, type, error, with type now "y".
    for (const auto &[key, value] : b.items()) a[key] = value;
    return a;
}

} // namespace

// modelExport_ is built from the member output_, since the parameter has already been moved from.
// Members are initialised in declaration order, so output_ has to be declared before modelExport_.
SessionCommands::SessionCommands(ConnectionController &connection, SessionConfiguration &configuration,
                                 std::function<void(SessionOutput)> output, std::function<void(bool)> profilesChanged,
                                 ModelExportCommands::Post post)
    : connection_(connection), configuration_(configuration), output_(std::move(output)),
      profilesChanged_(std::move(profilesChanged)), modelExport_(connection, output_, std::move(post)) {}

SessionCommands::~SessionCommands() = default;

// startMcpServer needs both callbacks and answers badNotSupported while either is empty.
void SessionCommands::setMcpHost(std::function<void(std::function<void()>)> post, Submit submit) {
    mcpPost_ = std::move(post);
    mcpSubmit_ = std::move(submit);
}

// Each callback may be left empty. Without a state callback the page gets the saved settings as a
// stopped state, a start is refused with badNotSupported, and a stop without its callback still
// completes with good.
void SessionCommands::setSimulationCallbacks(std::function<std::string()> state,
                                             std::function<bool(const SimulationSettings &)> start,
                                             std::function<void()> stop) {
    simulationState_ = std::move(state);
    simulationStart_ = std::move(start);
    simulationStop_ = std::move(stop);
}

// Without a picker the completion runs before this method returns, with an empty path, which
// WorkbenchSession::completeChoosePkiFolder reports as cancelled.
void SessionCommands::pickFolder(std::function<void(std::string)> completion) {
    if (folderPicker_)
        folderPicker_("Select PKI folder", std::move(completion));
    else
        completion("");
}

void SessionCommands::completeCommand(std::uint64_t handle, std::uint32_t status) {
    output_(CommandCompletion{handle, status, false});
}

// Reads the settings back from the configuration, so it has to be called after a change has been
// accepted there.
void SessionCommands::publishSettings() {
    output_(NotificationBatch{SettingsChanged{Json::parse(configuration_.applicationSettingsJson())}});
}

// The state of a supervisor that is not there or gives nothing usable: the saved simulation settings with the
// given status and error.
Json SessionCommands::savedSimulationState(const char *status, const std::string &error) const {
    // With exceptions switched off, malformed text parses to a discarded value. That is not an
    // object, so simulation becomes null and merged starts from an empty object.
    Json settings = Json::parse(configuration_.applicationSettingsJson(), nullptr, false);
    Json simulation = settings.is_object() && settings.contains("simulation") ? settings["simulation"] : Json();
    // The state members are laid over the saved ones and win on equal names: a saved {"port":4840}
    // keeps its port and gains type, status and the rest after it.
    return merged(std::move(simulation), Json{{"type", "simulationState"},
                                              {"status", status},
                                              {"endpointUrl", ""},
                                              {"remoteUrls", Json::array()},
                                              {"logs", Json::array()},
                                              {"logSequence", 0},
                                              {"error", error}});
}

// Always publishes a state: one the supervisor's text does not give, or that cannot be sent, becomes a failed
// state that says so.
void SessionCommands::publishSimulationState() {
    std::string error = "The simulation server's state could not be read";
    try {
        // Malformed text does not throw here; it fails the object test and falls through to the
        // failed state below. The try is for exceptions from the callback or from sending, whose
        // text is added to the error.
        Json state = Json::parse(simulationState_(), nullptr, false);
        if (state.is_object()) {
            output_(NotificationBatch{SimulationNotification{std::move(state)}});
            return;
        }
    } catch (const std::exception &e) {
        error += std::string(": ") + e.what();
    }
    output_(NotificationBatch{SimulationNotification{savedSimulationState("failed", error)}});
}

// Dispatches in two steps: the variant index picks the commands that carry parameters, then the
// number at index 0 picks the others. A null pointer and an unknown number both end in
// badNotSupported.
void SessionCommands::execute(std::uint64_t handle, const CommandParams *params) {
    if (params == nullptr) {
        completeCommand(handle, badNotSupported);
        return;
    }
    switch (params->index()) {
    case 1: setClientConfiguration(handle, std::get<1>(*params)); return;
    case 2: setApplicationSettings(handle, std::get<2>(*params)); return;
    case 3: startPerformanceRun(handle, std::get<3>(*params)); return;
    case 4: startMcpServer(handle, std::get<4>(*params)); return;
    case 5: startSimulationServer(handle, std::get<5>(*params)); return;
    case 6: modelExport_.exportInformationModel(handle, std::get<6>(*params)); return;
    case 7: modelExport_.revealInformationModelExport(handle, std::get<7>(*params)); return;
    default: break;
    }
    // Expects index 0. std::get throws for another alternative, so a new one needs its own case in
    // the switch above.
    switch (std::get<0>(*params)) {
    // Connect and disconnect pass the handle on to the connection controller instead of completing
    // the command here.
    case connectKind: connection_.connect(handle); return;
    case disconnectKind: connection_.disconnect(handle); return;
    case stopPerformanceKind:
        // Asks the run to stop and answers at once without waiting for it to end. With no run the
        // command still succeeds.
        if (performanceRun_) performanceRun_->requestStop();
        completeCommand(handle, good);
        return;
    case stopMcpServerKind: stopMcpServer(handle); return;
    case cancelInformationModelExportKind:
        modelExport_.cancelModelExport();
        completeCommand(handle, good);
        return;
    case getMcpStateKind: getMcpState(handle); return;
    case getSimulationStateKind: getSimulationState(handle); return;
    case stopSimulationServerKind: stopSimulationServer(handle); return;
    default: completeCommand(handle, badNotSupported); return;
    }
}

// The text takes one of two forms. With a connectionWorkspace member it updates the workspace of
// one profile and any other members are ignored; otherwise the whole root goes to the
// configuration as application settings.
void SessionCommands::setApplicationSettings(std::uint64_t handle, const std::string &text) {
    json::Document document(text);
    json::Value root = document.root();
    json::Value workspace = root.member("connectionWorkspace");
    if (workspace.exists()) {
        std::string id;
        bool ok = workspace.member("profileId").getString(id);
        if (ok) {
            json::Value body = workspace.member("workspace");
            // A missing workspace member is passed on as an empty string and is not an error in
            // itself, whereas a missing profileId is answered with badNotWritable.
            ok = configuration_.setProfileWorkspace(id, body.exists() ? body.rawText() : std::string());
        }
        if (ok) profilesChanged_(true);
        completeCommand(handle, ok ? good : badNotWritable);
        return;
    }
    const bool ok = configuration_.setApplicationSettings(root);
    if (ok) {
        // Profile listeners are told just when the accepted settings contained an mcp member; the
        // settings notification goes out for each accepted change.
        if (root.member("mcp").exists()) profilesChanged_(true);
        publishSettings();
    }
    completeCommand(handle, ok ? good : badNotWritable);
}

void SessionCommands::setClientConfiguration(std::uint64_t handle, const std::string &text) {
    // The configuration cannot be replaced while a client exists or a reconnect is pending. The
    // second test covers the wait between attempts.
    if (connection_.hasClient() || connection_.phase() == ConnectionPhase::WaitingToReconnect) {
        completeCommand(handle, badInvalidState);
        return;
    }
    json::Document document(text);
    const json::Value root = document.root();
    const json::Value saveProfile = root.member("saveProfile");
    bool save = false;
    // saveProfile is optional and counts as false when missing. A value that is not a boolean
    // refuses the request before the configuration has been touched.
    if (!root.isObject() || (saveProfile.exists() && !saveProfile.getBool(save))) {
        completeCommand(handle, badDecodingError);
        return;
    }
    bool storedPasswordUnavailable = false;
    // The flag separates two kinds of refusal: an unavailable stored password is answered with
    // badNotFound, anything else with badDecodingError.
    if (!configuration_.setClientConfiguration(root, &storedPasswordUnavailable)) {
        completeCommand(handle, storedPasswordUnavailable ? badNotFound : badDecodingError);
        return;
    }
    // Saving works on the current profile, so it has to follow the call that makes the new
    // configuration current.
    if (save && !configuration_.saveCurrentProfile()) {
        completeCommand(handle, badInternalError);
        return;
    }
    if (save) profilesChanged_(false);
    publishSettings();
    completeCommand(handle, good);
}

void SessionCommands::getMcpState(std::uint64_t handle) {
    if (mcp_ && mcp_->running()) {
        mcp_->statusJson();
    } else {
        // With no running service the state is assembled from the policy text, and the members
        // listed here replace those of the same name in it.
        Json state = merged(Json::parse(configuration_.mcpPolicy), Json{{"type", "mcpState"},
                                                                        {"running", false},
                                                                        {"token", ""},
                                                                        {"requests", 0},
                                                                        {"failures", 0},
                                                                        {"remoteUrls", Json::array()},
                                                                        {"error", ""}});
        output_(NotificationBatch{McpNotification{std::move(state)}});
    }
    if (mcp_) mcp_->historyJson();
    completeCommand(handle, good);
}

void SessionCommands::startMcpServer(std::uint64_t handle, const McpSettings &settings) {
    // The refusals come before the policy is stored, so a start without an activated session, with
    // a service already running or without host callbacks leaves the settings as they were.
    if (!connection_.isSessionActivated()) {
        completeCommand(handle, badNotConnected);
        return;
    }
    if (mcp_ && mcp_->running()) {
        completeCommand(handle, badInvalidState);
        return;
    }
    if (!mcpPost_ || !mcpSubmit_) {
        completeCommand(handle, badNotSupported);
        return;
    }
    const json::Document stored(settings.toJson());
    // The policy is stored before the start is attempted, so it stays in the profile even when the
    // start fails and the command ends with badInternalError.
    if (!configuration_.setProfileMcpPolicy(stored.root())) {
        completeCommand(handle, badNotWritable);
        return;
    }
    profilesChanged_(true);
    publishSettings();
    // The service is created at the first start and kept over later stops, so a restart reuses the
    // same object with the new settings.
    if (!mcp_) {
        // The service's tasks run on the UI thread; they find these commands alive or do nothing.
        std::weak_ptr<int> alive = alive_;
        mcp_ = std::make_unique<McpService>(
            mcpPost_,
            [this, alive](std::uint64_t id, const OperationRequest &request) {
                // The weak pointer is tested before any member is touched, because the captured
                // this may no longer be valid when the service calls.
                if (alive.expired()) return;
                mcpSubmit_(request, [this, alive, id](OperationResult result) {
                    // The result may arrive long after the request, so both the commands and the
                    // service are checked again. The captured id tells the service which of its
                    // requests is finished.
                    if (!alive.expired() && mcp_) mcp_->completeOperation(id, std::move(result));
                });
            },
            [this, alive](const std::string &text) {
                if (alive.expired()) return;
                output_(NotificationBatch{McpNotification{Json::parse(text)}});
            });
    }
    // The access rules come from this command's settings on each start, so a restarted service
    // does not carry over the rules of its previous run.
    McpAccessPolicy access{settings.read, settings.write, settings.methods};
    const bool started = mcp_->start(settings.port, std::move(access), settings.allowRemote, settings.requireToken);
    completeCommand(handle, started ? good : badInternalError);
}

void SessionCommands::stopMcpServer(std::uint64_t handle) {
    // Stops the service but keeps the object, so getMcpState can still ask it for its history.
    // Stopping when there is none succeeds as well.
    if (mcp_) mcp_->stop();
    completeCommand(handle, good);
}

void SessionCommands::getSimulationState(std::uint64_t handle) {
    // Without a supervisor the saved settings are published as a stopped state with no error; with
    // one, publishSimulationState reports its state or a failed one.
    if (simulationState_)
        publishSimulationState();
    else
        output_(NotificationBatch{SimulationNotification{savedSimulationState("stopped", "")}});
    completeCommand(handle, good);
}

void SessionCommands::startSimulationServer(std::uint64_t handle, const SimulationSettings &settings) {
    // The state callback is required besides the start callback, since it is used both for the
    // check below and for the state published after the start.
    if (!simulationStart_ || !simulationState_) {
        completeCommand(handle, badNotSupported);
        return;
    }
    Json state = Json::parse(simulationState_(), nullptr, false);
    // A missing status gives the null default, so a single string test covers both a missing
    // member and one of the wrong type. Either leaves status empty.
    const std::string status = state.is_object() && state.value("status", Json()).is_string()
                                   ? state["status"].get<std::string>()
                                   : std::string();
    // These three states block a start. Any other text, including the empty one from an unreadable
    // state, lets it go ahead.
    if (status == "starting" || status == "running" || status == "stopping") {
        completeCommand(handle, badInvalidState);
        return;
    }
    // Wrapping the settings as {"simulation":{...}} sends them through the same call as a settings
    // change from the page. They are stored first, so a start that cannot be saved is not
    // attempted.
    json::Document document("{\"simulation\":" + settings.toJson() + "}");
    if (!configuration_.setApplicationSettings(document.root())) {
        completeCommand(handle, badNotWritable);
        return;
    }
    publishSettings();
    const bool started = simulationStart_(settings);
    // The state is published whatever the start returned, and before the completion, so the page
    // has it when the answer arrives.
    publishSimulationState();
    completeCommand(handle, started ? good : badInvalidState);
}

void SessionCommands::stopSimulationServer(std::uint64_t handle) {
    if (simulationStop_) simulationStop_();
    if (simulationState_) publishSimulationState();
    completeCommand(handle, good);
}

void SessionCommands::startPerformanceRun(std::uint64_t handle, const StartPerformanceParams &params) {
    // One run at a time. A finished run stays in performanceRun_, so its statistics remain
    // readable until the next run replaces it.
    if (connection_.phase() != ConnectionPhase::Connected ||
        (performanceRun_ && performanceRun_->statistics().running)) {
        completeCommand(handle, badInvalidState);
        return;
    }
    std::uint32_t status = good;
    // Everything that can throw comes before the swap, so a failed start leaves the previous run
    // and its statistics in place.
    try {
        validatePerformanceWorkload(params.workload);
        const std::string &description = configuration_.settings->clientDescriptionJson.empty()
                                             ? defaultClientDescriptionJson()
                                             : configuration_.settings->clientDescriptionJson;
        const UA_EndpointDescription *endpoint =
            connection_.knownEndpoint(configuration_.endpointUrl, configuration_.security);
        std::vector<std::unique_ptr<ClientConfig>> configs;
        // Each client gets a configuration of its own, and the run takes ownership of them all;
        // with 4 clients the loop builds 4 separate objects.
        for (std::uint32_t i = 0; i < params.workload.clients; ++i) {
            auto config = std::make_unique<ClientConfig>();
            setClientApplicationDescription(*config, description);
            applyConnectionSecurity(*config, configuration_.resolveSecurity(configuration_.security),
                                    configuration_.password, endpoint, configuration_.endpointUrl);
            configs.push_back(std::move(config));
        }
        // The run takes milliseconds, so 30 seconds become 30000. The value is widened to 64 bits
        // before multiplying.
        auto run = std::make_unique<PerformanceRun>(configuration_.endpointUrl, params.workload, std::move(configs),
                                                    std::uint64_t{params.durationSeconds} * 1000);
        // After the swap the local holds the previous run, which is destroyed at the end of this
        // block, when the new one is already in place.
        performanceRun_.swap(run);
    } catch (const std::invalid_argument &) {
        status = badInvalidArgument;
    } catch (const StatusCodeException &e) {
        status = e.statusCode().code();
    } catch (...) {
        status = badUnexpectedError;
    }
    completeCommand(handle, status);
}

// Before the first run, default statistics are used, so callers get JSON in either case. The
// qualified name is needed because this method hides the free function of the same name.
std::string SessionCommands::performanceStatisticsJson() const {
    return zenk::orvel::performanceStatisticsJson(performanceRun_ ? performanceRun_->statistics()
                                                                  : PerformanceStatistics{});
}

// The run is asked to stop and the MCP service is stopped, but neither object is destroyed, so
// statistics and history can still be read afterwards.
void SessionCommands::stopBackgroundWork() {
    modelExport_.stopModelExport("The export stopped: the connection was closed by a disconnect.");
    if (performanceRun_) performanceRun_->requestStop();
    if (mcp_) mcp_->stop();
}

// What survives depends on the flag: with a reconnect ahead the export and the performance run are
// stopped and MCP goes on; without one, all three are stopped.
void SessionCommands::onConnectionEnded(bool reconnecting) {
    // An export never outlives its connection: it ends cancelled, whether or not a reconnect follows.
    modelExport_.stopModelExport("The export stopped: the connection to the server was lost.");
    if (!reconnecting) {
        stopBackgroundWork();
        return;
    }
    // A lost connection keeps the MCP run: its tools answer with the connection's state until it is back.
    if (performanceRun_) performanceRun_->requestStop();
}

// Unlike stopBackgroundWork, this destroys the performance run instead of just asking it to stop,
// so performanceStatisticsJson returns default values afterwards.
void SessionCommands::shutdown() {
    modelExport_.shutdown();
    performanceRun_.reset();
    if (mcp_) mcp_->stop();
}

} // namespace zenk::orvel
