// The method service: ReadMethodSignature (optional-argument browse, argument properties, their values) and
// CallTyped.
#include "zenk/orvel/services/MethodService.hpp"

#include "zenk/orvel/values/EncodedTypedValue.hpp"
#include "zenk/orvel/values/NormalizedValue.hpp"
#include "zenk/orvel/values/RemoteTypeMetadata.hpp"
#include "zenk/orvel/values/TypeSchemaSet.hpp"
#include "zenk/orvel/status/ResultStatus.hpp"

#include <zenk/browse.hpp>
#include <zenk/browse_path.hpp>

#include <algorithm>

namespace zenk::orvel {
namespace {

// Both reference type ids are used with namespace 0, the namespace of the OPC UA standard itself.
constexpr UA_UInt32 hasOptionalInputArgumentDescription = 131;
constexpr UA_UInt32 hasProperty = 46;
constexpr std::uint32_t allResultFields = 63;
constexpr std::uint32_t valueAttribute = 13;
// A method describes few optional input arguments: a walk over more gives up (BadEncodingLimitsExceeded).
constexpr std::size_t maxOptionalArgumentDescriptions = 1000;

// A UA_String carries a length and no terminating zero, so the length has to be passed on.
std::string text(const UA_String &s) { return std::string(reinterpret_cast<const char *>(s.data), s.length); }

// Builds a path of one step from the method to a property by its browse name in namespace 0,
// following HasProperty and its subtypes.
BrowsePath propertyPath(const NodeId &method, const char *name) {
    RelativePathElement element;
    element.referenceTypeId = UA_NODEID_NUMERIC(0, hasProperty);
    element.isInverse = false;
    element.includeSubtypes = true;
    // The name is copied because the temporary QualifiedName dies at the end of this statement.
    UA_QualifiedName_copy(QualifiedName(0, name).raw(), &element.targetName);
    const std::vector<RelativePathElement> elements{element};
    return BrowsePath(method, RelativePath(span<const RelativePathElement>(elements)));
}

// The first target of a path, when the path is not Bad and that target is local.
std::optional<NodeId> propertyOf(const array<BrowsePathResult> &results, std::size_t index) {
    // Results are matched to paths by position. A response shorter than the request yields no
    // property instead of a read past its end.
    if (index >= results.size()) return std::nullopt;
    const BrowsePathResult &path = results[index];
    if (UA_StatusCode_isBad(path.statusCode) || path.targetsSize == 0) return std::nullopt;
    const UA_ExpandedNodeId &target = path.targets[0].targetId;
    // A target on another server, or one named by a namespace URI instead of an index, cannot be
    // read by its plain NodeId and counts as not found.
    if (target.namespaceUri.length != 0 || target.serverIndex != 0) return std::nullopt;
    return NodeId(target.nodeId);
}

} // namespace

// The pointers are borrowed and must outlive the service. typeMetadata points at the owner's
// shared_ptr, not at the metadata, so when the owner replaces the metadata, later steps use the
// new one.
MethodService::MethodService(const ConnectionAccess *connection, PendingOperations *operations,
                             const std::shared_ptr<RemoteTypeMetadata> *typeMetadata, Post post)
    : connection_(connection), operations_(operations), typeMetadata_(typeMetadata), post_(std::move(post)) {}

void MethodService::dispatch(std::uint64_t handle, const OperationRequest &request) {
    // The numbers are positions in the OperationRequest variant, and each case must agree with its
    // get<>. Inserting an alternative before them shifts both. Any other request is still
    // completed, so its handle does not stay pending.
    switch (request.index()) {
    case 23: handleReadMethodSignature(handle, request.get<23>()); break;
    case 24: handleCallTyped(handle, request.get<24>()); break;
    default: fail(handle, badServiceUnsupported); break;
    }
}

// Despite its name this is the exit for every outcome: completeSignature and completeCall send
// their good results through it as well.
void MethodService::fail(std::uint64_t handle, std::uint32_t status, nlohmann::ordered_json result) {
    operations_->complete(handle, OperationResult{status, std::move(result)});
}

// Each asynchronous step takes a lease of its own here, and its callbacks hold a copy to find out
// whether the operation still wants the answer.
OperationLease MethodService::lease(std::uint64_t handle) {
    return operations_->acquireLease(handle, connection_->makeLease(anchor_));
}

void MethodService::postIfAlive(const OperationLease &lease, std::function<void()> task) {
    post_([lease, task = std::move(task)] {
        // The lease is asked again when the task runs, since the operation can end between posting
        // and running. A task may therefore use the service without a check of its own.
        if (lease.isAlive()) task();
    });
}

// Runs a step that starts asynchronous work. If the step returns, its callback is responsible for
// completing the operation; if it throws, complete is called here. A step must therefore make its
// asynchronous call last, as a throw after that could complete the same handle twice.
void MethodService::guardedStep(std::uint32_t fallback, const std::function<void()> &step,
                                const std::function<void(std::uint32_t)> &complete) {
    std::uint32_t status = 0;
    try {
        step();
        return;
    } catch (...) {
        status = currentExceptionStatus(fallback);
    }
    // Called outside the catch block, so an exception from completing is not mistaken for a
    // failure of the step.
    complete(status);
}

void MethodService::handleReadMethodSignature(std::uint64_t handle, const requests::ReadMethodSignature &request) {
    // Only the presence of the id is tested. A malformed text is met by the NodeId constructor
    // inside the guarded step.
    if (!request.methodId) {
        completeSignature(handle, badDecodingError, nullptr);
        return;
    }
    readMethodSignature(handle, *request.methodId);
}

// First of four chained steps: count the optional argument descriptions, find the argument
// properties, read their values, resolve their types. Each step starts the next from a posted
// task, and each ends the operation through completeSignature when it fails.
void MethodService::readMethodSignature(std::uint64_t handle, const std::string &methodId) {
    if (!connection_->isReady()) {
        completeSignature(handle, badNotConnected, nullptr);
        return;
    }
    const OperationLease bound = lease(handle);
    guardedStep(
        badUnexpectedError,
        [&] {
            const NodeId method(methodId);
            BrowseDescription description;
            UA_NodeId_copy(&method, &description.nodeId);
            description.browseDirection = UA_BROWSEDIRECTION_FORWARD;
            description.referenceTypeId = UA_NODEID_NUMERIC(0, hasOptionalInputArgumentDescription);
            // Only references of exactly this type are followed. The node class mask of 0 sets no
            // filter, so every target counts whatever its class.
            description.includeSubtypes = false;
            description.nodeClassMask = 0;
            description.resultMask = allResultFields;
            // Shared because the page callback and the final continuation both use it after this
            // function has returned. Only the number of references matters; their targets are not
            // looked at.
            auto count = std::make_shared<std::uint64_t>(0);
            // Held until the walk ends: dropping the handle would cancel it after its first page. The walk stops
            // (and hands its continuation point back) once the operation is gone, and at the browse's own bound.
            BrowseOptions options;
            options.maxReferences = maxOptionalArgumentDescriptions;
            auto paging = std::make_shared<ClientBrowseOperation>(
                connection_->connectedClient().browseOperation(std::move(description), options));
            paging
                ->forEachPageAsync([count, bound](span<const ReferenceDescription> page) {
                    if (!bound.isAlive()) return false;
                    *count += page.size();
                    return true;
                })
                .then([this, bound, handle, method, count, paging](Result<void> walked) {
                    if (!bound.isAlive()) return;
                    const std::uint32_t status = errorStatusOrGood(walked);
                    postIfAlive(bound, [this, handle, method, count, status] {
                        // A walk that fails part way gives no signature at all, as a count that is
                        // too low would present optional arguments as required.
                        if (status != 0) {
                            completeSignature(handle, status, nullptr);
                            return;
                        }
                        findArgumentProperties(handle, method, *count);
                    });
                });
        },
        [&](std::uint32_t status) { completeSignature(handle, status, nullptr); });
}

// optionalCount is not used here; it is carried along to readArgumentValues, where the number of
// inputs is known.
void MethodService::findArgumentProperties(std::uint64_t handle, const NodeId &method, std::uint64_t optionalCount) {
    const OperationLease bound = lease(handle);
    guardedStep(
        badUnexpectedError,
        [&] {
            // The order fixes the positions read back below: the input arguments are result 0, the
            // output arguments result 1.
            const std::vector<BrowsePath> paths{propertyPath(method, "InputArguments"),
                                                propertyPath(method, "OutputArguments")};
            connection_->connectedClient()
                .translateBrowsePathsAsync(span<const BrowsePath>(paths))
                .then([this, bound, handle, optionalCount](Result<array<BrowsePathResult>> result) {
                    if (!bound.isAlive()) return;
                    const std::uint32_t status = errorStatusOrGood(result);
                    // Kept apart from the status because a property that is not found is no error:
                    // a method without inputs or outputs has no such property, and its id stays
                    // empty.
                    const bool ok = result.hasValue();
                    std::optional<NodeId> input;
                    std::optional<NodeId> output;
                    if (ok) {
                        input = propertyOf(result.value(), 0);
                        output = propertyOf(result.value(), 1);
                    }
                    postIfAlive(bound, [this, handle, status, ok, input, output, optionalCount] {
                        if (!ok) {
                            completeSignature(handle, status, nullptr);
                            return;
                        }
                        readArgumentValues(handle, input, output, optionalCount);
                    });
                });
        },
        [&](std::uint32_t status) { completeSignature(handle, status, nullptr); });
}

void MethodService::readArgumentValues(std::uint64_t handle, const std::optional<NodeId> &input,
                                       const std::optional<NodeId> &output, std::uint64_t optionalCount) {
    const OperationLease bound = lease(handle);
    std::vector<ReadValueId> ids;
    // Input comes before output, and a missing property takes no slot. The positions in the
    // response therefore depend on which of the two exist.
    for (const auto *property : {&input, &output}) {
        if (!*property) continue;
        ReadValueId id;
        UA_NodeId_copy(&**property, &id.nodeId);
        id.attributeId = valueAttribute;
        ids.push_back(std::move(id));
    }
    // A method with neither property takes no arguments, which is a complete answer and needs no
    // read. completeSignature parses the schemas text of this default entry, so that default has
    // to be valid JSON.
    if (ids.empty()) {
        const MethodSignatureEntry empty;
        completeSignature(handle, 0, &empty);
        return;
    }
    const bool hasInput = input.has_value();
    guardedStep(
        badUnexpectedError,
        [&] {
            connection_->connectedClient()
                .readAttributeAsync(span<const ReadValueId>(ids), UA_TIMESTAMPSTORETURN_NEITHER)
                .then([this, bound, handle, hasInput, optionalCount](Result<array<DataValue>> result) {
                    if (!bound.isAlive()) return;
                    std::uint32_t status = errorStatusOrGood(result);
                    std::shared_ptr<SignatureTypes> run;
                    if (result.hasValue()) {
                        const array<DataValue> &values = result.value();
                        // Decoding happens here, while the response is still alive; run holds
                        // copies and can travel on to the later steps.
                        try {
                            run = std::make_shared<SignatureTypes>();
                            std::vector<MethodArgument> &inputs = run->entry.inputArguments;
                            if (hasInput && values.size() > 0) decodeArguments(run->typeIds, values[0], inputs);
                            const std::size_t n = inputs.size();
                            // The optional arguments are the last ones. With 5 inputs and a count
                            // of 2, the loop starts at 3 and marks indexes 3 and 4. The minimum
                            // keeps n - optional from wrapping around: a count of 7 for 5 inputs
                            // marks all five.
                            const std::size_t optional =
                                static_cast<std::size_t>(std::min<std::uint64_t>(optionalCount, n));
                            for (std::size_t i = n - optional; i < n; ++i) inputs[i].optional = true;
                            // Without an input property the output value is the first one in the
                            // response, at index 0 instead of 1.
                            const std::size_t outputIndex = hasInput ? 1 : 0;
                            if (values.size() > outputIndex)
                                decodeArguments(run->typeIds, values[outputIndex], run->entry.outputArguments);
                            status = 0;
                        } catch (std::uint32_t code) {
                            // Status codes are thrown as plain std::uint32_t and keep their value.
                            // A handler converts no integer types, so a code thrown as another
                            // type would end up in the catch below as badDecodingError.
                            status = code;
                            // An empty run is how the posted task recognises failure, so a
                            // half-filled signature does not reach the page.
                            run.reset();
                        } catch (...) {
                            status = badDecodingError;
                            run.reset();
                        }
                    }
                    postIfAlive(bound, [this, handle, status, run] {
                        if (!run) {
                            completeSignature(handle, status, nullptr);
                            return;
                        }
                        resolveArgumentTypes(handle, run);
                    });
                });
        },
        [&](std::uint32_t status) { completeSignature(handle, status, nullptr); });
}

void MethodService::resolveArgumentTypes(std::uint64_t handle, const std::shared_ptr<SignatureTypes> &run) {
    // A type met before is taken from its first resolution.
    while (run->types.size() < run->typeIds.size()) {
        // The length of types is the cursor: types[i] belongs to typeIds[i]. For the ids A, B, A
        // the first two calls each stop here to resolve one type. The third finds A at index 0,
        // copies its pointer and has all three without another request.
        const NodeId &next = run->typeIds[run->types.size()];
        // The search covers only the ids already resolved, so the index it finds is valid in types
        // as well.
        const auto earlier = std::find(run->typeIds.begin(), run->typeIds.begin() + run->types.size(), next);
        if (earlier == run->typeIds.begin() + run->types.size()) break;
        run->types.push_back(run->types[static_cast<std::size_t>(earlier - run->typeIds.begin())]);
    }
    // Reached at once when there are no arguments, since both lists are then empty.
    if (run->types.size() == run->typeIds.size()) {
        std::uint32_t status = 0;
        try {
            // One schema set covers inputs and outputs together, because decodeArguments appended
            // the ids of both to the same list.
            const TypeSchemaSet schemas = typeSchemas(run->types, typeMetadata_->get());
            run->entry.schemas = schemas.schemas;
            run->entry.schemaComplete = schemas.complete;
        } catch (std::uint32_t code) {
            status = code;
        } catch (...) {
            status = badDecodingError;
        }
        // Completion stands after the try block, so an exception thrown by it is not reported as a
        // schema failure.
        completeSignature(handle, status, status == 0 ? &run->entry : nullptr);
        return;
    }
    const OperationLease bound = lease(handle);
    guardedStep(
        badDecodingError,
        [&] {
            // Types are resolved one at a time. The callback appends the pointer it is given, even
            // a null one, so the cursor moves on with every answer, then calls this method again.
            // Capturing run keeps the collected state alive in between.
            connection_->resolveRemoteDataType(run->typeIds[run->types.size()], *typeMetadata_, bound, post_,
                                               [this, handle, run](const UA_DataType *type) {
                                                   run->types.push_back(type);
                                                   resolveArgumentTypes(handle, run);
                                               });
        },
        [&](std::uint32_t status) { completeSignature(handle, status, nullptr); });
}

// Appends each argument to arguments and its type id to typeIds, so the two grow in step. Calling
// it for the inputs and then the outputs leaves the input types first. Unusable values are
// reported by throwing a status code.
void MethodService::decodeArguments(std::vector<NodeId> &typeIds, const DataValue &value,
                                    std::vector<MethodArgument> &arguments) {
    // Only a Bad status is refused; a value with an Uncertain status is still decoded.
    if ((value.hasStatus && UA_StatusCode_isBad(value.status.code())) || !value.hasValue) throw badTypeMismatch;
    // Arguments may arrive as ExtensionObjects with decoded Argument bodies.
    Variant unwrapped;
    // list refers to one of the two variants and copies neither, so unwrapped has to live as long
    // as list is used.
    const Variant &list = unwrapExtensionObjects(value.value, unwrapped) ? unwrapped : value.value;
    const bool emptyArray =
        !list.isScalar() && list.arrayLength() == 0 &&
        (list.type() == &UA_TYPES[UA_TYPES_ARGUMENT] || list.type() == &UA_TYPES[UA_TYPES_EXTENSIONOBJECT]);
    // An empty list is a valid answer that adds nothing. It has to be settled before the next
    // check, which would refuse an empty array of ExtensionObjects for its element type.
    if (emptyArray) return;
    // A single Argument that is not in an array is refused here too.
    if (!list.isArray() || list.type() != &UA_TYPES[UA_TYPES_ARGUMENT]) throw badTypeMismatch;
    const auto *items = static_cast<const UA_Argument *>(list.data());
    for (std::size_t i = 0; i < list.arrayLength(); ++i) {
        const UA_Argument &argument = items[i];
        MethodArgument out;
        out.name = text(argument.name);
        // Only the text of the localized description is kept; its locale is dropped.
        out.description = text(argument.description.text);
        out.dataTypeId = nodeIdText(argument.dataType);
        out.valueRank = argument.valueRank;
        out.arrayDimensions.assign(argument.arrayDimensions, argument.arrayDimensions + argument.arrayDimensionsSize);
        arguments.push_back(std::move(out));
        typeIds.emplace_back(argument.dataType);
    }
}

// Keys are built from the position, so they stay unique when names repeat or are missing. Keys
// count from 0 and the substitute names from 1: the first input without a name gets the key
// "input-0" and the name "Argument 1".
nlohmann::ordered_json MethodService::argumentSchemaJson(const std::vector<MethodArgument> &arguments,
                                                         const std::string &prefix) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const MethodArgument &argument = arguments[i];
        list.push_back(nlohmann::ordered_json{
            {"key", prefix + std::to_string(i)},
            {"name", argument.name.empty() ? "Argument " + std::to_string(i + 1) : argument.name},
            {"description", argument.description},
            {"optional", argument.optional},
            {"constraint", nlohmann::ordered_json{{"dataTypeId", argument.dataTypeId},
                                                  {"valueRank", argument.valueRank},
                                                  {"arrayDimensions", argument.arrayDimensions}}}});
    }
    return list;
}

