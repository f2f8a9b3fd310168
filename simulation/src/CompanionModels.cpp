// Loading the companion models and building the instruments on the distillery's variables.
#include <zenk/orvel/simulation/CompanionModels.hpp>
#include "zenk/orvel/status/StatusCodes.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

#ifndef ZO_MANUFACTURER_URI
// The fallback applies when the build has not defined the macro already, so another value can be
// set with a compile definition. It ends up in the ManufacturerUri property of the transmitters.
#define ZO_MANUFACTURER_URI "https://www.zenk-zedazoveze.com"
#endif

extern "C" {
// Each begin/end pair brackets the bytes of one embedded nodeset. The length is taken as end minus
// begin, so the data needs no terminating zero.
extern const char zo_nodeset_di_begin[], zo_nodeset_di_end[];
extern const char zo_nodeset_irdi_begin[], zo_nodeset_irdi_end[];
extern const char zo_nodeset_padim_begin[], zo_nodeset_padim_end[];
extern const char zo_nodeset_dexpi_begin[], zo_nodeset_dexpi_end[];
}

namespace zenk::orvel {

namespace {

// In OPC UA a ValueRank of -1 means the value is a scalar, not an array.
constexpr UA_Int32 kScalarRank = -1;

using namespace companion;
using distillery::kNamespace;

constexpr const char *kManufacturer = "Zenk Zedazoveze GmbH";
constexpr const char *kInstanceUriPrefix = "urn:zenk:distillery:instrument:";

// The source variable of each transmitter: the server keeps these addresses as node contexts for good.
int gKettleTemperatureSource = static_cast<int>(distillery::kTemperature);
int gKettleLevelSource = static_cast<int>(distillery::kKettleLevel);
int gDistillateLevelSource = static_cast<int>(distillery::kDistillateLevel);

// A numeric NodeId holds no heap memory, so the result can be passed around and dropped without
// UA_NodeId_clear. The index is a constant here, while the companion namespaces are looked up by
// URI; the distillery namespace must therefore sit at exactly kNamespace.
UA_NodeId own(unsigned int id) { return UA_NODEID_NUMERIC(kNamespace, id); }

// Owns one UA_ value of a stack type for the duration of a call.
template <typename T>
struct Owned {
    // Zero initialisation matters: the destructor clears the value even if the call meant to fill
    // it failed, and clearing a zeroed value does nothing.
    T value{};
    const UA_DataType *type;
    explicit Owned(const UA_DataType *t) : type(t) {}
    ~Owned() { UA_clear(&value, type); }
    // A copy would share the same heap pointers, and both destructors would then release them.
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
};

// Wraps the value without copying it. The variant borrows the pointer, so the pointee must outlive
// the use of the variant, and the variant must not be cleared. The const_cast only satisfies the C
// signature.
UA_Variant scalarView(const void *value, const UA_DataType *type) {
    UA_Variant v;
    UA_Variant_init(&v);
    UA_Variant_setScalar(&v, const_cast<void *>(value), type);
    return v;
}

// Adds one reference in the forward direction. The initialised ExpandedNodeId has no namespace URI
// and server index 0, which makes the target a node of this server. The target id is copied
// shallowly, so it still belongs to the caller and is not cleared here.
void addForwardReference(zenk::Server &server, const UA_NodeId &source, const UA_NodeId &referenceType,
                         const UA_NodeId &target) {
    UA_ExpandedNodeId t;
    UA_ExpandedNodeId_init(&t);
    t.nodeId = target;
    checkDistilleryStatus(UA_Server_addReference(server.handle(), source, referenceType, t, true));
}

// Links a node to its dictionary entry, which is addressed by a string id in the IRDI namespace.
// That nodeset must be loaded first, otherwise the index lookup throws.
void addDictionaryReference(zenk::Server &server, const UA_NodeId &source, const char *entry) {
    const UA_UInt16 irdi = namespaceIndexOf(server, kIrdiUri);
    addForwardReference(server, source, UA_NODEID_NUMERIC(0, UA_NS0ID_HASDICTIONARYENTRY),
                        UA_NODEID_STRING(irdi, const_cast<char *>(entry)));
}

// Derives a type from the PA-DIM analog signal type and fixes it to a scalar Double. The supertype
// comes from the PA-DIM nodeset, so this can run only after that has been loaded. The node has to
// exist before the dictionary reference can start from it, hence the order of the two steps.
void addSimulatedVariableType(zenk::Server &server, unsigned int id, const char *name, const char *entry) {
    const UA_UInt16 padim = namespaceIndexOf(server, kPadimUri);
    UA_VariableTypeAttributes attributes = UA_VariableTypeAttributes_default;
    attributes.displayName = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>(name));
    attributes.dataType = UA_TYPES[UA_TYPES_DOUBLE].typeId;
    attributes.valueRank = kScalarRank;
    checkDistilleryStatus(UA_Server_addVariableTypeNode(
        server.handle(), own(id), UA_NODEID_NUMERIC(padim, kAnalogSignalVariableType),
        UA_NODEID_NUMERIC(0, UA_NS0ID_HASSUBTYPE), UA_QUALIFIEDNAME(kNamespace, const_cast<char *>(name)),
        UA_NODEID_NULL, attributes, nullptr, nullptr));
    addDictionaryReference(server, own(id), entry);
}

// The single child of origin with the browse name; "Missing PA-DIM child" when the path finds several.
UA_NodeId requirePadimChild(zenk::Server &server, const UA_NodeId &origin, UA_UInt16 ns, const char *name) {
    const UA_QualifiedName path = UA_QUALIFIEDNAME(ns, const_cast<char *>(name));
    UA_BrowsePathResult result = UA_Server_browseSimplifiedBrowsePath(server.handle(), origin, 1, &path);
    const UA_StatusCode status = result.statusCode;
    const std::size_t targets = result.targetsSize;
    UA_NodeId found = UA_NODEID_NULL;
    // The target id lives inside the result, so it is copied out before the result is cleared.
    // Both checks that can throw come after the clear, so no path leaks the result.
    if (status == UA_STATUSCODE_GOOD && targets == 1) UA_NodeId_copy(&result.targets[0].targetId.nodeId, &found);
    UA_BrowsePathResult_clear(&result);
    checkDistilleryStatus(status);
    if (targets != 1) throw std::runtime_error(std::string("Missing PA-DIM child: ") + name);
    return found;
}

// Writes a property that the type has already brought along; unlike setOrAddProperty it creates
// nothing, and a missing child is an error. The status is kept in a local so that the child id is
// released before a possible throw, and the message names the property concerned.
void writePadimProperty(zenk::Server &server, const UA_NodeId &parent, UA_UInt16 ns, const char *name,
                        const void *value, const UA_DataType *type) {
    UA_NodeId child = requirePadimChild(server, parent, ns, name);
    const UA_StatusCode status = UA_Server_writeValue(server.handle(), child, scalarView(value, type));
    UA_NodeId_clear(&child);
    if (status != UA_STATUSCODE_GOOD)
        throw std::runtime_error(std::string("PA-DIM ") + name + ": " + UA_StatusCode_name(status));
}

// Writes the property if the variable has exactly one child of that name, and otherwise adds it.
// This lets the same call serve variables whose type already supplied the property and those whose
// type did not. The property name is looked up in namespace 0, where the standard properties are
// defined.
void setOrAddProperty(zenk::Server &server, unsigned int variable, const char *property, const void *value,
                      const UA_DataType *type) {
    const UA_QualifiedName path = UA_QUALIFIEDNAME(0, const_cast<char *>(property));
    UA_BrowsePathResult result = UA_Server_browseSimplifiedBrowsePath(server.handle(), own(variable), 1, &path);
    if (result.statusCode == UA_STATUSCODE_GOOD && result.targetsSize == 1) {
        const UA_StatusCode status =
            UA_Server_writeValue(server.handle(), result.targets[0].targetId.nodeId, scalarView(value, type));
        // The write uses the node id held in the result, so the result is cleared after the write
        // but before the status check can throw.
        UA_BrowsePathResult_clear(&result);
        checkDistilleryStatus(status);
        return;
    }
    UA_BrowsePathResult_clear(&result);
    // The new node gets a string id built from the variable's number and the property, for example
    // "7.EURange" for variable 7. UA_STRING_NODEID-style ids borrow the characters, so idText must
    // stay alive until the add call returns.
    const std::string idText = std::to_string(variable) + "." + property;
    UA_VariableAttributes attributes = UA_VariableAttributes_default;
    attributes.displayName = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>(property));
    attributes.dataType = type->typeId;
    attributes.valueRank = kScalarRank;
    attributes.value = scalarView(value, type);
    attributes.accessLevel = UA_ACCESSLEVELMASK_READ;
    checkDistilleryStatus(
        UA_Server_addVariableNode(server.handle(), UA_NODEID_STRING(kNamespace, const_cast<char *>(idText.c_str())),
                                  own(variable), UA_NODEID_NUMERIC(0, UA_NS0ID_HASPROPERTY), path,
                                  UA_NODEID_NUMERIC(0, UA_NS0ID_PROPERTYTYPE), attributes, nullptr, nullptr));
}

