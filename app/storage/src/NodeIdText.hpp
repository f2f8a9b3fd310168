#pragma once

#include <string>

namespace zenk::orvel {

// True when the OPC UA stack's NodeId parser accepts the text form.
bool isNodeIdText(const std::string& text);

// False in a build without the stack's parser, where every non-empty text is taken.
bool nodeIdParserAvailable();

}  // namespace zenk::orvel
