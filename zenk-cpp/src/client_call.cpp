// The Call service of zenk::Client: single and batch method calls, blocking and asynchronous.
#include <zenk/client.hpp>

#include "client_impl.hpp"

namespace zenk {

namespace detail {

// Builds Call requests from C++ arguments and turns the stack's responses back into CallResult
// values. A single call makes a request with one entry and a batch copies the caller's span; the
// blocking and the asynchronous forms share these builders. The blocking forms throw on a bad
// service result, while the asynchronous ones pass a converter to launchAsyncService that returns
// the failure inside a Result. Output variants are taken out of the response and not copied, so a
// response entry can be converted only once.
CallResult toCallResult(UA_CallMethodResult &result) {
    CallResult out;
    out.statusCode = StatusCode(result.statusCode);
    out.inputArgumentResults.reserve(result.inputArgumentResultsSize);
    for (std::size_t i = 0; i < result.inputArgumentResultsSize; ++i)
        out.inputArgumentResults.emplace_back(result.inputArgumentResults[i]);
    out.outputArguments.resize(result.outputArgumentsSize);
    for (std::size_t i = 0; i < result.outputArgumentsSize; ++i) {
        // Moved: the source variant is left empty.
        std::memcpy(static_cast<UA_Variant *>(&out.outputArguments[i]), &result.outputArguments[i], sizeof(UA_Variant));
        // Without this reset the response and the CallResult would both own the variant's data and
        // free it twice.
        UA_Variant_init(&result.outputArguments[i]);
    }
    return out;
}

// Accepts exactly one result. The service result is tested first, because a failed service need
// not carry any results. A bad status of the method itself is not thrown: it stays in the
// statusCode of the returned CallResult.
CallResult singleCallResult(CallResponse &&response) {
    if (response.responseHeader.serviceResult.isBad())
        throw StatusCodeException(response.responseHeader.serviceResult, "Method call service failed");
    if (response.results.size() == 0) throw StatusCodeException(badUnexpectedError, "Method call returned no result");
    if (response.results.size() > 1)
        throw StatusCodeException(badUnexpectedError, "Method call returned more than one result");
    return toCallResult(response.results[0]);
}

// Result i comes from response entry i. The service result is not looked at here; both callers
// test it beforehand.
std::vector<CallResult> batchCallResults(CallResponse &&response) {
    std::vector<CallResult> out;
    out.reserve(response.results.size());
    for (std::size_t i = 0; i < response.results.size(); ++i) out.push_back(toCallResult(response.results[i]));
    return out;
}

namespace {
CallRequest singleCallRequest(const NodeId &object, const NodeId &method, span<const Variant> inputs) {
    CallRequest request;
    request.methodsToCall = static_cast<UA_CallMethodRequest *>(UA_new(&UA_TYPES[UA_TYPES_CALLMETHODREQUEST]));
    if (!request.methodsToCall) throw std::bad_alloc();
    // Set before the fields are filled, so that an exception from a copy below leaves the request
    // with pointer and size in agreement.
    request.methodsToCallSize = 1;
    UA_CallMethodRequest &m = request.methodsToCall[0];
    copyStackInto(&m.objectId, static_cast<const UA_NodeId *>(&object), NodeId::dataType());
    copyStackInto(&m.methodId, static_cast<const UA_NodeId *>(&method), NodeId::dataType());
    if (inputs.size() > 0) {
        m.inputArguments = reinterpret_cast<UA_Variant *>(copyArray(inputs.data(), inputs.size()));
        // Follows the copy, so a copy that throws leaves no count without an array. With no inputs
        // both stay as UA_new zeroed them.
        m.inputArgumentsSize = inputs.size();
    }
    return request;
}

CallRequest batchCallRequest(span<const CallMethodRequest> requests) {
    CallRequest request;
    if (requests.size() > 0) {
        request.methodsToCall = reinterpret_cast<UA_CallMethodRequest *>(copyArray(requests.data(), requests.size()));
        request.methodsToCallSize = requests.size();
    }
    return request;
}

// Differs from singleCallResult in two cases: an empty response gives BadNotFound, and of several
// results the first is used.
struct SingleCallConverter {
    Result<CallResult> operator()(CallResponse &&response) const {
        if (response.responseHeader.serviceResult.isBad())
            return Result<CallResult>(response.responseHeader.serviceResult);
        if (response.results.size() == 0) return Result<CallResult>(StatusCode(0x803E0000)); // BadNotFound
        return Result<CallResult>(toCallResult(response.results[0]));
    }
};

struct BatchCallConverter {
    Result<std::vector<CallResult>> operator()(CallResponse &&response) const {
        if (response.responseHeader.serviceResult.isBad())
            return Result<std::vector<CallResult>>(response.responseHeader.serviceResult);
        return Result<std::vector<CallResult>>(batchCallResults(std::move(response)));
    }
};
} // namespace
} // namespace detail

CallResult Client::callMethod(const NodeId &object, const NodeId &method, span<const Variant> inputs) {
    return detail::singleCallResult(call(detail::singleCallRequest(object, method, inputs)));
}

// A bad service result throws for the whole batch; a method that failed alone shows only in its
// own CallResult.
std::vector<CallResult> Client::tryCallService(span<const CallMethodRequest> requests) {
    CallResponse response = call(detail::batchCallRequest(requests));
    if (response.responseHeader.serviceResult.isBad())
        throw StatusCodeException(response.responseHeader.serviceResult, "Method call service failed");
    return detail::batchCallResults(std::move(response));
}

AsyncResult<CallResult> Client::callMethodAsync(const NodeId &object, const NodeId &method,
                                                span<const Variant> inputs) {
    // A local is enough, as the stack encodes the request while sending it and the completion
    // needs only the response.
    CallRequest request = detail::singleCallRequest(object, method, inputs);
    return detail::launchAsyncService<CallResponse, CallResult>(*this, request.raw(), CallRequest::dataType(),
                                                                detail::SingleCallConverter());
}

AsyncResult<std::vector<CallResult>> Client::callMethodAsync(span<const CallMethodRequest> requests) {
    CallRequest request = detail::batchCallRequest(requests);
    return detail::launchAsyncService<CallResponse, std::vector<CallResult>>(
        *this, request.raw(), CallRequest::dataType(), detail::BatchCallConverter());
}

} // namespace zenk
