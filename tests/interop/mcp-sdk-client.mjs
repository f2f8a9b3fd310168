// Runs one scenario of the MCP SDK client against an MCP server and prints what it saw as JSON.
//   node mcp-sdk-client.mjs --url http://127.0.0.1:PORT --transport streamable|sse --scenario NAME
// Scenarios:
//   basic   initialize, tools/list, tools/call (result, structured result, tool error, unknown tool),
//           resources/list, resources/read (fixed and template), resources/subscribe and the notifications
//           the "notify" tool queues for the session
//   expiry  a session left idle past the server's time-out; the next request fails
//   resume  a second client takes over the session of the first and replays missed notifications with
//           Last-Event-ID
// Exit code 0 with a JSON object on stdout; a failure prints {"error": ...} and exits 1.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import { ResourceUpdatedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const base = option('url', 'http://127.0.0.1:8080');
const transportKind = option('transport', 'streamable');
const scenario = option('scenario', 'basic');
const expiryWaitMs = Number(option('expiry-wait-ms', '15000'));

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(predicate, limitMs = 20000) {
  const deadline = Date.now() + limitMs;
  while (!predicate()) {
    if (Date.now() > deadline) return false;
    await sleep(20);
  }
  return true;
}

function makeTransport(options = {}) {
  if (transportKind === 'sse') return new SSEClientTransport(new URL('/sse', base));
  return new StreamableHTTPClientTransport(new URL('/mcp', base), {
    reconnectionOptions: { initialReconnectionDelay: 60000, maxReconnectionDelay: 60000,
                           reconnectionDelayGrowFactor: 1, maxRetries: 0 },
    ...options,
  });
}

function makeClient(updates) {
  const client = new Client({ name: 'zo-mcp-sdk-test', version: '1.0.0' });
  client.setNotificationHandler(ResourceUpdatedNotificationSchema, (notification) => {
    updates.push(notification.params.uri);
  });
  return client;
}

async function failureOf(promise) {
  try {
    const value = await promise;
    return { resolved: value };
  } catch (error) {
    return { code: error.code ?? null, message: String(error.message ?? error) };
  }
}

async function basic() {
  const updates = [];
  const client = makeClient(updates);
  const transport = makeTransport();
  await client.connect(transport);
  const out = {
    serverVersion: client.getServerVersion(),
    serverCapabilities: client.getServerCapabilities(),
    instructions: client.getInstructions() ?? null,
    sessionId: transport.sessionId ?? null,
  };
  out.tools = (await client.listTools()).tools;
  out.echo = await client.callTool({ name: 'echo', arguments: { text: 'grüße' } });
  out.add = await client.callTool({ name: 'add', arguments: { a: 2, b: 3.5 } });
  out.fail = await client.callTool({ name: 'fail', arguments: {} });
  out.unknownTool = await failureOf(client.callTool({ name: 'nope', arguments: {} }));
  out.resources = (await client.listResources()).resources;
  out.templates = (await client.listResourceTemplates()).resourceTemplates;
  out.read1 = await client.readResource({ uri: 'test://counter' });
  out.read2 = await client.readResource({ uri: 'test://counter' });
  out.readTemplate = await client.readResource({ uri: 'test://items/42' });
  out.readMissing = await failureOf(client.readResource({ uri: 'test://missing' }));
  out.subscribe = await client.subscribeResource({ uri: 'test://counter' });
  out.ping = await client.ping();
  await client.callTool({ name: 'notify', arguments: { uri: 'test://counter', count: 3 } });
  await until(() => updates.length >= 3);
  out.updates = [...updates];
  if (transport.terminateSession) {
    await transport.terminateSession();
    out.afterTerminate = await failureOf(client.listTools());
  }
  await client.close();
  return out;
}

async function expiry() {
  const client = makeClient([]);
  const transport = makeTransport();
  await client.connect(transport);
  const out = { first: (await client.listTools()).tools.length };
  // The stream that keeps a session alive is closed, then nothing is sent.
  await transport.close().catch(() => {});
  await sleep(expiryWaitMs);
  const again = makeClient([]);
  const resumed = makeTransport({ sessionId: transport.sessionId });
  await again.connect(resumed);
  out.afterIdle = await failureOf(again.listTools());
  await again.close().catch(() => {});
  return out;
}

