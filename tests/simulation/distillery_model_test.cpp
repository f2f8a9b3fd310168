// The process model: the automatic batch at speeds 1 and 100, manual control, speeds and the thread.
#include <zenk/orvel/simulation/DistilleryModel.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <thread>

namespace zenk::orvel {
namespace {

// Steps an idle model (no thread) as the thread would, with the verbose lines off.
void run(DistilleryModel &model, double dt, int steps) {
    for (int i = 0; i < steps; ++i) model.step(dt, false);
}

TEST(DistilleryModel, IdleTurnsIntoFillingAfterTwentyStepsAtSpeedOne) {
    DistilleryModel model;
    // Nineteen steps of 0.1 s make 1.9 s and the twentieth makes 2.0 s, so the two checks pin the
    // idle wait from both sides. The cycle counter moves together with the change to Filling.
    run(model, 0.1, 19);
    EXPECT_EQ(model.snapshot().state, BatchState::Idle);
    run(model, 0.1, 1);
    EXPECT_EQ(model.snapshot().state, BatchState::Filling);
    EXPECT_EQ(model.snapshot().cycle, 1);
}

TEST(DistilleryModel, SpeedHundredRunsTheBatchInLargeSteps) {
    DistilleryModel model;
    model.step(10, false); // Idle -> Filling
    ASSERT_EQ(model.snapshot().state, BatchState::Filling);
    model.step(10, false);
    model.step(10, false);
    ASSERT_EQ(model.snapshot().state, BatchState::Heating);
    // Heating adds 2 degrees per second, so a 10 s step adds 20: from 20 degrees at the start to
    // 40, 60 and 80, with the state unchanged below 100.
    for (double expected : {40.0, 60.0, 80.0}) {
        model.step(10, false);
        EXPECT_DOUBLE_EQ(model.snapshot().temperature, expected);
        EXPECT_EQ(model.snapshot().state, BatchState::Heating);
    }
    model.step(10, false);
    EXPECT_DOUBLE_EQ(model.snapshot().temperature, 100.0);
    ASSERT_EQ(model.snapshot().state, BatchState::Distilling);
    EXPECT_DOUBLE_EQ(model.snapshot().washStart, 100.0);
    // Distilling loses half a degree and moves half a unit per second: one 10 s step gives 95
    // degrees and 5 in the distillate, and the third step reaches 15, where the state changes.
    model.step(10, false);
    EXPECT_DOUBLE_EQ(model.snapshot().temperature, 95.0);
    EXPECT_DOUBLE_EQ(model.snapshot().distillateLevel, 5.0);
    model.step(10, false);
    EXPECT_EQ(model.snapshot().state, BatchState::Distilling);
    model.step(10, false);
    EXPECT_EQ(model.snapshot().state, BatchState::Draining);
    EXPECT_DOUBLE_EQ(model.snapshot().distillateLevel, 15.0);
}

TEST(DistilleryModel, ManualHeaterAboveSetpointFallsHalfADegreePerSecondButNotBelowIt) {
    DistilleryModel model;
    run(model, 10, 1); // Filling
    run(model, 10, 2); // Heating
    run(model, 10, 4); // 100 degrees, Distilling
    ASSERT_DOUBLE_EQ(model.snapshot().temperature, 100.0);
    model.setManualControl(true, false, false, true);
    model.step(1, false);
    EXPECT_DOUBLE_EQ(model.snapshot().temperature, 99.5);
    // 100 s at half a degree per second would take 99.5 down to 49.5, but with the heater on the
    // fall ends at the setpoint of 85. With the heater off, the next long step goes on down to 20.
    model.step(100, false);
    EXPECT_DOUBLE_EQ(model.snapshot().temperature, 85.0);
    EXPECT_EQ(model.snapshot().state, BatchState::Distilling);
    model.setManualControl(true, false, false, false);
    model.step(1000, false);
    EXPECT_DOUBLE_EQ(model.snapshot().temperature, 20.0);
}

TEST(DistilleryModel, ManualFillIntoAFullKettleNeitherAddsNorCools) {
    DistilleryModel model;
    run(model, 10, 3); // full kettle, Heating entered
    run(model, 10, 2); // 60 degrees
    ASSERT_DOUBLE_EQ(model.snapshot().kettleLevel, 100.0);
    ASSERT_DOUBLE_EQ(model.snapshot().temperature, 60.0);
    // Fill valve (second argument) and heater (fourth) are on together. One second of heating
    // gives 60 + 2 = 62; cooling by incoming liquid would show as a lower value.
    model.setManualControl(true, true, false, true);
    model.step(1, false);
    EXPECT_DOUBLE_EQ(model.snapshot().kettleLevel, 100.0);
    EXPECT_DOUBLE_EQ(model.snapshot().temperature, 62.0); // only the heater rule
    EXPECT_DOUBLE_EQ(model.snapshot().distillateLevel, 0.0);
}

TEST(DistilleryModel, ManualDistillingStopsWhenTheKettleIsEmpty) {
    DistilleryModel model;
    run(model, 10, 7); // Distilling at 100 degrees, kettle full
    model.setManualControl(true, false, false, true);
    model.step(1000, false); // cools to the setpoint, then moves at most what is in the kettle
    DistilleryState s = model.snapshot();
    // How much the first long step moves is left open, but what leaves the kettle must arrive in
    // the distillate, so the sum stays at 100.
    EXPECT_DOUBLE_EQ(s.kettleLevel + s.distillateLevel, 100.0);
    EXPECT_LE(s.distillateLevel, 100.0);
    model.step(1000, false);
    EXPECT_DOUBLE_EQ(model.snapshot().kettleLevel, 0.0);
    EXPECT_DOUBLE_EQ(model.snapshot().distillateLevel, 100.0);
}

TEST(DistilleryModel, SpeedsOutsideTheRangeAreRefused) {
    // Values outside and exactly on the bounds 0.1 and 100. NaN compares false with both bounds,
    // so a check that merely rejects too small or too large would let it through.
    const struct {
        double speed;
        bool accepted;
    } cases[] = {{0.05, false},
                 {100.5, false},
                 {std::numeric_limits<double>::quiet_NaN(), false},
                 {std::numeric_limits<double>::infinity(), false},
                 {0.1, true},
                 {100, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.speed);
        DistilleryModel model;
        EXPECT_EQ(model.setSpeed(c.speed), c.accepted);
        EXPECT_EQ(model.snapshot().speed, c.accepted ? c.speed : 1.0);
        if (c.accepted) {
            EXPECT_NO_THROW(startSimulationThread(model, c.speed, false));
            model.stop();
        } else {
            // Where setSpeed answers false, the thread start throws, and it does so before the
            // model counts as running.
            EXPECT_THROW(startSimulationThread(model, c.speed, false), std::invalid_argument);
            EXPECT_FALSE(model.isRunning());
        }
    }
}

TEST(DistilleryModel, ThreadStepsStopsAtOnceAndRestartsWithAFreshBatch) {
    DistilleryModel model;
    startSimulationThread(model, 100, false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (model.snapshot().cycle == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(model.snapshot().cycle, 1);
    startSimulationThread(model, 5, false); // running: ignored
    EXPECT_EQ(model.snapshot().speed, 100);
    // A step covers 0.1 s of model time at speed 1 and 10 s at speed 100, which is one step per
    // 100 ms of real time. Ending within 90 ms shows that stop does not wait out the pause between
    // steps.
    const auto before = std::chrono::steady_clock::now();
    model.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(90));
    EXPECT_FALSE(model.isRunning());
    // At speed 1 the idle wait lasts 2 s, so reading cycle 0 right after the start does not race
    // with the first cycle of the new thread.
    startSimulationThread(model, 1, false);
    EXPECT_EQ(model.snapshot().cycle, 0);
    model.stop();
}

TEST(DistilleryModel, LeavingManualControlResumesTheFrozenState) {
    DistilleryModel model;
    run(model, 1, 3); // Filling, 1 s in
    ASSERT_EQ(model.snapshot().state, BatchState::Filling);
    model.setManualControl(true, false, false, false);
    // Under automatic control 300 s would carry the batch well past Filling; manual control has to
    // hold the state while time passes.
    run(model, 100, 3);
    EXPECT_EQ(model.snapshot().state, BatchState::Filling);
    model.setManualControl(false, false, false, false);
    model.step(1, false);
    EXPECT_TRUE(model.snapshot().fillValve);
    EXPECT_EQ(model.snapshot().state, BatchState::Filling);
}

} // namespace
} // namespace zenk::orvel