// Ends every path of ReadMethodSignature. entry is read only during the call, so callers may pass
// the address of a local. Any status other than 0 sends an empty object.
void MethodService::completeSignature(std::uint64_t handle, std::uint32_t status, const MethodSignatureEntry *entry) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    if (status == 0 && entry) {
        result["inputArguments"] = argumentSchemaJson(entry->inputArguments, "input-");
        result["outputArguments"] = argumentSchemaJson(entry->outputArguments, "output-");
        // The schemas are held as JSON text and parsed here, so that they are nested in the result
        // and not quoted.
        result["schemas"] = nlohmann::ordered_json::parse(entry->schemas);
        result["schemaComplete"] = entry->schemaComplete;
    }
    fail(handle, status, std::move(result));
}

void MethodService::handleCallTyped(std::uint64_t handle, const requests::CallTyped &request) {
    // An empty list of inputs is fine, but an absent one makes the request incomplete.
    bool complete = request.objectId && request.methodId && request.inputArguments;
    CallTypedArguments arguments;
    if (complete) {
        arguments.objectId = *request.objectId;
        arguments.methodId = *request.methodId;
        for (const auto &input : *request.inputArguments) {
            // One missing element refuses the whole call. Skipping it would move the later
            // arguments forward: of a, nothing, c, the method would get c as its second argument.
            if (!input) {
                complete = false;
                break;
            }
            arguments.inputArguments.push_back(*input);
        }
    }
    if (!complete) {
        completeCall(handle, badDecodingError, nullptr);
        return;
    }
    callTyped(handle, arguments);
}