async function resume() {
  const updates = [];
  const first = makeClient(updates);
  const firstTransport = makeTransport();
  await first.connect(firstTransport);
  await first.subscribeResource({ uri: 'test://counter' });
  await first.callTool({ name: 'notify', arguments: { uri: 'test://counter', count: 1 } });
  await until(() => updates.length >= 1);
  const sessionId = firstTransport.sessionId;
  // The first client goes away without ending its session; notifications keep being queued.
  await firstTransport.close();

  const resumedUpdates = [];
  const second = makeClient(resumedUpdates);
  const secondTransport = makeTransport({ sessionId });
  await second.connect(secondTransport);
  await second.callTool({ name: 'notify', arguments: { uri: 'test://items/2', count: 1 } });
  await second.callTool({ name: 'notify', arguments: { uri: 'test://items/3', count: 1 } });
  const tokens = [];
  await secondTransport.resumeStream(`${sessionId}:1`, { onresumptiontoken: (token) => tokens.push(token) });
  await until(() => resumedUpdates.length >= 2);
  await second.callTool({ name: 'notify', arguments: { uri: 'test://items/4', count: 1 } });
  await until(() => resumedUpdates.length >= 3);
  const out = { sessionId, firstUpdates: [...updates], resumedUpdates: [...resumedUpdates], tokens };
  await secondTransport.terminateSession();
  await second.close();
  return out;
}

// Hand-made requests of the stateless protocol version, sent with Node's own fetch.
async function modern() {
  const version = '2026-07-28';
  const meta = { 'io.modelcontextprotocol/protocolVersion': version,
                 'io.modelcontextprotocol/clientCapabilities': {} };
  async function post(body, headers) {
    const response = await fetch(new URL('/mcp', base), {
      method: 'POST',
      headers: { 'content-type': 'application/json', accept: 'application/json, text/event-stream', ...headers },
      body: JSON.stringify(body),
    });
    const text = await response.text();
    return { status: response.status, version: response.headers.get('mcp-protocol-version'),
             sessionHeader: response.headers.get('mcp-session-id'), body: text ? JSON.parse(text) : null };
  }
  const call = (id, name, args) => ({ jsonrpc: '2.0', id, method: 'tools/call',
                                      params: { name, arguments: args, _meta: meta } });
  const headers = (method, name) => ({ 'mcp-protocol-version': version, 'mcp-method': method,
                                       ...(name === undefined ? {} : { 'mcp-name': name }) });
  const encodedName = `=?base64?${Buffer.from('echo').toString('base64')}?=`;
  return {
    call: await post(call(1, 'echo', { text: 'hi' }), headers('tools/call', 'echo')),
    encodedName: await post(call(2, 'echo', { text: 'b64' }), headers('tools/call', encodedName)),
    wrongName: await post(call(3, 'echo', { text: 'x' }), headers('tools/call', 'add')),
    missingMeta: await post({ jsonrpc: '2.0', id: 4, method: 'tools/list', params: {} }, headers('tools/list')),
    wrongMethodHeader: await post({ jsonrpc: '2.0', id: 5, method: 'tools/list', params: { _meta: meta } },
                                  headers('tools/call')),
    list: await post({ jsonrpc: '2.0', id: 'six', method: 'tools/list', params: { _meta: meta } },
                     headers('tools/list')),
    unknownMethod: await post({ jsonrpc: '2.0', id: 7, method: 'no/such', params: { _meta: meta } },
                              headers('no/such')),
    notification: await post({ jsonrpc: '2.0', method: 'notifications/initialized', params: { _meta: meta } },
                             headers('notifications/initialized')),
  };
}

const scenarios = { basic, expiry, resume, modern };

try {
  if (!scenarios[scenario]) throw new Error(`unknown scenario ${scenario}`);
  const result = await scenarios[scenario]();
  process.stdout.write(JSON.stringify(result) + '\n');
  process.exit(0);
} catch (error) {
  process.stdout.write(JSON.stringify({ error: String(error?.stack ?? error) }) + '\n');
  process.exit(1);
}
