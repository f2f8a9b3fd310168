// The distillery's own nodes: DistillingSystem with its groups, process variables and the two methods.
#include <zenk/orvel/simulation/DistilleryServer.hpp>

#include <cstdio>

namespace zenk::orvel {

namespace {

constexpr UA_Int32 kScalarRank = -1;

using namespace distillery;

// UA_DateTime counts 100 ns steps from 1601-01-01. The gap to 1970 is 134774 days, or 11644473600
// s, and times 10000000 steps per second that gives this constant.
constexpr UA_DateTime kUnixEpochTicks = 116444736000000000LL; // 1970-01-01T00:00:00Z

zenk::NodeId ownId(unsigned int id) { return zenk::NodeId(kNamespace, id); }

// Looks the id up in the companion type map. With an entry the node gets that type, otherwise the
// standard type in namespace 0 named by the fallback, so an empty map still yields a complete
// address space of plain objects and variables.
zenk::NodeId typeFor(const DistilleryTypeMap &types, unsigned int id, UA_UInt32 fallback) {
    auto it = types.find(id);
    return it != types.end() ? it->second : zenk::NodeId(0, fallback);
}

// The node id is requested explicitly rather than assigned by the server, because other code
// addresses these nodes by kNamespace and id. The parent must already exist.
zenk::NodeId addDistilleryObject(zenk::Server &server, const DistilleryTypeMap &types, const zenk::NodeId &parent,
                                 const char *name, unsigned int id) {
    zenk::ObjectAttributes attributes;
    attributes.displayName = UA_LOCALIZEDTEXT_ALLOC("en-US", name);
    return server.addObjectNode(parent, zenk::NodeId(0, UA_NS0ID_ORGANIZES), zenk::QualifiedName(kNamespace, name),
                                attributes, typeFor(types, id, UA_NS0ID_BASEOBJECTTYPE), ownId(id));
}

// One scalar variable of the given type; a writable one allows CurrentWrite besides CurrentRead.
zenk::NodeId addLocalizedProperty(zenk::Server &server, const DistilleryTypeMap &types, const zenk::NodeId &parent,
                                  const char *name, const void *value, UA_UInt32 typeIndex, unsigned int id,
                                  bool writable) {
    // One index determines both the type used to copy the value and the declared DataType, so the
    // two cannot disagree. The caller must pass a pointer to an object of exactly that type, since
    // the void pointer hides a mismatch from the compiler.
    const UA_DataType *type = &UA_TYPES[typeIndex];
    zenk::VariableAttributes attributes;
    attributes.displayName = UA_LOCALIZEDTEXT_ALLOC("en-US", name);
    // Makes a deep copy, which is why the callers can pass the address of a local or a parameter.
    // A status other than Good is treated as an allocation failure.
    if (UA_Variant_setScalarCopy(&attributes.value, value, type) != UA_STATUSCODE_GOOD) throw std::bad_alloc();
    // The cast addresses the dataType member of the underlying C structure directly.
    static_cast<UA_VariableAttributes &>(attributes).dataType = type->typeId;
    attributes.valueRank = kScalarRank;
    attributes.accessLevel = attributes.userAccessLevel =
        writable ? UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE : UA_ACCESSLEVELMASK_READ;
    // The write masks govern attributes other than Value. With zero, clients cannot change names
    // or types even on a variable whose value is writable.
    attributes.writeMask = attributes.userWriteMask = 0;
    attributes.minimumSamplingInterval = 0.0;
    attributes.historizing = false;
    zenk::NodeId node =
        server.addVariableNode(parent, zenk::NodeId(0, UA_NS0ID_ORGANIZES), zenk::QualifiedName(kNamespace, name),
                               attributes, typeFor(types, id, UA_NS0ID_BASEDATAVARIABLETYPE), ownId(id));
    // A dynamic variable keeps the source timestamp that comes with a written value, and
    // DistilleryBinding::writeVariable supplies one.
    server.setVariableNodeDynamic(node, true);
    return node;
}

zenk::NodeId addText(zenk::Server &server, const DistilleryTypeMap &types, const zenk::NodeId &parent, const char *name,
                     const char *text, unsigned int id) {
    // The UA_String merely points at the text; addLocalizedProperty copies it before this local
    // goes away.
    UA_String value = UA_STRING(const_cast<char *>(text));
    return addLocalizedProperty(server, types, parent, name, &value, UA_TYPES_STRING, id, false);
}

zenk::NodeId addDouble(zenk::Server &server, const DistilleryTypeMap &types, const zenk::NodeId &parent,
                       const char *name, double value, unsigned int id, bool writable = false) {
    return addLocalizedProperty(server, types, parent, name, &value, UA_TYPES_DOUBLE, id, writable);
}

zenk::NodeId addBool(zenk::Server &server, const DistilleryTypeMap &types, const zenk::NodeId &parent, const char *name,
                     bool value, unsigned int id, bool writable = false) {
    // The helper reads through a void pointer, so the value is first converted to the exact UA
    // type it will be read as.
    UA_Boolean v = value;
    return addLocalizedProperty(server, types, parent, name, &v, UA_TYPES_BOOLEAN, id, writable);
}

zenk::NodeId addInt(zenk::Server &server, const DistilleryTypeMap &types, const zenk::NodeId &parent, const char *name,
                    UA_Int32 value, unsigned int id) {
    return addLocalizedProperty(server, types, parent, name, &value, UA_TYPES_INT32, id, false);
}

// Adds a method without input or output arguments, hence the two empty lists. Methods hang on
// their object by HasComponent, unlike the variables here, which are attached with Organizes.
void addDistilleryMethod(zenk::Server &server, const zenk::NodeId &parent, const char *name, unsigned int id,
                         zenk::Server::MethodCallback callback) {
    zenk::MethodAttributes attributes;
    attributes.displayName = UA_LOCALIZEDTEXT_ALLOC("en-US", name);
    attributes.executable = attributes.userExecutable = true;
    server.addMethod(parent, zenk::NodeId(0, UA_NS0ID_HASCOMPONENT), zenk::QualifiedName(kNamespace, name), attributes,
                     std::move(callback), {}, {}, zenk::MethodNodeOptions(ownId(id)));
}

} // namespace

// Creates the tree from the top down, since a node can be added only under an existing parent. The
// flag pointer is kept by the Shutdown method, so the bool must live as long as the server. The
// values given here are starting values that the first synchronisation pass replaces with the
// model's.
void buildDistilleryAddressSpace(zenk::Server &server, bool *shutdownFlag, double initialSpeed,
                                 const DistilleryTypeMap &types) {
    const zenk::NodeId system =
        addDistilleryObject(server, types, zenk::NodeId(0, UA_NS0ID_OBJECTSFOLDER), "DistillingSystem", kSystem);

    const zenk::NodeId identification = addDistilleryObject(server, types, system, "Identification", kIdentification);
    addText(server, types, identification, "Name", "Distilling Demo Still", kName);
    addText(server, types, identification, "Manufacturer", "Zenk Tutorials", kManufacturer);
    addText(server, types, identification, "ModelNumber", "DS-1000", kModelNumber);

    const zenk::NodeId status = addDistilleryObject(server, types, system, "Status", kStatus);
    addText(server, types, status, "State", "Idle", kState);
    addInt(server, types, status, "Cycle", 0, kCycle);
    addBool(server, types, status, "Operating", true, kOperating);
    addDouble(server, types, status, "Setpoint", 85.0, kSetpoint);
    // The writable variables are this one, SimulationSpeed and the three actuators: exactly those
    // that DistilleryBinding::synchronize reads back. Making a further variable writable has no
    // effect on the model unless that pass reads it too.
    addBool(server, types, status, "ManualControl", false, kManualControl, true);
    addDouble(server, types, status, "SimulationSpeed", initialSpeed, kSimulationSpeed, true);

    const zenk::NodeId kettle = addDistilleryObject(server, types, system, "Kettle", kKettle);
    // Kettle and distillate both have a child called "Level"; the parent tells them apart when
    // browsing, and the numeric id does so in code.
    addDouble(server, types, kettle, "Level", 0.0, kKettleLevel);
    addDouble(server, types, kettle, "Temperature", 20.0, kTemperature);
    addDouble(server, types, kettle, "WashStart", 0.0, kWashStart);

    const zenk::NodeId distillate = addDistilleryObject(server, types, system, "Distillate", kDistillate);
    addDouble(server, types, distillate, "Level", 0.0, kDistillateLevel);

    const zenk::NodeId actuators = addDistilleryObject(server, types, system, "Actuators", kActuators);
    addBool(server, types, actuators, "FillValve", false, kFillValve, true);
    addBool(server, types, actuators, "DrainValve", false, kDrainValve, true);
    addBool(server, types, actuators, "Heater", false, kHeater, true);

    const zenk::NodeId events = addDistilleryObject(server, types, system, "Events", kEvents);
    addInt(server, types, events, "EventCount", 0, kEventCount);
    // LastEventTime needs a valid date before anything has been recorded; recordEvent later
    // overwrites it with the current time.
    const UA_DateTime epoch = kUnixEpochTicks;
    addLocalizedProperty(server, types, events, "LastEventTime", &epoch, UA_TYPES_DATETIME, kLastEventTime, false);
    addText(server, types, events, "LastEventMessage", "", kLastEventMessage);
    addText(server, types, events, "LastEventState", "", kLastEventState);

    addDistilleryMethod(server, system, "Start", kStart,
                        [](zenk::Server &, zenk::Server::MethodCall call, zenk::span<const zenk::Variant>) {
                            call.complete(UA_STATUSCODE_GOOD);
                        });
    // The lambda captures the pointer by value. It just sets the flag and does not stop the server
    // from inside its own callback, so the call can still be completed and answered.
    addDistilleryMethod(server, system, "Shutdown", kShutdown,
                        [shutdownFlag](zenk::Server &, zenk::Server::MethodCall call, zenk::span<const zenk::Variant>) {
                            // The flush brings the message out at once, even when stdout is
                            // redirected and buffered.
                            std::printf("  [Method] Shutdown called -> server will stop\n");
                            std::fflush(stdout);
                            *shutdownFlag = true;
                            call.complete(UA_STATUSCODE_GOOD);
                        });
}

} // namespace zenk::orvel