// Attaches unit and range to a variable. The structures are locals that borrow their strings; this
// works because the server keeps its own copy of what is written or added.
void setEngineeringUnits(zenk::Server &server, unsigned int variable, const char *code, const char *displayName,
                         const char *description, double low, double high) {
    std::int32_t unitId = 0;
    // Packs the characters of the unit code into an integer, first character highest. "CEL" is
    // 0x43, 0x45, 0x4C and gives 0x43454C = 4408652; "P1" gives 0x5031 = 20529. The cast to
    // unsigned char prevents sign extension of characters above 127, and an empty code would give
    // 0.
    for (const char *c = code; *c; ++c) unitId = (unitId << 8) | static_cast<unsigned char>(*c);
    UA_EUInformation units;
    UA_EUInformation_init(&units);
    units.namespaceUri = UA_STRING(const_cast<char *>(kUneceUri));
    units.unitId = unitId;
    units.displayName = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>(displayName));
    units.description = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>(description));
    setOrAddProperty(server, variable, "EngineeringUnits", &units, &UA_TYPES[UA_TYPES_EUINFORMATION]);
    UA_Range range{low, high};
    setOrAddProperty(server, variable, "EURange", &range, &UA_TYPES[UA_TYPES_RANGE]);
}

// The node id is taken from the distillery namespace, while the browse name may belong to another
// one: SignalSet, for instance, carries the PA-DIM index so that clients can find it by its
// standard path. Instantiating the type also creates its mandatory children, which
// writePadimProperty relies on afterwards.
void addCompanionObject(zenk::Server &server, unsigned int id, const UA_NodeId &parent, UA_UInt16 browseNs,
                        const char *name, const UA_NodeId &type, UA_UInt32 referenceType) {
    UA_ObjectAttributes attributes = UA_ObjectAttributes_default;
    attributes.displayName = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>(name));
    checkDistilleryStatus(UA_Server_addObjectNode(server.handle(), own(id), parent, UA_NODEID_NUMERIC(0, referenceType),
                                                  UA_QUALIFIEDNAME(browseNs, const_cast<char *>(name)), type,
                                                  attributes, nullptr, nullptr));
}