void MethodService::callTyped(std::uint64_t handle, const CallTypedArguments &arguments) {
    if (!connection_->isReady()) {
        completeCall(handle, badNotConnected, nullptr);
        return;
    }
    const OperationLease bound = lease(handle);
    guardedStep(
        badDecodingError,
        [&] {
            std::vector<Variant> inputs;
            inputs.reserve(arguments.inputArguments.size());
            // All inputs are converted before the request is built, so one text that does not
            // convert ends the operation with nothing sent to the server.
            for (const std::string &input : arguments.inputArguments)
                inputs.push_back(variantFromJson(input, connection_->customDataTypes()));
            const NodeId object(arguments.objectId);
            const NodeId method(arguments.methodId);
            CallRequest request;
            // UA_Array_new zeroes the memory, so a call without inputs already has a null argument
            // pointer and a size of 0.
            auto *call = static_cast<UA_CallMethodRequest *>(UA_Array_new(1, &UA_TYPES[UA_TYPES_CALLMETHODREQUEST]));
            if (!call) throw std::bad_alloc();
            request.methodsToCall = call;
            request.methodsToCallSize = 1;
            UA_NodeId_copy(&object, &call->objectId);
            UA_NodeId_copy(&method, &call->methodId);
            if (!inputs.empty()) {
                call->inputArguments =
                    static_cast<UA_Variant *>(UA_Array_new(inputs.size(), &UA_TYPES[UA_TYPES_VARIANT]));
                if (!call->inputArguments) throw std::bad_alloc();
                // The size is set before the copies. If one of them fails, the request already
                // describes the whole array, and the elements not yet filled are zeroed and can be
                // cleared like the others.
                call->inputArgumentsSize = inputs.size();
                for (std::size_t i = 0; i < inputs.size(); ++i)
                    if (UA_Variant_copy(&inputs[i], &call->inputArguments[i]) != UA_STATUSCODE_GOOD)
                        throw std::bad_alloc();
            }
            connection_->connectedClient().callAsync(request).then([this, bound, handle](Result<CallResponse> result) {
                if (!bound.isAlive()) return;
                std::uint32_t status = errorStatusOrGood(result);
                std::shared_ptr<MethodCallEntry> entry;
                if (result.hasValue()) {
                    try {
                        CallResponse &response = result.value();
                        const std::uint32_t service = response.responseHeader.serviceResult.code();
                        // The service result speaks for the whole request and is looked at before
                        // the results, which mean nothing when the service itself failed.
                        if (UA_StatusCode_isBad(service)) throw static_cast<std::uint32_t>(service);
                        if (response.results.size() != 1) throw badUnexpectedError;
                        const CallMethodResult &method = response.results[0];
                        entry = std::make_shared<MethodCallEntry>();
                        // The method's own status is data, not the outcome of the operation. If
                        // the method answers BadInvalidArgument, the operation still completes
                        // with 0, and the page gets that code along with the result for each
                        // input.
                        entry->statusCode = method.statusCode;
                        entry->inputArgumentResults.assign(
                            method.inputArgumentResults, method.inputArgumentResults + method.inputArgumentResultsSize);
                        std::vector<const UA_DataType *> types;
                        for (std::size_t i = 0; i < method.outputArgumentsSize; ++i) {
                            Variant output;
                            if (UA_Variant_copy(&method.outputArguments[i], &output) != UA_STATUSCODE_GOOD)
                                throw std::bad_alloc();
                            OutputValue value;
                            // An output may be an empty variant, which has no type to encode by.
                            // It becomes an empty object, and its runtimeDataTypeId keeps the
                            // default.
                            if (output.type() == nullptr) {
                                value.valueJson = "{}";
                            } else {
                                const EncodedTypedValue encoded =
                                    typedValueFromVariant(output, output.type(), typeMetadata_->get());
                                value.valueJson = encoded.valueJson;
                                value.runtimeDataTypeId = encoded.runtimeDataTypeId;
                            }
                            entry->outputArguments.push_back(std::move(value));
                            // Every output adds an entry, null for an empty one. The pointer
                            // refers to a type description outside the variant, so it can be used
                            // after output is destroyed at the end of this pass.
                            types.push_back(output.type());
                        }
                        const TypeSchemaSet schemas = typeSchemas(types, typeMetadata_->get());
                        entry->schemas = schemas.schemas;
                        entry->schemaComplete = schemas.complete;
                        status = 0;
                    } catch (std::uint32_t code) {
                        status = code;
                        entry.reset();
                    } catch (...) {
                        status = badEncodingError;
                        // A single output that cannot be encoded drops the whole entry, so the
                        // page gets either all outputs or none.
                        entry.reset();
                    }
                }
                // The task holds the shared pointer, which keeps the entry alive while
                // completeCall reads it through a plain one. After a failure that pointer is null.
                postIfAlive(bound, [this, handle, status, entry] { completeCall(handle, status, entry.get()); });
            });
        },
        [&](std::uint32_t status) { completeCall(handle, status, nullptr); });
}

void MethodService::completeCall(std::uint64_t handle, std::uint32_t status, const MethodCallEntry *entry) {
    nlohmann::ordered_json result = nlohmann::ordered_json::object();
    // Tests the status of the operation; the method's own status is inside the entry and may be
    // Bad here.
    if (status == 0 && entry) {
        result["statusCode"] = entry->statusCode;
        result["statusCodeName"] = statusCodeName(entry->statusCode);
        result["inputArgumentResults"] = entry->inputArgumentResults;
        nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
        // valueJson is passed on as a string holding JSON, whereas the schemas below are parsed
        // and nested.
        for (const OutputValue &output : entry->outputArguments)
            outputs.push_back(nlohmann::ordered_json{{"valueJson", output.valueJson},
                                                     {"runtimeDataTypeId", output.runtimeDataTypeId}});
        result["outputArguments"] = std::move(outputs);
        result["schemas"] = nlohmann::ordered_json::parse(entry->schemas);
        result["schemaComplete"] = entry->schemaComplete;
    }
    fail(handle, status, std::move(result));
}

} // namespace zenk::orvel
