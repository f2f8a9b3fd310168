// A fresh process in which no thread can be created (its address space is capped before any thread ran), to
// show how the model and the simulation mode handle a failed thread creation.
#pragma once

namespace zenk::orvel {

inline constexpr const char *kThreadFailureProbeFlag = "--thread-failure-probe";
inline constexpr int kProbeCannotCap = 20;
/// argv[2] "model": 0 when startSimulationThread throws std::system_error and the model does not claim to run.
/// argv[2] "child": the simulation mode's exit code.
int runThreadFailureProbe(int argc, char **argv);

} // namespace zenk::orvel
