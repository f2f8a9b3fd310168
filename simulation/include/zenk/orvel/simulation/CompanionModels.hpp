// The companion models (DI, IRDI dictionary, PA-DIM, DEXPI) and the instruments that dress the distillery.
#pragma once

#include <zenk/orvel/simulation/DistilleryServer.hpp>

#include <string_view>

namespace zenk::orvel {

namespace companion {
inline constexpr const char *kDiUri = "http://opcfoundation.org/UA/DI/";
inline constexpr const char *kIrdiUri = "http://opcfoundation.org/UA/Dictionary/IRDI";
inline constexpr const char *kPadimUri = "http://opcfoundation.org/UA/PADIM/";
inline constexpr const char *kDexpiUri = "http://opcfoundation.org/UA/DEXPI/";
inline constexpr const char *kUneceUri = "http://www.opcfoundation.org/UA/units/un/cefact";
inline constexpr const char *kTemperatureEntry = "0112/2///61987#ABA927#005";
inline constexpr const char *kLevelEntry = "0112/2///61987#ABH329#002";
inline constexpr unsigned int kSimulatedTemperatureType = 3001, kSimulatedLevelType = 3002;
inline constexpr unsigned int kDiDeviceSet = 5001, kDiFunctionalGroupType = 1005;
inline constexpr unsigned int kPadimType = 1009, kSignalSetType = 1021, kAnalogSignalType = 1022,
                              kAnalogSignalVariableType = 1111;
inline constexpr unsigned int kProcessPlantType = 1300, kVesselType = 1425, kTankType = 1663, kShutOffValveType = 1845,
                              kElectricHeaterType = 1557, kHasAssociation = 1058;
inline constexpr unsigned int kTransmitters[] = {1701, 1702, 1703};
inline constexpr unsigned int kSignalSetOffset = 10, kMeasurementOffset = 20;
} // namespace companion

/// A NodeSet2 document built into the program.
struct EmbeddedNodeset {
    const char *name;
    std::string_view document;
};
/// DI, IRDI dictionary, PA-DIM and the project's DEXPI subset, in loading order.
const EmbeddedNodeset (&companionNodesets())[4];

/// Throws std::runtime_error "Distillery information model: <status name>" for every status but Good.
void checkDistilleryStatus(UA_StatusCode status);
/// Index of the namespace; a missing one fails through checkDistilleryStatus.
UA_UInt16 namespaceIndexOf(zenk::Server &server, const char *uri);

/// Loads the four companion models, adds the two simulated variable types and returns the type map.
DistilleryTypeMap loadCompanionModels(zenk::Server &server);
/// Units, ranges and dictionary references on the distillery variables; the PA-DIM transmitters, the DEXPI
/// equipment and the kettle's association with the distillate tank. Needs the address space and the types.
void addCompanionInstruments(zenk::Server &server);

} // namespace zenk::orvel
