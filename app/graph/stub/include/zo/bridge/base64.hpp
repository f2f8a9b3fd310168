// Stand-in until app/bridge provides it (zo_json).
#pragma once

#include <string>

namespace zenk::orvel {
std::string base64Encode(const std::string& data);
}