// Adds an equipment object under Actuators, makes the existing actuator variable its component and
// associates it with the kettle. The actuator variable keeps its original parent and gains a
// second one. The distillery nodes must therefore be in place before this is called.
void addDexpiEquipment(zenk::Server &server, unsigned int id, const char *name, unsigned int dexpiType,
                       unsigned int actuator) {
    const UA_UInt16 dexpi = namespaceIndexOf(server, kDexpiUri);
    addCompanionObject(server, id, own(distillery::kActuators), kNamespace, name, UA_NODEID_NUMERIC(dexpi, dexpiType),
                       UA_NS0ID_HASCOMPONENT);
    addForwardReference(server, own(id), UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), own(actuator));
    addForwardReference(server, own(id), UA_NODEID_NUMERIC(dexpi, kHasAssociation), own(distillery::kKettle));
}

// The AnalogSignal's value: the current Value of the distillery variable behind the node context.
UA_StatusCode readMirroredValue(UA_Server *server, const UA_NodeId *, void *, const UA_NodeId *, void *nodeContext,
                                UA_Boolean includeSourceTimeStamp, const UA_NumericRange *range, UA_DataValue *value) {
    // The mirrored value is a scalar, so a request for an index range is refused. The refusal
    // travels in the value's status; the callback itself still returns Good.
    if (range) {
        value->hasStatus = true;
        value->status = badIndexRangeNoData;
        return UA_STATUSCODE_GOOD;
    }
    UA_ReadValueId item;
    UA_ReadValueId_init(&item);
    // The context is one of the static source ints set by addPadimTransmitter. Reading through the
    // server at request time means nothing is cached, so the signal follows whatever was last
    // written to the distillery variable.
    item.nodeId = own(static_cast<unsigned int>(*static_cast<const int *>(nodeContext)));
    item.attributeId = UA_ATTRIBUTEID_VALUE;
    *value = UA_Server_read(server, &item,
                            includeSourceTimeStamp ? UA_TIMESTAMPSTORETURN_BOTH : UA_TIMESTAMPSTORETURN_SERVER);
    // A failed inner read is carried in the status of the returned DataValue, not in this return
    // code.
    return UA_STATUSCODE_GOOD;
}

