// The text and the name of a status code as operations write them into messages.
#pragma once

#include <cstdint>
#include <string>

namespace zenk::orvel {

// "BadNotFound (0x803E0000)": the symbolic name and the code as eight hex digits.
std::string statusCodeText(std::uint32_t status);
// The symbolic name alone ("Unknown StatusCode" for codes outside the stack's table).
std::string statusCodeName(std::uint32_t status);

} // namespace zenk::orvel
