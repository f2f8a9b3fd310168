// The parameters of a benchmark run except its duration.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zenk::orvel {

struct PerformanceWorkload {
    std::vector<std::string> nodeIds;
    std::uint32_t readsPerRequest = 1;
    std::uint32_t clients = 1;
    std::uint32_t outstandingPerClient = 1000;
};

} // namespace zenk::orvel
