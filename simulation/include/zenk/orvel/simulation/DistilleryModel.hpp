// The distillery's process model: one batch still stepped on a thread of its own; knows nothing of OPC UA.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zenk::orvel {

enum class BatchState : std::int32_t { Idle = 0, Filling = 1, Heating = 2, Distilling = 3, Draining = 4 };

/// "Idle", "Filling", ...; a value outside 0..4 is "Idle".
const char *batchStateName(BatchState state) noexcept;

/// A copy of the model's process values (timeInState excluded).
struct DistilleryState {
    BatchState state = BatchState::Idle;
    double kettleLevel = 0.0;
    double temperature = 20.0;
    bool fillValve = false;
    bool drainValve = false;
    bool heater = false;
    double distillateLevel = 0.0;
    double setpoint = 85.0;
    double speed = 1.0;
    bool operating = true;
    bool manualControl = false;
    double washStart = 0.0;
    std::int32_t cycle = 0;
};

// Threading: the model thread steps under the mutex; snapshot, setSpeed and setManualControl take it from any
// thread; stop is called by the owner, never by the model thread. The destructor stops the thread.
class DistilleryModel {
public:
    static constexpr double kMinSpeed = 0.1;
    static constexpr double kMaxSpeed = 100.0;
    static constexpr double kStepSeconds = 0.1;    // real seconds between steps
    static constexpr double kFillRate = 5.0;       // percent per simulated second
    static constexpr double kDrainRate = 10.0;     // percent per simulated second
    static constexpr double kHeatRate = 2.0;       // degrees Celsius per simulated second
    static constexpr double kCoolRate = 0.5;       // degrees Celsius per simulated second
    static constexpr double kDistillRate = 0.5;    // percent per simulated second
    static constexpr double kAmbient = 20.0;       // degrees Celsius, also of fresh wash
    static constexpr double kYieldFraction = 0.12; // distillate target per unit of washStart
    static constexpr double kIdlePause = 2.0;      // simulated seconds before the next batch
    static constexpr double kFull = 100.0;

    DistilleryModel() = default;
    ~DistilleryModel();
    DistilleryModel(const DistilleryModel &) = delete;
    DistilleryModel &operator=(const DistilleryModel &) = delete;

    /// Ends and joins the thread; does nothing when none runs. The model can be started again.
    void stop();
    [[nodiscard]] bool isRunning() const noexcept { return running_.load(); }
    [[nodiscard]] DistilleryState snapshot() const;
    /// False (nothing changes) for a speed that is not finite or outside 0.1..100.
    bool setSpeed(double speed);
    /// The actuators are taken only when manual is true.
    void setManualControl(bool manual, bool fill, bool drain, bool heater);

    /// Advances by dt simulated seconds; the caller holds the mutex (tests call it on an idle model).
    void step(double dt, bool verbose);

private:
    friend void startSimulationThread(DistilleryModel &model, double speed, bool verbose);
    friend void simulationThreadMain(DistilleryModel &model, bool verbose);
    void enterState(BatchState next, bool verbose);
    void stepManual(double dt);
    void stepAutomatic(double dt, bool verbose);

    mutable std::mutex mutex_;
    std::condition_variable wakeUp_;
    DistilleryState s_;
    double timeInState_ = 0.0;
    bool stopRequested_ = false;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

/// Resets the process, sets the speed and starts the thread; a running model is left alone. Throws
/// std::invalid_argument "sim speed must be between 0.1 and 100" for a bad speed, std::system_error when no thread
/// can be made (the model is then not running).
void startSimulationThread(DistilleryModel &model, double speed, bool verbose);
/// The thread body: a step every 100 ms until stop.
void simulationThreadMain(DistilleryModel &model, bool verbose);

} // namespace zenk::orvel
