// The synchronous event-filter operations: NormalizeEventOperand and NormalizeEventWhere.
#include "zenk/orvel/services/SubscriptionService.hpp"

#include "SubscriptionSupport.hpp"

#include "zenk/orvel/eventfilter/EventFilterLanguage.hpp"

#include <utility>

namespace zenk::orvel {

using namespace subscription_detail;

void SubscriptionService::normalizeEventOperand(std::uint64_t op, const requests::NormalizeEventOperand &request) {
    eventfilter::LanguageResult result = eventfilter::normalizeEventOperand(request.text, request.operandJson);
    reply(op, result.status, std::move(result.result));
}

void SubscriptionService::normalizeEventWhere(std::uint64_t op, const requests::NormalizeEventWhere &request) {
    const UA_DataTypeArray *types = nullptr;
    if (connection_->client && *connection_->client) types = (*connection_->client)->config().customDataTypes();
    eventfilter::LanguageResult result = eventfilter::normalizeEventWhere(request.query, request.model, types);
    reply(op, result.status, std::move(result.result));
}

} // namespace zenk::orvel
