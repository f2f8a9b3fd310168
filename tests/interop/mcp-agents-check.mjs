// Agents that work otherwise than by polling, with the MCP SDK client over Streamable HTTP against the workbench's
// MCP service, whose eight session slots (per listener) and eight monitoring sessions (for both) they share.
//   node mcp-agents-check.mjs < plan.json
// plan: {"scenario": name, "url": "http://127.0.0.1:PORT", "url6": "http://[::1]:PORT", "nodeId": "<changing
// variable>", ...} with the scenario's own members:
//   streaming  {"quietMs"}: an agent with the monitoring extension subscribes to opcua://monitoring, creates a
//              monitor and then sends nothing for quietMs while batches arrive on its stream; then it calls a tool.
//              Prints {"monitorId", "notified", "batches", "values", "statuses", "afterQuiet", "afterQuietMonitor",
//              "streamErrors"}.
//   thinking   {"agents", "pauseMs", "churnMs", "durationMs"}: agents without monitors list the tools, call one and
//              then one every pauseMs, while a one-shot client (connect, one call, leave without DELETE) comes every
//              churnMs. Prints {"agents": [{"calls", "failures"}], "churn": [...]}.
//   abandoned  {"clients"}: that many clients each create a monitor and leave without DELETE; then a newcomer asks
//              for a session by hand. Prints {"created": [...], "newcomer": {"status", "retryAfter", "message"},
//              "elapsedMs"} (the time from the first monitor to the newcomer's answer).
//   listeners  {"readers"}: that many agents on the IPv6 listener read opcua://monitoring, then an agent on the IPv4
//              listener creates a monitor. Prints {"reads": [...], "created": result}.
// Exit code 0, or 1 with {"error": ...}.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { ResourceUpdatedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';

async function readStdin() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return JSON.parse(Buffer.concat(chunks).toString('utf8'));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function connect(url, name, capabilities = {}, onerror = null) {
  const client = new Client({ name, version: '1.0.0' }, { capabilities });
  if (onerror) client.onerror = onerror;
  const transport = new StreamableHTTPClientTransport(new URL('/mcp', url));
  await client.connect(transport);
  return { client, transport };
}

async function outcome(promise) {
  try {
    return await promise;
  } catch (error) {
    return { code: error.code ?? null, message: String(error.message ?? error) };
  }
}

const callResult = (result) => (result.isError ? result.structuredContent : 'ok');

async function streaming(plan) {
  const batches = [];
  const streamErrors = [];
  const { client, transport } = await connect(plan.url, 'zenk-orvel-streaming-agent',
    { experimental: { opcuaMonitoring: { version: 1 } } }, (error) => streamErrors.push(String(error.message ?? error)));
  let notified = 0;
  client.setNotificationHandler(ResourceUpdatedNotificationSchema, (n) => {
    notified += 1;
    const batch = n.params._meta?.opcuaMonitoring;
    if (batch) batches.push(batch);
  });
  await client.subscribeResource({ uri: 'opcua://monitoring' });
  const created = await client.callTool({ name: 'monitor_attribute', arguments: { nodeId: plan.nodeId, samplingIntervalMs: 100 } });
  const monitorId = created.structuredContent?.monitorId;
  await sleep(plan.quietMs);
  const quiet = batches.slice();
  const afterQuiet = await outcome(client.callTool({ name: 'get_access_policy', arguments: {} }).then(callResult));
  const afterQuietMonitor = await outcome(client.callTool({
    name: 'update_monitoring', arguments: { monitorId, changes: { queueSize: 2 } },
  }).then(callResult));
  const values = [];
  const statuses = [];
  for (const batch of quiet) {
    for (const update of batch.updates) {
      if (update.monitorId !== monitorId) continue;
      if (update.type === 'attribute') values.push(update.dataValue?.Value?.Value);
      else statuses.push(update);
    }
  }
  // What the stream met while the agent worked: ending the session below ends the stream too.
  const errorsWhileWorking = streamErrors.slice();
  await transport.terminateSession().catch(() => {});
  await client.close().catch(() => {});
  return { monitorId: monitorId ?? null, notified, batches: batches.length, values, statuses, afterQuiet,
           afterQuietMonitor, streamErrors: errorsWhileWorking };
}

