// Page messages in, session outputs and operation results out.
#include "zenk/orvel/session/BridgeSession.hpp"

#include "zenk/orvel/messages/BridgeMessages.hpp"
#include "zenk/orvel/session/CommandParams.hpp"
#include "zenk/orvel/messages/SessionOutput.hpp"
#include "zenk/orvel/status/StatusCodes.hpp"

#include <ua/types.h>

#include <nlohmann/json.hpp>

namespace zenk::orvel {
namespace {

constexpr std::int32_t levelError = 500;
constexpr std::int32_t categoryApplication = 5;

} // namespace

// The output callback captures its own copy of the sender instead of this, so session outputs
// reach the page without going through the BridgeSession. The log queue handed to session_ is the
// one logApplicationError writes to.
BridgeSession::BridgeSession(Sender sender, WorkbenchSession::Post post,
                             std::function<void(ClientConfig &)> configureClient,
                             std::shared_ptr<ConnectionProfileStore> profiles, std::shared_ptr<SettingsStore> settings,
                             WorkbenchSession::PostDelayed postDelayed, ConnectionController::Clock clock)
    : sender_(sender), logQueue_(std::make_shared<BridgeLogQueue>(sender, post)),
      session_([send = sender](SessionOutput output) { send(sessionOutputMessage(output)); }, post,
               std::move(configureClient), std::move(profiles), std::move(settings), std::move(postDelayed), logQueue_,
               std::move(clock)) {}

void BridgeSession::receiveWebMessage(const std::string &text) {
    (void)readBridgeMessage(
        text, [this](const json::Value &payload) { handleCommand(payload); },
        [this](const json::Value &payload) { handleOperations(payload); });
}

void BridgeSession::handleCommand(const json::Value &payload) {
    std::uint64_t handle = 0;
    std::string command;
    // A message without a readable handle or command name is dropped without an answer, because a
    // result has to name the handle it belongs to.
    if (!payload.member("handle").getUnsigned(handle)) return;
    if (!payload.member("command").getString(command)) return;
    // A name outside the command table gives 0, which decodeCommandParams passes on as a bare
    // number instead of throwing.
    const int kind = commandKind(command);
    try {
        const CommandParams params = decodeCommandParams(kind, payload.member("params"));
        // The pointer refers to a local, so it is valid just for the duration of this call;
        // whatever has to live longer must be copied out of it.
        session_.executeCommand(handle, &params);
    } catch (const CommandDecodeError &e) {
        // Refused parameters are answered here with the decoder's own status, and the session does
        // not see the command.
        sender_(makeCommandResultMessage(handle, e.statusCode, UA_StatusCode_name(e.statusCode), false));
    }
}

void BridgeSession::handleOperations(const json::Value &payload) {
    for (const json::Value &element : payload.elements()) {
        std::uint64_t handle = 0;
        // Elements are independent: one without a handle is skipped unanswered and the loop goes
        // on to the next.
        if (!element.member("handle").getUnsigned(handle)) continue;
        try {
            // The element is parsed a second time from its raw text, because fromJson is given an
            // nlohmann value while the payload is a json::Value.
            auto message = nlohmann::ordered_json::parse(element.rawText());
            OperationRequest request = OperationRequest::fromJson(std::move(message));
            // The handle is captured by value, so each result finds its own request even when
            // results arrive in another order than the requests.
            session_.submit(std::move(request), [this, handle](OperationResult result) {
                sender_(makeResultMessage(handle, result.statusCode, operationResultText(result.result)));
            });
        } catch (...) {
            sender_(makeResultMessage(handle, badDecodingError, ""));
        }
    }
}

void BridgeSession::sendNotification(const std::string &item) { sender_(makeNotificationMessage({item})); }

void BridgeSession::logApplicationError(std::string message) {
    logQueue_->write(levelError, categoryApplication, std::move(message));
}

void BridgeSession::setSimulationCallbacks(std::function<std::string()> state,
                                           std::function<bool(const SimulationSettings &)> start,
                                           std::function<void()> stop) {
    session_.commands().setSimulationCallbacks(std::move(state), std::move(start), std::move(stop));
}

} // namespace zenk::orvel
