// The server instructions that "initialize" returns.
#include "zenk/orvel/mcp_service/McpContract.hpp"

namespace zenk::orvel::mcp_contract {

namespace {

// Builds the guidance text that an MCP client receives for working with an OPC UA server. Two
// constant blocks hold the prose, and instructionsText joins them: the general block always comes
// first, and the monitoring block follows on request. The text is written for an agent, so tool
// names, field names and limits are plain words here; changing one alters what the agent is told,
// not how the service behaves. The raw literal keeps quotes, backslashes and line breaks as typed
// and ends at the delimiter zo between a closing parenthesis and a quote, so JSON samples such as
// {"nodeId":"i=2255"} need no escaping.
const char *const baseInstructions = R"zo(Start here
1. Call get_access_policy({}) to find permitted operations and whitelist roots. OPC UA user permissions may further restrict access.
2. Read namespaces with read_node({"nodeId":"i=2255"}). Parse structuredContent.valueJson once as JSON. Its Value array contains namespace URIs: ns=2 means Value[2]. Namespace zero is standard OPC UA. NamespaceArray Value remains permitted by MCP even when other reads are denied.
3. Browse Objects (i=85) or a permitted whitelist root, or use resolve_node for a known browse path. Keep the returned NodeIds.
4. Read one attribute with read_node, or up to 64 ordered attributes with read_nodes. Attribute 13 is Value. Check every result before drawing conclusions.
Use get_connection_info({}) to inspect the remote endpoint URL, SecureChannel and session, or diagnose reconnection. It reads local connection state, even when node reads are denied. Configured settings describe intent; only non-null active fields describe the current channel/session.
Only call tools advertised in tools/list. Example machine names and monitor IDs below are illustrative: replace them with IDs discovered on this connection.

Identifiers and discovery
Only resolve_node accepts node browse paths. Every nodeId, objectId and methodId argument requires a NodeId, not a path or display name. Examples: i=85 and ns=2;s=Motor.Speed. Event selectFields are event field paths, not nodeId arguments.
resolve_node accepts /2:Plant/2:Motor relative to Objects, or i=85/2:Plant with an explicit start. Segments are BrowseNames (namespace index:name); unqualified names use namespace zero. Use browsePathElement returned by browse_node for escaping. If ambiguous=true, inspect targets and select explicitly; never guess the first target.
browse_node is not recursive. Follow local references[].nodeId. isRemote targets require another server. For each page, pass nextOffset as offset with the same nodeId and filters; stop when nextOffset is null. Pages rescan the live address space: deduplicate references by target and reference identity, and restart if references change. Keep the owning object's NodeId when following its forward HasComponent reference to a Method.

Reading results
1. Check the tool result's top-level isError. If true, handle structuredContent.error before using any value.
2. Prefer structuredContent. content text contains the same JSON for compatibility; parse that text only if structuredContent is unavailable. Examples below show structuredContent only, not the full MCP envelope.
3. For read_nodes, also inspect each results[].isError even when the top-level isError is false. Successful entries have result; failed entries have error. Order and duplicate requests are preserved. A batch is not an atomic snapshot.
4. valueJson is a string containing reversible OPC UA JSON. Parse it once to inspect it; preserve UaType and all other representation fields. When writing, serialize the edited object once back into a string, not a nested JSON object and not a double-encoded string.
5. A monitoring DataValue includes quality and available source/server timestamps. Do not treat bad or uncertain quality as healthy. Source time describes the source value; server time is the server's timestamp; receivedAt is application receipt time. A read_node value is a typed value, not a full DataValue: do not invent timestamps or quality fields absent from its response. An unchanged value need not notify.

Writing an attribute
1. Read the same node and attribute with read_node. Check writable, schemas and constraint.
2. Retain its dataTypeId as the schema guard. Edit valueJson using the returned representation and constraints; do not guess the type from an example.
3. Call write_node with that nodeId, attributeId, dataTypeId and serialized valueJson. Check isError and statusCode.
4. After a timeout or connection loss during a write, the outcome may be unknown. Read back after recovery before deciding whether another write is appropriate. Never blindly retry.

Calling a method
1. Browse to the Method and retain the owning object as objectId. Do not use the Method itself or an arbitrary folder as objectId.
2. Call read_method_signature with methodId. Build inputArguments in the returned order using its schemas and constraints.
3. Each argument is a string containing reversible OPC UA Variant JSON; use [] for no inputs. Call call_method with objectId, methodId and inputArguments.
4. Check isError, statusCode and inputArgumentResults before using outputArguments. After a timeout or connection loss, execution may already have occurred. Verify application state or ask the user before retrying; never blindly repeat a method call.

Error recovery
- mcp_policy: use get_access_policy and choose a permitted node/operation; do not repeatedly retry denied access.
- opcua_permission: the OPC UA user lacks permission; an authorized user must change access or credentials.
- connection: the application manages the UA connection and retries. Wait for recovery, then refresh NamespaceArray and rediscover connection-specific IDs. Never reuse another connection's namespace mapping.
- not_found for a monitor: the ID is missing, foreign, expired or invalidated. Recreate only the monitoring still needed in this session.
- invalid_arguments: correct the request against inputSchema; inspect method argument diagnostics when provided.
- opcua: inspect statusName, statusCode, statusHex and diagnostics. BadNodeIdUnknown or BadNoMatch requires rediscovery; other failures require addressing the reported cause.
- remote_target: use the target server through a separate connection.
- capacity: reduce the request or release unused monitors; retry only when capacity is available.
- timeout or internal: report the failure. Reads can be retried after recovery; writes and method calls may have completed and must not be blindly retried.
)zo";

// Starts with a line break on purpose: the general block ends with one, so the two together leave
// a blank line before the "Monitoring workflow" heading. Step 5 defines the cursor rule. With a
// cursor of 5 and evictedThroughSequence at 8, batches 6 to 8 are lost, so the agent reports that
// and goes on from 9; with a cursor of 8 nothing was missed, because the test is "below", not
// "equal". The 500 ms interval, the 60 second lease, the resource URI and the session versions are
// promises made in prose, so they must be kept in step with the code that implements them.
const char *const monitoringInstructions = R"zo(
Monitoring workflow
The application owns one shared UA Subscription (requested publishing interval 500 ms). Agents configure session-owned MonitoredItems, not the Subscription. Servers may revise intervals and queue sizes; use returned effective settings.
1. Check host capabilities first. Background push requires the host to keep an SSE connection and deliver MCP resource notifications to the agent. If unsupported, say that background push is unavailable. If resources/read is supported, use explicit reads while the task is active; otherwise use read_node/read_nodes for requested snapshots. Do not promise unattended monitoring.
2. Use a stateful MCP session (2025-11-25 or 2025-03-26) and keep the same Mcp-Session-Id. For push, call resources/subscribe with {"uri":"opcua://monitoring"} on its existing SSE connection. For polling only, skip subscribing. In either mode call resources/read with {"uri":"opcua://monitoring"}. Establish a sequence cursor from this session's log; do not reuse a cursor from another session.
3. Create items using monitor_attribute or monitor_events. Save each returned monitorId and effective settings. Creation responses are not measurements. Repeated creation calls create separate items; a timed-out creation must not be blindly retried because an item may already exist.
4. On notifications/resources/updated for opcua://monitoring, call resources/read. A standard notification only signals a change; it does not contain the values. Parse contents[].text as JSON. This resource response uses contents, not a tool's structuredContent envelope.
5. The log contains retained batches, including ones already read. Process batches in sequence order, only where sequence is greater than your last completed sequence (start at 0 for a fresh session); advance the cursor after processing each batch. If your cursor is below evictedThroughSequence, report lost updates and continue with retained batches. Also report explicit gap updates. Do not present the log as complete history.
6. Without an active subscribed SSE stream, read the resource at least every 60 seconds to keep monitors active. Ordinary tool calls do not renew this lease. If the host cannot keep reading, remove the monitors instead of claiming monitoring continues.
7. UA connection or Subscription loss invalidates monitor IDs. After recovery, refresh namespaces, resolve nodes again, and recreate only the items still needed. A new MCP session also needs a new subscription, cursor and monitors. Remove items with remove_monitoring when finished.
Optional experimental.opcuaMonitoring version 1 adds inline batches; standard subscribe/notify/read works without this extension.
)zo";

} // namespace

// The flag decides whether the agent hears about monitoring at all. With false it gets the general
// block alone, which still mentions monitors in its error list but tells the agent to call nothing
// that tools/list does not advertise. With true it is also told to use monitor_attribute,
// monitor_events and resources/subscribe, so pass true where those are really offered; otherwise
// the agent is sent after calls that will fail. The function keeps no state between calls: the
// same flag gives the same text each time, and concurrent calls do not affect each other.
std::string instructionsText(bool withMonitoring) {
    // Copies the constant into a string of its own, because the append below needs a buffer it can
    // grow and the literal must stay unchanged for the next call. The copy stops at the first null
    // character, so neither block may contain one, or the rest of its text would be dropped
    // silently.
    std::string text = baseInstructions;
    // Appending after the general block matters: the monitoring steps lean on terms explained
    // there, such as structuredContent, read_nodes and namespace refresh, and the leading line
    // break is meant to follow the general block's last line. No separator is added here, so if
    // either block loses its line break at the seam, the heading moves up against the final error
    // recovery item.
    if (withMonitoring) text += monitoringInstructions;
    // The caller owns the returned string and may edit or keep it without touching the constants.
    // The result is never empty, since the general block is present in both cases.
    return text;
}

} // namespace zenk::orvel::mcp_contract
