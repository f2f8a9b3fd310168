/*
 * Checks NodeId text with the OPC UA stack's parser where the build has it, and otherwise accepts
 * any text that is not empty.
 */
#include "NodeIdText.hpp"

#if ZO_STORAGE_HAVE_UA_STACK
#include "ua/ua.h"
#endif

namespace zenk::orvel {

#if ZO_STORAGE_HAVE_UA_STACK

bool isNodeIdText(const std::string& text) {
    UA_NodeId id;
    UA_NodeId_init(&id);
    UA_String source;
    source.length = text.size();
    source.data = reinterpret_cast<UA_Byte*>(const_cast<char*>(text.data()));
    const UA_StatusCode status = UA_NodeId_parse(&id, source);
    // Frees what the parser may have allocated, such as a string identifier.
    UA_NodeId_clear(&id);
    return status == UA_STATUSCODE_GOOD;
}

bool nodeIdParserAvailable() { return true; }

#else

bool isNodeIdText(const std::string& text) { return !text.empty(); }

bool nodeIdParserAvailable() { return false; }

#endif

}  // namespace zenk::orvel
