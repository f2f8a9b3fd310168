// Keeps the distillery variables and the process model in step, one pass every 100 ms on the server thread.
#pragma once

#include <zenk/orvel/simulation/DistilleryModel.hpp>
#include <zenk/server.hpp>

#include <cstdint>
#include <string>

namespace zenk::orvel {

/// What the variables show: levels and temperature in tenths, so that small moves cause no write.
struct DisplaySnapshot {
    std::int32_t state = 0;
    std::int32_t kettleLevelTenths = 0;
    std::int32_t temperatureTenths = 0;
    std::int32_t distillateLevelTenths = 0;
    bool fillValve = false, drainValve = false, heater = false, operating = false, manualControl = false;
    double setpoint = 85.0;
    double speed = 1.0;
    std::int32_t cycle = 0;

    bool operator==(const DisplaySnapshot &) const = default; // doubles exactly; a NaN is never equal
};

DisplaySnapshot makeDisplaySnapshot(const DistilleryState &state);
/// The batch event text of a state; empty outside 0..4.
std::string batchStateEventText(BatchState state);

// Threading: the server's thread only (inside its repeated callback); reaches the model through its locked calls.
class DistilleryBinding {
public:
    DistilleryBinding(zenk::Server &server, DistilleryModel &model, bool quiet);

    /// One pass: client writes into the model, the model into the variables, a batch event when the state or
    /// the cycle changed. Throws what the server library throws; what was done before stays done.
    void synchronize();
    void writeVariable(unsigned int id, zenk::Variant value);

private:
    void publish(const DistilleryState &state);
    void recordEvent(const DistilleryState &state);

    zenk::Server &server_;
    DistilleryModel &model_;
    bool quiet_;
    double lastSpeed_;
    bool lastManualControl_ = false;
    bool lastFillValve_ = false, lastDrainValve_ = false, lastHeater_ = false;
    DisplaySnapshot lastDisplay_;
    bool published_ = false;
    std::int32_t lastEventState_ = 0;
    bool eventRecorded_ = false;
    std::int32_t lastEventCycle_ = -1;
    std::int32_t eventCount_ = 0;
};

} // namespace zenk::orvel
