// The application's status vocabulary: the text of a status code as operations write it into messages.
#pragma once

#include <cstdint>
#include <string>

namespace zenk::orvel {

// "BadNotFound (0x803E0000)": the symbolic name and the code as eight hex digits.
std::string statusCodeText(std::uint32_t status);

} // namespace zenk::orvel
