// The simulation server's state as a page item ("simulationState"), sent unchanged.
#pragma once

#include <nlohmann/json.hpp>

namespace zenk::orvel {

struct SimulationNotification {
    nlohmann::ordered_json item;
};

} // namespace zenk::orvel
