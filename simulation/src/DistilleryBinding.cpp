// The synchronisation pass between the distillery variables and the process model.
#include <zenk/orvel/simulation/DistilleryBinding.hpp>
#include <zenk/orvel/simulation/DistilleryServer.hpp>

#include <cmath>
#include <cstdio>
#include <optional>

namespace zenk::orvel {

namespace {

using namespace distillery;

// The variable's value when it is a scalar of type T; nothing for an empty (null) or mistyped value, which a
// client can write. Such a value counts as a change the model refuses, so the pass writes the model's value back
// instead of failing on it in every pass from then on.
template <typename T>
std::optional<T> readScalar(zenk::Server &server, unsigned int id, UA_UInt32 typeIndex) {
    // T must be the C type belonging to typeIndex; the check below compares the index with the
    // stored value, not with T.
    zenk::Variant value = server.readValue(zenk::NodeId(kNamespace, id));
    // Data types are compared by address, since built-in types are represented by their entries in
    // UA_TYPES.
    if (!value.isScalar() || value.type() != &UA_TYPES[typeIndex]) return std::nullopt;
    return *static_cast<const T *>(value.data());
}

// Makes a deep copy, so the small helpers below can pass the address of a local and return the
// variant.
zenk::Variant scalarOf(const void *value, UA_UInt32 typeIndex) {
    zenk::Variant v;
    v.setScalarCopy(value, &UA_TYPES[typeIndex]);
    return v;
}
zenk::Variant boolValue(bool b) {
    UA_Boolean v = b;
    return scalarOf(&v, UA_TYPES_BOOLEAN);
}
zenk::Variant doubleValue(double d) { return scalarOf(&d, UA_TYPES_DOUBLE); }
zenk::Variant int32Value(std::int32_t i) { return scalarOf(&i, UA_TYPES_INT32); }
zenk::Variant textValue(const std::string &text) {
    // Borrows the characters and takes the length from the string, so embedded zeros survive;
    // scalarOf then makes the copy.
    UA_String s{text.size(), reinterpret_cast<UA_Byte *>(const_cast<char *>(text.data()))};
    return scalarOf(&s, UA_TYPES_STRING);
}

} // namespace

// Reduces the state to what decides whether a publish is due. Levels and temperature are rounded
// to tenths: 78.42 and 78.44 both become 784 and count as equal, while 78.46 becomes 785 and
// triggers a publish. Setpoint and speed are compared unrounded.
DisplaySnapshot makeDisplaySnapshot(const DistilleryState &s) {
    DisplaySnapshot d;
    d.state = static_cast<std::int32_t>(s.state);
    d.kettleLevelTenths = static_cast<std::int32_t>(std::lround(s.kettleLevel * 10));
    d.temperatureTenths = static_cast<std::int32_t>(std::lround(s.temperature * 10));
    d.distillateLevelTenths = static_cast<std::int32_t>(std::lround(s.distillateLevel * 10));
    d.fillValve = s.fillValve;
    d.drainValve = s.drainValve;
    d.heater = s.heater;
    d.operating = s.operating;
    d.manualControl = s.manualControl;
    d.setpoint = s.setpoint;
    d.speed = s.speed;
    d.cycle = s.cycle;
    return d;
}

std::string batchStateEventText(BatchState state) {
    switch (state) {
    case BatchState::Idle: return "Kettle empty: idle, awaiting next batch";
    case BatchState::Filling: return "Batch started: filling kettle with wash";
    case BatchState::Heating: return "Kettle full: heating wash to setpoint";
    case BatchState::Distilling: return "At setpoint: distilling wash into spirit";
    case BatchState::Draining: return "Yield target reached: draining spent wash";
    }
    // Reached for a value outside the listed states; the event text is then empty.
    return {};
}

// Starting from the model's speed means an initial variable of the same value is not mistaken for
// a client's write.
DistilleryBinding::DistilleryBinding(zenk::Server &server, DistilleryModel &model, bool quiet)
    : server_(server), model_(model), quiet_(quiet), lastSpeed_(model.snapshot().speed) {}

// Stamps the value with the time of the write as its source timestamp.
void DistilleryBinding::writeVariable(unsigned int id, zenk::Variant value) {
    zenk::DataValue dv(std::move(value));
    dv.sourceTimestamp = zenk::DateTime::now();
    dv.hasSourceTimestamp = true;
    server_.writeDataValue(zenk::NodeId(kNamespace, id), dv);
}

// One pass first hands client writes to the model, then takes a second snapshot and publishes from
// that. A client change is recognised by comparing a variable with the value last published, so
// the last* members must match what publish wrote.
void DistilleryBinding::synchronize() {
    const DistilleryState s1 = model_.snapshot();

    const std::optional<double> speed = readScalar<UA_Double>(server_, kSimulationSpeed, UA_TYPES_DOUBLE);
    const bool speedChanged = !speed || !(*speed == lastSpeed_);
    // A missing or refused speed is overwritten with the model's. An accepted one is published
    // further down, which also updates lastSpeed_, so it is not handed over again in the next
    // pass.
    if (speedChanged && (!speed || !model_.setSpeed(*speed))) writeVariable(kSimulationSpeed, doubleValue(s1.speed));

    const std::optional<bool> manual = readScalar<UA_Boolean>(server_, kManualControl, UA_TYPES_BOOLEAN);
    const std::optional<bool> fill = readScalar<UA_Boolean>(server_, kFillValve, UA_TYPES_BOOLEAN);
    const std::optional<bool> drain = readScalar<UA_Boolean>(server_, kDrainValve, UA_TYPES_BOOLEAN);
    const std::optional<bool> heater = readScalar<UA_Boolean>(server_, kHeater, UA_TYPES_BOOLEAN);
    // A null actuator value is a change that is not taken: the model's value is published again.
    const bool fillWritten = fill && *fill != lastFillValve_;
    const bool drainWritten = drain && *drain != lastDrainValve_;
    const bool heaterWritten = heater && *heater != lastHeater_;
    const bool actuatorsChanged = !fill || !drain || !heater || fillWritten || drainWritten || heaterWritten;
    // A null or mistyped mode keeps the last known one and so does not switch control.
    const bool manualControl = manual.value_or(lastManualControl_);
    // Actuator writes reach the model in manual mode or when the mode changes. In automatic mode a
    // client that sets Heater to true while the model has false just triggers a publish, which
    // writes false back. Actuators the client left alone are passed with their current model
    // value.
    if (manualControl != lastManualControl_ || (manualControl && actuatorsChanged))
        model_.setManualControl(manualControl, fillWritten ? *fill : s1.fillValve,
                                drainWritten ? *drain : s1.drainValve, heaterWritten ? *heater : s1.heater);

    // The second snapshot includes the effect of the commands just given; publishing s1 would undo
    // the client's change on the server.
    const DistilleryState s2 = model_.snapshot();
    const DisplaySnapshot display = makeDisplaySnapshot(s2);
    if (!published_ || !(display == lastDisplay_) || actuatorsChanged || speedChanged || !manual) {
        publish(s2);
        lastDisplay_ = display;
        published_ = true;
    }
    // Runs even when nothing was published, as it keeps its own record of state and cycle.
    recordEvent(s2);
}

void DistilleryBinding::publish(const DistilleryState &s) {
    writeVariable(kState, textValue(batchStateName(s.state)));
    writeVariable(kCycle, int32Value(s.cycle));
    writeVariable(kOperating, boolValue(s.operating));
    writeVariable(kSetpoint, doubleValue(s.setpoint));
    writeVariable(kSimulationSpeed, doubleValue(s.speed));
    writeVariable(kManualControl, boolValue(s.manualControl));
    writeVariable(kKettleLevel, doubleValue(s.kettleLevel));
    writeVariable(kTemperature, doubleValue(s.temperature));
    writeVariable(kWashStart, doubleValue(s.washStart));
    writeVariable(kDistillateLevel, doubleValue(s.distillateLevel));
    writeVariable(kFillValve, boolValue(s.fillValve));
    writeVariable(kDrainValve, boolValue(s.drainValve));
    writeVariable(kHeater, boolValue(s.heater));
    // Remembering the published values keeps the next pass from taking this write for a client's.
    lastSpeed_ = s.speed;
    lastManualControl_ = s.manualControl;
    lastFillValve_ = s.fillValve;
    lastDrainValve_ = s.drainValve;
    lastHeater_ = s.heater;
}

void DistilleryBinding::recordEvent(const DistilleryState &s) {
    const auto state = static_cast<std::int32_t>(s.state);
    if (eventRecorded_ && state == lastEventState_ && s.cycle == lastEventCycle_) return;
    // Must be evaluated before the members below are overwritten. The first event and those with a
    // new state get the prefix, for example "cycle 3: Kettle full: heating wash to setpoint"; if
    // the cycle alone changed, the text goes without it.
    const bool withCycle = !(eventRecorded_ && state == lastEventState_);
    lastEventState_ = state;
    eventRecorded_ = true;
    lastEventCycle_ = s.cycle;

    std::string text = batchStateEventText(s.state);
    if (withCycle) text = "cycle " + std::to_string(s.cycle) + ": " + text;
    eventCount_ += 1;
    writeVariable(kEventCount, int32Value(eventCount_));
    const UA_DateTime now = zenk::DateTime::now();
    writeVariable(kLastEventTime, scalarOf(&now, UA_TYPES_DATETIME));
    writeVariable(kLastEventMessage, textValue(text));
    writeVariable(kLastEventState, textValue(batchStateName(s.state)));
    // Quiet mode silences the console; the event variables are written either way.
    if (!quiet_) {
        std::printf("  [event] %s\n", text.c_str());
        std::fflush(stdout);
    }
}

} // namespace zenk::orvel
