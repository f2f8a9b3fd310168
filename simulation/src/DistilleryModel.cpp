// The batch still: automatic sequence, manual control and the stepping thread.
#include <zenk/orvel/simulation/DistilleryModel.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace zenk::orvel {

namespace {
// Simulates one batch still as a single state struct that a background thread advances in equal
// ticks. startSimulationThread checks the speed, resets the state and launches
// simulationThreadMain, which calls step until stop raises the stop flag and joins it. A step
// takes either the manual or the automatic path, and both change the same levels and temperature.
// mutex_ guards that state: snapshot, setSpeed and setManualControl take it themselves, whereas
// step and the functions below it rely on the thread already holding it.
bool validSpeed(double speed) {
    return std::isfinite(speed) && speed >= DistilleryModel::kMinSpeed && speed <= DistilleryModel::kMaxSpeed;
}
} // namespace

const char *batchStateName(BatchState state) noexcept {
    switch (state) {
    case BatchState::Filling: return "Filling";
    case BatchState::Heating: return "Heating";
    case BatchState::Distilling: return "Distilling";
    case BatchState::Draining: return "Draining";
    default: return "Idle";
    }
}

DistilleryModel::~DistilleryModel() {
    stop();
    if (thread_.joinable()) std::terminate();
}

void DistilleryModel::stop() {
    if (!running_.load() && !thread_.joinable()) return;
    {
        // Setting the flag under the mutex keeps it from landing between the thread's check and
        // its wait, where the wake-up would be lost. The lock ends before the join because the
        // thread needs the mutex to leave its wait.
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wakeUp_.notify_all();
    if (thread_.joinable()) thread_.join();
    running_.store(false);
}

DistilleryState DistilleryModel::snapshot() const {
    std::lock_guard lock(mutex_);
    return s_;
}

bool DistilleryModel::setSpeed(double speed) {
    if (!validSpeed(speed)) return false;
    std::lock_guard lock(mutex_);
    s_.speed = speed;
    return true;
}

void DistilleryModel::setManualControl(bool manual, bool fill, bool drain, bool heater) {
    std::lock_guard lock(mutex_);
    s_.manualControl = manual;
    // Leaving manual control keeps the actuators as they are; the next automatic step sets them to
    // suit its state.
    if (!manual) return;
    s_.fillValve = fill;
    s_.drainValve = drain;
    s_.heater = heater;
}

void DistilleryModel::enterState(BatchState next, bool verbose) {
    s_.state = next;
    timeInState_ = 0.0;
    // The kettle empties while distilling, so its starting level is kept for the test that ends
    // this state.
    if (next == BatchState::Distilling) s_.washStart = s_.kettleLevel;
    if (verbose) {
        std::printf("  -> %s\n", batchStateName(next));
        std::fflush(stdout);
    }
}

void DistilleryModel::step(double dt, bool verbose) {
    if (s_.manualControl)
        stepManual(dt);
    else
        stepAutomatic(dt, verbose);
}

// The batch state and timeInState_ stay untouched here, so automatic control later resumes in the
// state it was in.
void DistilleryModel::stepManual(double dt) {
    const bool fill = s_.fillValve, drain = s_.drainValve, heater = s_.heater;
    if (fill) {
        const double added = std::min(kFillRate * dt, kFull - s_.kettleLevel);
        s_.kettleLevel += added;
        // Mixing by share: if the added liquid is one fifth of the new level, the temperature
        // moves one fifth of the way to ambient.
        if (s_.kettleLevel > 0) s_.temperature += (kAmbient - s_.temperature) * added / s_.kettleLevel;
    }
    if (drain) s_.kettleLevel = std::max(s_.kettleLevel - kDrainRate * dt, 0.0);
    if (!heater) {
        s_.temperature = std::max(s_.temperature - kCoolRate * dt, kAmbient);
        return;
    }
    if (s_.temperature < s_.setpoint)
        s_.temperature = std::min(s_.temperature + kHeatRate * dt, s_.setpoint);
    else
        s_.temperature = std::max(s_.temperature - kCoolRate * dt, s_.setpoint);
    if (s_.temperature >= s_.setpoint && !fill && !drain) {
        // The smallest of the three limits wins, so the kettle cannot go below empty, the
        // distillate cannot pass full, and what leaves one arrives in the other.
        const double moved = std::min({kDistillRate * dt, s_.kettleLevel, kFull - s_.distillateLevel});
        s_.kettleLevel -= moved;
        s_.distillateLevel += moved;
    }
}

void DistilleryModel::stepAutomatic(double dt, bool verbose) {
    timeInState_ += dt;
    switch (s_.state) {
    case BatchState::Filling:
        s_.fillValve = true, s_.drainValve = false, s_.heater = false;
        s_.kettleLevel = std::min(s_.kettleLevel + kFillRate * dt, kFull);
        if (s_.kettleLevel > 0) {
            // Filling an empty kettle gives a share of 1, which sets the temperature straight to
            // ambient.
            const double f = std::min(kFillRate * dt / s_.kettleLevel, 1.0);
            s_.temperature = (1 - f) * s_.temperature + f * kAmbient;
        }
        if (s_.kettleLevel >= kFull) enterState(BatchState::Heating, verbose);
        break;
    case BatchState::Heating:
        s_.fillValve = false, s_.drainValve = false, s_.heater = true;
        // The last heating step may overshoot the setpoint; the distilling state then cools back
        // down to it.
        s_.temperature += kHeatRate * dt;
        if (s_.temperature >= s_.setpoint) enterState(BatchState::Distilling, verbose);
        break;
    case BatchState::Distilling: {
        const double t0 = s_.temperature;
        s_.fillValve = false, s_.drainValve = false, s_.heater = t0 < s_.setpoint;
        if (t0 < s_.setpoint)
            s_.temperature = t0 + kHeatRate * dt - (kDistillRate * dt / kYieldFraction) * 0.05;
        else
            s_.temperature = std::max(t0 - kCoolRate * dt, s_.setpoint);
        s_.kettleLevel = std::max(s_.kettleLevel - kDistillRate * dt, 0.0);
        s_.distillateLevel = std::min(s_.distillateLevel + kDistillRate * dt, kFull);
        // Were kYieldFraction 0.25, a wash that started at 80 would be finished at a distillate
        // level of 20.
        if (s_.distillateLevel >= s_.washStart * kYieldFraction) enterState(BatchState::Draining, verbose);
        break;
    }
    case BatchState::Draining:
        s_.fillValve = false, s_.drainValve = true, s_.heater = false;
        s_.kettleLevel = std::max(s_.kettleLevel - kDrainRate * dt, 0.0);
        if (s_.kettleLevel <= 0) enterState(BatchState::Idle, verbose);
        break;
    default:
        s_.fillValve = false, s_.drainValve = false, s_.heater = false;
        s_.distillateLevel = 0.0;
        if (s_.temperature > kAmbient) s_.temperature = std::max(s_.temperature - kCoolRate * dt, kAmbient);
        // Idle time accumulates even while not operating, so after a long rest the next batch
        // begins on the first step with operating set.
        if (s_.operating && timeInState_ >= kIdlePause) {
            s_.cycle += 1;
            enterState(BatchState::Filling, verbose);
        }
        break;
    }
}

void startSimulationThread(DistilleryModel &model, double speed, bool verbose) {
    if (!validSpeed(speed)) throw std::invalid_argument("sim speed must be between 0.1 and 100");
    {
        std::lock_guard lock(model.mutex_);
        if (model.running_.load()) return;
        model.s_ = DistilleryState{};
        model.timeInState_ = 0.0;
        model.s_.speed = speed;
        model.stopRequested_ = false;
        model.running_.store(true);
    }
    // Assigning to a std::thread that is still joinable terminates the program, so the finished
    // one is joined first. The mutex is free by now, so that thread can finish leaving.
    if (model.thread_.joinable()) model.thread_.join(); // a thread that ended by a stop, already finished
    try {
        model.thread_ = std::thread(simulationThreadMain, std::ref(model), verbose);
    } catch (...) {
        // No thread: the model must not claim to run, or the binding would publish a frozen process.
        model.running_.store(false);
        throw;
    }
}

void simulationThreadMain(DistilleryModel &model, bool verbose) {
    std::unique_lock lock(model.mutex_);
    while (!model.stopRequested_) {
        // Speed stretches the simulated time per step, not the step rate: at speed 10 each tick
        // advances ten times kStepSeconds.
        model.step(model.s_.speed * DistilleryModel::kStepSeconds, verbose);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(DistilleryModel::kStepSeconds);
        // The wait releases the mutex, which lets other threads read or change the state between
        // steps; the predicate ends it early on a stop.
        model.wakeUp_.wait_until(lock, deadline, [&model] { return model.stopRequested_; });
    }
    model.running_.store(false);
}

} // namespace zenk::orvel
