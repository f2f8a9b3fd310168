// Text helpers shared by the text forms of the type layer and the encodings.
#pragma once

#include <string>
#include <string_view>

#include <ua/types.h>

namespace ua::detail {

// The characters of a string (empty for the null string).
std::string_view view(const UA_String &s);
// Writes text into out following the print functions' rule (new buffer or given buffer).
UA_StatusCode setOutput(UA_String *out, std::string_view text);
// A new string holding a copy of text ("" gives the empty, not null, string).
UA_StatusCode copyText(std::string_view text, UA_String *out);
// Decimal digits only, at most max.
bool parseUInt(std::string_view s, UA_UInt64 max, UA_UInt64 *out);

std::string base64Encode(const UA_Byte *data, size_t n);
bool base64Decode(std::string_view in, std::string *out);

bool parseGuid(std::string_view s, UA_Guid *g);
std::string guidText(const UA_Guid &g);

// "i=..", "s=..", "g=.." or "b=.." filling the identifier of id.
bool parseIdentifier(std::string_view s, UA_NodeId *id);
std::string identifierText(const UA_NodeId &id);
std::string nodeIdText(const UA_NodeId &id);

std::string dateTimeText(UA_DateTime t);
bool parseDateTime(std::string_view s, UA_DateTime *out);

} // namespace ua::detail