async function thinking(plan) {
  const until = Date.now() + plan.durationMs;
  const agent = async (index) => {
    const { client, transport } = await connect(plan.url, `zenk-orvel-thinking-agent-${index}`);
    await client.listTools();
    let calls = 0;
    const failures = [];
    for (;;) {
      const answer = await outcome(client.callTool({ name: 'get_access_policy', arguments: {} }).then(callResult));
      if (answer === 'ok') calls += 1;
      else failures.push(answer);
      if (Date.now() + plan.pauseMs > until) break;
      await sleep(plan.pauseMs);
    }
    await transport.terminateSession().catch(() => {});
    await client.close().catch(() => {});
    return { calls, failures };
  };
  const oneShot = async () => {
    const { client, transport } = await connect(plan.url, 'zenk-orvel-one-shot');
    const answer = callResult(await client.callTool({ name: 'get_access_policy', arguments: {} }));
    await transport.close(); // no DELETE, as the Inspector CLI and scripts leave it
    return answer === 'ok' ? 'connected' : answer;
  };
  const churn = [];
  const churning = (async () => {
    while (Date.now() < until) {
      churn.push(await outcome(oneShot()));
      await sleep(plan.churnMs);
    }
  })();
  const agents = await Promise.all(Array.from({ length: plan.agents }, (_, i) => agent(i)));
  await churning;
  return { agents, churn };
}

async function initializeByHand(url) {
  const answer = await fetch(new URL('/mcp', url), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
    body: JSON.stringify({
      jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'zenk-orvel-newcomer', version: '1' } },
    }),
  });
  const body = await answer.text();
  let message = null;
  try {
    message = JSON.parse(body).error?.message ?? null;
  } catch {
    message = body;
  }
  return { status: answer.status, retryAfter: answer.headers.get('retry-after'), message };
}

async function abandoned(plan) {
  const created = [];
  let first = 0;
  for (let i = 0; i < plan.clients; i += 1) {
    created.push(await outcome((async () => {
      const { client, transport } = await connect(plan.url, 'zenk-orvel-one-call-monitor');
      if (first === 0) first = Date.now();
      const result = await client.callTool({ name: 'monitor_attribute', arguments: { nodeId: plan.nodeId } });
      await transport.close(); // no DELETE: the monitor and its lease stay behind
      return callResult(result);
    })()));
  }
  const newcomer = await initializeByHand(plan.url);
  return { created, newcomer, elapsedMs: Date.now() - first };
}

async function listeners(plan) {
  const readers = [];
  const reads = [];
  for (let i = 0; i < plan.readers; i += 1) {
    const reader = await connect(plan.url6, `zenk-orvel-reader-${i}`);
    readers.push(reader);
    reads.push(await outcome(reader.client.readResource({ uri: 'opcua://monitoring' }).then(() => 'read')));
  }
  const agent = await connect(plan.url, 'zenk-orvel-ipv4-agent');
  const created = await outcome(agent.client.callTool({ name: 'monitor_attribute', arguments: { nodeId: plan.nodeId } })
    .then(callResult));
  for (const { client, transport } of [...readers, agent]) {
    await transport.terminateSession().catch(() => {});
    await client.close().catch(() => {});
  }
  return { reads, created };
}

const scenarios = { streaming, thinking, abandoned, listeners };

async function main() {
  const plan = await readStdin();
  if (!scenarios[plan.scenario]) throw new Error(`unknown scenario ${plan.scenario}`);
  process.stdout.write(JSON.stringify(await scenarios[plan.scenario](plan)));
}

main().catch((error) => {
  process.stdout.write(JSON.stringify({ error: String(error?.stack ?? error) }));
  process.exit(1);
});