// Builds a transmitter in three stages: the device object with its identification, the SignalSet
// with its measurement, and the signal that mirrors the source variable. The source variable must
// already have EngineeringUnits and EURange, because they are copied at the end. The pointer is
// stored in the server and must outlive it.
void addPadimTransmitter(zenk::Server &server, unsigned int id, const char *name, unsigned int carrier,
                         const int *source) {
    const UA_UInt16 di = namespaceIndexOf(server, kDiUri);
    const UA_UInt16 padim = namespaceIndexOf(server, kPadimUri);
    // This flag selects the product code and the dictionary entry; a source other than the
    // temperature is treated as a level.
    const bool temperature = *source == static_cast<int>(distillery::kTemperature);

    addCompanionObject(server, id, UA_NODEID_NUMERIC(di, kDiDeviceSet), kNamespace, name,
                       UA_NODEID_NUMERIC(padim, kPadimType), UA_NS0ID_ORGANIZES);
    // The device is organised under the DI DeviceSet and is also a component of its vessel, so a
    // client reaches it by either route.
    addForwardReference(server, own(carrier), UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT), own(id));

    const UA_NodeId device = own(id);
    const UA_DataType *text = &UA_TYPES[UA_TYPES_STRING];
    const UA_DataType *localized = &UA_TYPES[UA_TYPES_LOCALIZEDTEXT];
    const UA_DataType *int32 = &UA_TYPES[UA_TYPES_INT32];
    // UA_STRING borrows the characters, so both strings are named locals that last until the
    // property writes are done. Transmitter id 7 would get the serial "SIM-7".
    const std::string serial = "SIM-" + std::to_string(id);
    const std::string instanceUri = kInstanceUriPrefix + std::to_string(id);
    const UA_LocalizedText manufacturer = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>(kManufacturer));
    const UA_LocalizedText model = UA_LOCALIZEDTEXT(const_cast<char *>("en"), const_cast<char *>(name));
    const UA_String makerUri = UA_STRING(const_cast<char *>(ZO_MANUFACTURER_URI));
    const UA_String serialNumber = UA_STRING(const_cast<char *>(serial.c_str()));
    const UA_String productCode = UA_STRING(const_cast<char *>(temperature ? "SIM-TT" : "SIM-LT"));
    const UA_String hardware = UA_STRING(const_cast<char *>("Simulated"));
    const UA_String software = UA_STRING(const_cast<char *>("1.0"));
    const UA_String productInstanceUri = UA_STRING(const_cast<char *>(instanceUri.c_str()));
    const UA_Int32 zero = 0;
    const UA_String assetId = UA_STRING(const_cast<char *>(name));
    writePadimProperty(server, device, di, "Manufacturer", &manufacturer, localized);
    writePadimProperty(server, device, di, "Model", &model, localized);
    writePadimProperty(server, device, di, "ManufacturerUri", &makerUri, text);
    writePadimProperty(server, device, di, "SerialNumber", &serialNumber, text);
    writePadimProperty(server, device, di, "ProductCode", &productCode, text);
    writePadimProperty(server, device, di, "HardwareRevision", &hardware, text);
    writePadimProperty(server, device, di, "SoftwareRevision", &software, text);
    writePadimProperty(server, device, di, "ProductInstanceUri", &productInstanceUri, text);
    writePadimProperty(server, device, di, "DeviceHealth", &zero, int32);
    writePadimProperty(server, device, di, "RevisionCounter", &zero, int32);
    writePadimProperty(server, device, di, "AssetId", &assetId, text);

    // The ids of both sub-objects are the transmitter id plus a fixed offset, so transmitter ids
    // must be spaced so that the sums hit no other node.
    const unsigned int signalSet = id + kSignalSetOffset, measurement = id + kMeasurementOffset;
    addCompanionObject(server, signalSet, device, padim, "SignalSet", UA_NODEID_NUMERIC(padim, kSignalSetType),
                       UA_NS0ID_HASCOMPONENT);
    addCompanionObject(server, measurement, own(signalSet), kNamespace, "Measurement",
                       UA_NODEID_NUMERIC(padim, kAnalogSignalType), UA_NS0ID_HASCOMPONENT);
    writePadimProperty(server, own(measurement), padim, "SignalTag", &assetId, text);

    UA_NodeId signal = requirePadimChild(server, own(measurement), padim, "AnalogSignal");
    // The signal id is an owned copy, and many of the following calls can throw. The guard
    // releases it on those paths as well as at the normal end.
    struct Release {
        UA_NodeId &id;
        ~Release() { UA_NodeId_clear(&id); }
    } release{signal};
    // The context is set before the data source is attached, because readMirroredValue
    // dereferences it without a test.
    checkDistilleryStatus(UA_Server_setNodeContext(server.handle(), signal, const_cast<int *>(source)));
    // There is no write callback, and the access level below is read-only: values change through
    // the source variable alone.
    UA_DataSource mirrored{readMirroredValue, nullptr};
    checkDistilleryStatus(UA_Server_setVariableNode_dataSource(server.handle(), signal, mirrored));
    checkDistilleryStatus(UA_Server_writeDataType(server.handle(), signal, UA_TYPES[UA_TYPES_DOUBLE].typeId));
    checkDistilleryStatus(UA_Server_writeValueRank(server.handle(), signal, kScalarRank));
    checkDistilleryStatus(UA_Server_writeAccessLevel(server.handle(), signal, UA_ACCESSLEVELMASK_READ));

    // Copies unit and range from the source variable so that signal and source agree. The variant
    // carries its own data type, so one loop body handles both structures; Owned releases it on
    // each round, also when a write throws.
    for (const char *property : {"EngineeringUnits", "EURange"}) {
        UA_NodeId sourceProperty = requirePadimChild(server, own(static_cast<unsigned int>(*source)), 0, property);
        Owned<UA_Variant> value(&UA_TYPES[UA_TYPES_VARIANT]);
        const UA_StatusCode status = UA_Server_readValue(server.handle(), sourceProperty, &value.value);
        UA_NodeId_clear(&sourceProperty);
        checkDistilleryStatus(status);
        writePadimProperty(server, signal, 0, property, value.value.data, value.value.type);
    }
    addDictionaryReference(server, signal, temperature ? kTemperatureEntry : kLevelEntry);
}

} // namespace

