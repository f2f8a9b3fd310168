// Drives MCP monitoring with the MCP SDK client over Streamable HTTP: lists and subscribes to the monitoring
// resource, creates, updates and removes monitors, waits for resource notifications and reads the log. Every tool
// result is checked against the tool's output schema with Ajv.
//   node mcp-monitoring-check.mjs < plan.json
// plan: {"url": "http://127.0.0.1:PORT", "token": "", "nodeId": "<changing variable>", "eventNodeId": "i=2253",
//        "missingNodeId": "<unknown node>", "extension": true}
// Prints {"resources", "templates", "badUris", "created", "events", "missing", "updated", "removed", "removedAgain", "afterRemoval",
// "where", "badWhere", "cycles", "notifications", "log", "schemaErrors"}; exit code 0, or 1 with {"error": ...}.
// "cycles": eight rounds of creating a monitor and removing it, each creation right after the last removal.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { EmptyResultSchema, ResourceUpdatedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';
import Ajv from 'ajv';

const WAIT_MS = 15000;

async function readStdin() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return JSON.parse(Buffer.concat(chunks).toString('utf8'));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function main() {
  const plan = await readStdin();
  const headers = plan.token ? { Authorization: `Bearer ${plan.token}` } : {};
  const capabilities = plan.extension ? { experimental: { opcuaMonitoring: { version: 1 } } } : {};
  const client = new Client({ name: 'zenk-orvel-monitoring-check', version: '1.0.0' }, { capabilities });
  const notifications = [];
  client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => notifications.push(n.params));
  await client.connect(new StreamableHTTPClientTransport(new URL('/mcp', plan.url), { requestInit: { headers } }));

  const ajv = new Ajv({ allErrors: true, strict: false });
  const validators = new Map();
  for (const tool of (await client.listTools()).tools) validators.set(tool.name, ajv.compile(tool.outputSchema));
  const schemaErrors = [];
  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args });
    const validate = validators.get(name);
    if (!validate(result.structuredContent)) schemaErrors.push({ name, errors: validate.errors });
    return { isError: result.isError === true, structured: result.structuredContent };
  };
  const readLog = async () => JSON.parse((await client.readResource({ uri: 'opcua://monitoring' })).contents[0].text);

  const resources = (await client.listResources()).resources;
  const templates = (await client.listResourceTemplates()).resourceTemplates;
  // The resource methods with a uri that is missing or no string: the agent's mistake, told as such.
  const badUris = {};
  for (const method of ['resources/read', 'resources/subscribe', 'resources/unsubscribe']) {
    for (const [name, params] of [['missing', {}], ['numeric', { uri: 7 }]]) {
      try {
        await client.request({ method, params }, EmptyResultSchema);
        badUris[`${method} ${name}`] = 'answered';
      } catch (error) {
        badUris[`${method} ${name}`] = { code: error.code ?? null, message: String(error.message ?? error) };
      }
    }
  }
  await client.subscribeResource({ uri: 'opcua://monitoring' });
  const created = await call('monitor_attribute', { nodeId: plan.nodeId, samplingIntervalMs: 100 });
  const events = await call('monitor_events', { nodeId: plan.eventNodeId, minimumSeverity: 1 });
  const missing = await call('monitor_attribute', { nodeId: plan.missingNodeId });
  const end = Date.now() + WAIT_MS;
  while (Date.now() < end && notifications.filter((n) => n._meta?.opcuaMonitoring?.updates?.some((u) => u.type === 'attribute')).length < 3)
    await sleep(50);
  const monitorId = created.structured?.monitorId;
  const updated = await call('update_monitoring', { monitorId, changes: { samplingIntervalMs: 200, queueSize: 2 } });
  const removed = await call('remove_monitoring', { monitorId });
  const removedAgain = await call('remove_monitoring', { monitorId });
  const afterRemoval = await call('update_monitoring', { monitorId, changes: { queueSize: 3 } });
  if (events.structured?.monitorId) await call('remove_monitoring', { monitorId: events.structured.monitorId });
  // The where example of monitor_events' description, as written, and one that does not parse.
  const where = await call('monitor_events', { nodeId: plan.eventNodeId, where: '/Severity >= 500' });
  const badWhere = await call('monitor_events', { nodeId: plan.eventNodeId, where: '/Severity >= ' });
  if (where.structured?.monitorId) await call('remove_monitoring', { monitorId: where.structured.monitorId });
  const cycles = [];
  for (let round = 0; round < 8; round += 1) {
    const cycle = await call('monitor_attribute', { nodeId: plan.nodeId });
    cycles.push(cycle);
    if (cycle.structured?.monitorId) await call('remove_monitoring', { monitorId: cycle.structured.monitorId });
  }
  const log = await readLog();
  await client.close();
  process.stdout.write(
    JSON.stringify({ resources, templates, badUris, created, events, missing, updated, removed, removedAgain, afterRemoval, where, badWhere, cycles, notifications, log, schemaErrors }),
  );
}

main().catch((error) => {
  process.stdout.write(JSON.stringify({ error: String(error?.stack ?? error) }));
  process.exit(1);
});
