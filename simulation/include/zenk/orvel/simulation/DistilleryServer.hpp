// The distillery demo server: its options, its address space and its main routine.
#pragma once

#include <zenk/server.hpp>

#include <cstdint>
#include <functional>
#include <map>

namespace zenk::orvel {

/// Numeric identifier of a distillery node (namespace 1) to the NodeId of its type definition.
using DistilleryTypeMap = std::map<unsigned int, zenk::NodeId>;

/// Fixed identifiers of the distillery nodes in namespace 1.
namespace distillery {
inline constexpr unsigned int kSystem = 1000, kIdentification = 1100, kName = 1101, kManufacturer = 1102,
                              kModelNumber = 1103, kStatus = 1200, kState = 1201, kCycle = 1202, kOperating = 1203,
                              kSetpoint = 1204, kManualControl = 1205, kSimulationSpeed = 1206, kKettle = 1300,
                              kKettleLevel = 1301, kTemperature = 1302, kWashStart = 1303, kDistillate = 1400,
                              kDistillateLevel = 1401, kActuators = 1500, kFillValve = 1501, kDrainValve = 1502,
                              kHeater = 1503, kEvents = 1600, kEventCount = 1601, kLastEventTime = 1602,
                              kLastEventMessage = 1603, kLastEventState = 1604, kStart = 2001, kShutdown = 2002;
inline constexpr UA_UInt16 kNamespace = 1;
inline constexpr const char *kApplicationUri = "urn:zenk:distillery";
inline constexpr std::uint16_t kDefaultPort = 4840;
inline constexpr double kSyncIntervalMs = 100.0;
} // namespace distillery

struct DistilleryOptions {
    std::uint16_t port = distillery::kDefaultPort;
    bool sim = false;
    double simSpeed = 1.0;
    bool quiet = false;
    bool localhostOnly = false;
    // Listening beyond localhost is the user's explicit choice ("--allow-remote"); without it the server
    // listens on the loopback addresses only, so no other host can open an anonymous session.
    bool allowRemote = false;
};

using DistilleryReady = std::function<void()>;
using DistilleryStopPredicate = std::function<bool()>;
using CompanionModelLoader = std::function<DistilleryTypeMap(zenk::Server &)>;
using InstrumentBuilder = std::function<void(zenk::Server &)>;

/// Parses argv[1..argc-1] into options; false when the routine must end at once with exitCode (usage, errors).
bool parseDistilleryOptions(int argc, char **argv, DistilleryOptions &options, int &exitCode);
void printDistilleryUsage(const char *programName);
void printDistilleryBanner(const DistilleryOptions &options);

/// Creates the distillery's own nodes (Objects/DistillingSystem and below, the Start and Shutdown methods).
/// shutdownFlag must outlive the server; throws what the server library throws.
void buildDistilleryAddressSpace(zenk::Server &server, bool *shutdownFlag, double initialSpeed,
                                 const DistilleryTypeMap &types);

/// The main routine: options, model thread, server start, the ready callback and the run loop until a signal,
/// the Shutdown method or the stop predicate. Returns the exit code (0 after an orderly end, 1 on failure).
int runDistilleryServer(int argc, char **argv, DistilleryReady ready, DistilleryStopPredicate stop,
                        CompanionModelLoader loader, InstrumentBuilder instruments);

} // namespace zenk::orvel