// The array order is the load order. PA-DIM builds on DI, so DI must stay ahead of it. The entries
// are views into the embedded data and copy nothing.
const EmbeddedNodeset (&companionNodesets())[4] {
    static const EmbeddedNodeset sets[4] = {
        {"DI", {zo_nodeset_di_begin, static_cast<std::size_t>(zo_nodeset_di_end - zo_nodeset_di_begin)}},
        {"IRDI", {zo_nodeset_irdi_begin, static_cast<std::size_t>(zo_nodeset_irdi_end - zo_nodeset_irdi_begin)}},
        {"PA-DIM", {zo_nodeset_padim_begin, static_cast<std::size_t>(zo_nodeset_padim_end - zo_nodeset_padim_begin)}},
        {"DEXPI", {zo_nodeset_dexpi_begin, static_cast<std::size_t>(zo_nodeset_dexpi_end - zo_nodeset_dexpi_begin)}},
    };
    return sets;
}

// Anything but plain Good throws, including the Uncertain codes. Nodes added before the failure
// are not rolled back here.
void checkDistilleryStatus(UA_StatusCode status) {
    if (status != UA_STATUSCODE_GOOD)
        throw std::runtime_error(std::string("Distillery information model: ") + UA_StatusCode_name(status));
}

// Namespace indices are assigned when a nodeset is loaded, so they are resolved by URI instead of
// being fixed in code. An unknown URI throws.
UA_UInt16 namespaceIndexOf(zenk::Server &server, const char *uri) {
    std::size_t index = 0;
    checkDistilleryStatus(UA_Server_getNamespaceByName(server.handle(), UA_STRING(const_cast<char *>(uri)), &index));
    return static_cast<UA_UInt16>(index);
}

