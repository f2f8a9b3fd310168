// The stand-in application of the kill test: supervises a real child, reports its pid, then waits to be killed.
#pragma once

namespace zenk::orvel {

inline constexpr const char *kSupervisorHelperFlag = "--supervisor-helper";
/// argv[2] is the port, argv[3] (optional) the child program; prints "RUNNING <child pid>" once the child is ready; never returns normally.
int runSupervisorHelper(int argc, char **argv);

} // namespace zenk::orvel
