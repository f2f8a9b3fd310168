// The MCP SDK client meeting the library as an agent would; prints what it saw as one JSON line.
//   node agent-scenarios.mjs --modules DIR --url http://127.0.0.1:PORT --scenario NAME
// Scenarios:
//   params  tools/call with a name of the wrong type or argument text that does not parse
//   origin  a client that sends an Origin header: the listener's own origins, then a foreign one
//   slots   three clients with their default event streams on a server of two session slots; the first is
//           active again after heartbeats, so the second is the least recently active when the third comes
//   lost    a client resumes its stream past events the replay queue dropped and is told which it lost
//   lease   an agent that holds a lease (tool "hold") beside one-shot clients that never end their session, on a
//           server of three session slots that reclaims a session idle for a second: six newcomers a second and
//           more apart, then a burst of four, then the agent calls again
//   streaming  a client with its event stream open sends nothing for --quiet-ms while the server notifies it, then
//           calls a tool
//   pause   an agent lists the tools and thinks for --pause-ms while a one-shot client comes every second and leaves
//           its session behind; then the agent calls a tool
//   holders --holders clients connect with their default event streams and go quiet; after --idle-ms another agent
//           connects and calls a tool, then each holder asks again
//   grace   two one-shot clients leave their sessions behind; after --idle-ms an agent connects and lists the tools,
//           a newcomer takes the other slot and a second newcomer comes at once; then the agent calls a tool
// DIR is the node_modules folder that holds @modelcontextprotocol/sdk. Exit code 0 with a JSON object on stdout;
// a failure prints {"error": ...} and exits 1.
import path from 'node:path';
import { pathToFileURL } from 'node:url';

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const modules = option('modules', '');
const base = option('url', 'http://127.0.0.1:8080');
const scenario = option('scenario', 'params');
const sdk = (file) => import(pathToFileURL(path.join(modules, '@modelcontextprotocol/sdk/dist/esm', file)).href);
const { Client } = await sdk('client/index.js');
const { StreamableHTTPClientTransport } = await sdk('client/streamableHttp.js');
const { CallToolResultSchema, ResourceUpdatedNotificationSchema } = await sdk('types.js');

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
  return new StreamableHTTPClientTransport(new URL('/mcp', base), {
    reconnectionOptions: { initialReconnectionDelay: 60000, maxReconnectionDelay: 60000,
                           reconnectionDelayGrowFactor: 1, maxRetries: 0 },
    ...options,
  });
}

async function outcome(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { code: error.code ?? null, message: String(error.message ?? error) };
  }
}

async function connected(options = {}) {
  const client = new Client({ name: 'zo-mcp-agent-test', version: '1.0.0' });
  const transport = makeTransport(options);
  await client.connect(transport);
  return { client, transport };
}

async function params() {
  const { client } = await connected();
  const call = (toolParams) => outcome(client.request({ method: 'tools/call', params: toolParams },
                                                      CallToolResultSchema));
  const out = {
    numericName: await call({ name: 5, arguments: {} }),
    stringArguments: await call({ name: 'echo', arguments: '{"text":' }),
    numericUri: await outcome(client.request({ method: 'resources/read', params: { uri: 7 } },
                                             CallToolResultSchema)),
    stillServed: await call({ name: 'echo', arguments: { text: 'ok' } }),
  };
  await client.close();
  return out;
}

async function origin() {
  const port = new URL(base).port;
  const out = {};
  for (const name of [`http://127.0.0.1:${port}`, `http://localhost:${port}`, `http://[::1]:${port}`,
                      'http://evil.example', `http://127.0.0.1:${Number(port) + 1}`]) {
    out[name] = await outcome((async () => {
      const { client } = await connected({ requestInit: { headers: { Origin: name } } });
      const tools = (await client.listTools()).tools.length;
      await client.close();
      return tools;
    })());
  }
  return out;
}

async function slots() {
  const first = await connected();
  const second = await connected();
  // Both streams send heartbeats meanwhile; only the first client's request counts as activity.
  await sleep(2500);
  await first.client.listTools();
  const third = await outcome(connected());
  const out = {
    third: third.resolved ? 'connected' : third,
    first: await outcome(first.client.listTools().then((r) => r.tools.length)),
    second: await outcome(second.client.listTools().then((r) => r.tools.length)),
  };
  if (third.resolved) {
    out.thirdCall = await outcome(third.resolved.client.listTools().then((r) => r.tools.length));
    await third.resolved.client.close().catch(() => {});
  }
  await first.client.close().catch(() => {});
  await second.client.close().catch(() => {});
  return out;
}

