/* Text forms of browse paths, operands and event filters.
 *
 * RelativePath (the browse-path text of the OPC UA services): steps "/" (HierarchicalReferences,
 * subtypes included), "." (Aggregates, subtypes included) or "<" ["#"] ["!"] reference type ">"
 * ("#" excludes subtypes, "!" follows the reference inversely; the reference type is the name of a
 * standard reference type or a NodeId text), each followed by a target name [namespace ":"] name.
 * Reserved characters in names ("/", ".", "<", ">", ":", "#", "!", "&") are written with "&" in
 * front.
 *
 * AttributeOperand: [node id] {step} ["#" attribute name] ["[" index range "]"], where a step is
 * "/" name (HierarchicalReferences) or "<" ["#"] ["!"] reference type ">" name; the node id
 * defaults to the Objects folder (i=85) and the attribute to Value. In names and in the node id's
 * identifier the reserved characters (space, "/", "<", ">", "#", "[", "]", ":", ";", "(", ")", ",",
 * "%", "&") are written as "%" and two hexadecimal digits.
 *
 * SimpleAttributeOperand: the AttributeOperand form with "/" steps only; the node id is the type
 * definition (default BaseEventType, i=2041).
 *
 * The parsers read the whole text and answer BadDecodingError otherwise; the output is then
 * empty. The printers follow UA_String_format's output rule. */
#ifndef UA_GRAMMAR_H_
#define UA_GRAMMAR_H_

#include <ua/types.h>

#ifdef __cplusplus
extern "C" {
#endif

UA_StatusCode UA_RelativePath_parse(UA_RelativePath *rp, const UA_String str);
UA_StatusCode UA_RelativePath_print(const UA_RelativePath *rp, UA_String *out);

UA_StatusCode UA_AttributeOperand_parse(UA_AttributeOperand *ao, const UA_String str);
UA_StatusCode UA_AttributeOperand_print(const UA_AttributeOperand *ao, UA_String *out);

UA_StatusCode UA_SimpleAttributeOperand_parse(UA_SimpleAttributeOperand *sao, const UA_String str);
UA_StatusCode UA_SimpleAttributeOperand_print(const UA_SimpleAttributeOperand *sao, UA_String *out);

/* The event-filter query language (docs/where-language.md):
 *   SELECT operand {"," operand} [WHERE condition [FOR $name ":=" condition {"," $name ":=" condition}]]
 * On failure the status is BadDecodingError (syntax) or BadOutOfRange (a bound); when errorText is
 * set it receives a new string naming the byte position and what was expected there. */
typedef struct {
    UA_String *errorText;
} UA_EventFilterParserOptions;

/* Bounds of the query language. */
#define UA_EVENTFILTER_MAXELEMENTS 1024
#define UA_EVENTFILTER_MAXNESTING 64
#define UA_EVENTFILTER_MAXSELECT 1024

UA_StatusCode UA_EventFilter_parse(UA_EventFilter *filter, UA_ByteString content, UA_EventFilterParserOptions *options);

#ifdef __cplusplus
}
#endif

#endif /* UA_GRAMMAR_H_ */
