// A page item of the information-model export ("informationModelExport"), sent unchanged.
#pragma once

#include <nlohmann/json.hpp>

namespace zenk::orvel {

struct InformationModelExportNotification {
    nlohmann::ordered_json item;
};

} // namespace zenk::orvel