// Must run before buildDistilleryAddressSpace, which takes the returned map to choose the type of
// each node it creates.
DistilleryTypeMap loadCompanionModels(zenk::Server &server) {
    for (const EmbeddedNodeset &set : companionNodesets()) {
        // The byte string is a view of the embedded nodeset, not an allocation, and must not be
        // cleared.
        UA_ByteString document{set.document.size(),
                               reinterpret_cast<UA_Byte *>(const_cast<char *>(set.document.data()))};
        checkDistilleryStatus(UA_Server_loadNodeset(server.handle(), &document));
    }
    addSimulatedVariableType(server, kSimulatedTemperatureType, "SimulatedTemperatureType", kTemperatureEntry);
    addSimulatedVariableType(server, kSimulatedLevelType, "SimulatedLevelType", kLevelEntry);

    const UA_UInt16 di = namespaceIndexOf(server, kDiUri);
    const UA_UInt16 dexpi = namespaceIndexOf(server, kDexpiUri);
    const zenk::NodeId group(di, kDiFunctionalGroupType);
    const zenk::NodeId analogUnitRange(0, UA_NS0ID_ANALOGUNITRANGETYPE);
    const zenk::NodeId temperatureType(kNamespace, kSimulatedTemperatureType);
    const zenk::NodeId levelType(kNamespace, kSimulatedLevelType);
    using namespace distillery;
    // Ids without an entry, such as kState or kCycle, receive the base type that typeFor is given
    // as fallback.
    return DistilleryTypeMap{
        {kSystem, zenk::NodeId(dexpi, kProcessPlantType)},
        {kIdentification, group},
        {kStatus, group},
        {kSetpoint, analogUnitRange},
        {kSimulationSpeed, analogUnitRange},
        {kKettle, zenk::NodeId(dexpi, kVesselType)},
        {kKettleLevel, levelType},
        {kTemperature, temperatureType},
        {kWashStart, analogUnitRange},
        {kDistillate, zenk::NodeId(dexpi, kTankType)},
        {kDistillateLevel, levelType},
        {kActuators, group},
        {kEvents, group},
    };
}

// Needs both the loaded companion models and the finished distillery nodes. Units come first,
// because each transmitter copies them from its source variable.
void addCompanionInstruments(zenk::Server &server) {
    using namespace distillery;
    for (unsigned int id : {kKettleLevel, kWashStart, kDistillateLevel})
        setEngineeringUnits(server, id, "P1", "%", "percent of vessel capacity", 0.0, 100.0);
    for (unsigned int id : {kTemperature, kSetpoint})
        setEngineeringUnits(server, id, "CEL", "\u00b0C", "degree Celsius", 0.0, 120.0);
    // The range is descriptive metadata; whether a written speed is accepted is decided by
    // setSpeed in the model.
    setEngineeringUnits(server, kSimulationSpeed, "C62", "1", "simulation seconds per real second", 0.1, 100.0);

    addDictionaryReference(server, own(kTemperature), kTemperatureEntry);
    addDictionaryReference(server, own(kKettleLevel), kLevelEntry);
    addDictionaryReference(server, own(kDistillateLevel), kLevelEntry);

    // The carrier argument is the vessel that gets the device as a component: two transmitters sit
    // on the kettle, one on the distillate tank.
    addPadimTransmitter(server, kTransmitters[0], "KettleTemperatureTransmitter", kKettle, &gKettleTemperatureSource);
    addPadimTransmitter(server, kTransmitters[1], "KettleLevelTransmitter", kKettle, &gKettleLevelSource);
    addPadimTransmitter(server, kTransmitters[2], "DistillateLevelTransmitter", kDistillate, &gDistillateLevelSource);

    const UA_UInt16 dexpi = namespaceIndexOf(server, kDexpiUri);
    addDexpiEquipment(server, 1511, "FillValveDevice", kShutOffValveType, kFillValve);
    addDexpiEquipment(server, 1512, "DrainValveDevice", kShutOffValveType, kDrainValve);
    addDexpiEquipment(server, 1513, "HeaterDevice", kElectricHeaterType, kHeater);
    addForwardReference(server, own(kKettle), UA_NODEID_NUMERIC(dexpi, kHasAssociation), own(kDistillate));
}

} // namespace zenk::orvel