async function lost() {
  const updates = [];
  const first = await connected();
  first.client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => updates.push(n.params.uri));
  await first.client.callTool({ name: 'notify', arguments: { uri: 'test://counter', count: 1 } });
  await until(() => updates.length >= 1);
  const sessionId = first.transport.sessionId;
  await first.transport.close();

  // While no stream is attached, more events are queued than the replay queue keeps.
  const resumed = [];
  const lostNotices = [];
  const second = new Client({ name: 'zo-mcp-agent-test', version: '1.0.0' });
  second.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => resumed.push(n.params.uri));
  second.fallbackNotificationHandler = async (n) => {
    lostNotices.push({ method: n.method, params: n.params, afterUpdates: resumed.length });
  };
  const transport = makeTransport({ sessionId });
  await second.connect(transport);
  await second.callTool({ name: 'notify', arguments: { uri: 'test://items/1', count: 4200 } });
  await transport.resumeStream(`${sessionId}:1`, { onresumptiontoken: () => {} });
  await until(() => resumed.length >= 4096 && lostNotices.length >= 1);
  await sleep(200);
  const out = { sessionId, updates: resumed.length, lostNotices };
  await transport.terminateSession();
  await second.close();
  return out;
}

// A client that lists the tools and leaves without DELETE: its session stays behind.
async function oneShot() {
  const newcomer = await connected();
  await newcomer.client.listTools();
  await newcomer.transport.close();
  return 'connected';
}

const echo = (client, text) => client.callTool({ name: 'echo', arguments: { text } }).then((r) => r.content[0].text);

async function lease() {
  const agent = await connected();
  const held = await outcome(agent.client.callTool({ name: 'hold', arguments: {} }));
  const spaced = [];
  for (let i = 0; i < 6; i += 1) {
    spaced.push(await outcome(oneShot()));
    await sleep(1100);
  }
  const burst = [];
  for (let i = 0; i < 4; i += 1) burst.push(await outcome(oneShot()));
  const out = {
    held: held.resolved ? held.resolved.isError : held,
    spaced: spaced.map((o) => o.resolved ?? o),
    burst: burst.map((o) => o.resolved ?? o),
    agentCall: await outcome(agent.client.callTool({ name: 'echo', arguments: { text: 'still here' } })
      .then((r) => r.content[0].text)),
  };
  await agent.client.close().catch(() => {});
  return out;
}

// A client that keeps its event stream open and sends no request for quiet-ms while the server notifies it; then it
// calls a tool.
async function streaming() {
  const quietMs = Number(option('quiet-ms', '6000'));
  const updates = [];
  const agent = await connected();
  agent.client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => updates.push(n.params.uri));
  await sleep(quietMs);
  const out = {
    updates: updates.length,
    call: await outcome(agent.client.callTool({ name: 'echo', arguments: { text: 'still here' } })
      .then((r) => r.content[0].text)),
  };
  await agent.transport.terminateSession().catch(() => {});
  await agent.client.close().catch(() => {});
  return out;
}

async function pause() {
  const pauseMs = Number(option('pause-ms', '15000'));
  const agent = await connected();
  await agent.client.listTools();
  const until = Date.now() + pauseMs;
  const oneShots = [];
  while (Date.now() < until) {
    oneShots.push(await outcome(oneShot()));
    await sleep(1000);
  }
  const out = {
    oneShots: oneShots.map((o) => o.resolved ?? o),
    call: await outcome(echo(agent.client, 'still here')),
  };
  await agent.transport.terminateSession().catch(() => {});
  await agent.client.close().catch(() => {});
  return out;
}

async function holders() {
  const count = Number(option('holders', '8'));
  const idleMs = Number(option('idle-ms', '1500'));
  const quiet = [];
  for (let i = 0; i < count; i += 1) quiet.push(await connected());
  await sleep(idleMs);
  const agent = await outcome(connected());
  const out = { agent: agent.resolved ? 'connected' : agent };
  if (agent.resolved) out.agentCall = await outcome(echo(agent.resolved.client, 'served'));
  out.holders = [];
  for (const holder of quiet) out.holders.push(await outcome(holder.client.listTools().then((r) => r.tools.length)));
  for (const client of [...quiet, agent.resolved].filter(Boolean)) {
    await client.transport.terminateSession().catch(() => {});
    await client.client.close().catch(() => {});
  }
  return out;
}

async function grace() {
  const idleMs = Number(option('idle-ms', '5500'));
  await oneShot();
  await oneShot();
  await sleep(idleMs);
  const agent = await connected();
  const admitted = Date.now();
  await agent.client.listTools();
  const first = await outcome(oneShot());
  const second = await outcome(oneShot());
  const out = {
    first: first.resolved ?? first,
    second: second.resolved ?? second,
    secondAfterMs: Date.now() - admitted,
    call: await outcome(echo(agent.client, 'still here')),
  };
  await agent.transport.terminateSession().catch(() => {});
  await agent.client.close().catch(() => {});
  return out;
}

const scenarios = { params, origin, slots, lost, lease, streaming, pause, holders, grace };

try {
  if (!scenarios[scenario]) throw new Error(`unknown scenario ${scenario}`);
  const result = await scenarios[scenario]();
  process.stdout.write(JSON.stringify(result) + '\n');
  process.exit(0);
} catch (error) {
  process.stdout.write(JSON.stringify({ error: String(error?.stack ?? error) }) + '\n');
  process.exit(1);
}
