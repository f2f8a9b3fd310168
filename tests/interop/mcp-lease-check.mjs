// Agents that keep their monitoring lease beside clients that come and go, with the MCP SDK client over Streamable
// HTTP against a service whose eight session slots are shared by all of them.
//   node mcp-lease-check.mjs < plan.json
// plan: {"url": "http://127.0.0.1:PORT", "nodeId": "<changing variable>", "agents": 6, "pollMs": 2000,
//        "churnMs": 1000, "durationMs": 12000, "oneShots": 8, "settleMs": 1200}
// Phase one: the agents each create a monitor and read opcua://monitoring every pollMs (within their lease), while
// a client connects every churnMs, lists the tools and leaves without ending its session. Phase two, after the
// agents end their sessions and settleMs of quiet: oneShots such clients, settleMs of quiet again, then a further agent that creates a monitor.
// Prints {"agents": [{"monitorId", "reads", "failures", "statuses", "updated"}], "churn": [...],
// "oneShots": [...], "ninth": {"connected", "created"}}; exit code 0, or 1 with {"error": ...}.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

async function readStdin() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return JSON.parse(Buffer.concat(chunks).toString('utf8'));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function connect(url, name) {
  const client = new Client({ name, version: '1.0.0' });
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

const readLog = async (client) =>
  JSON.parse((await client.readResource({ uri: 'opcua://monitoring' })).contents[0].text);

async function oneShot(url) {
  const { client, transport } = await connect(url, 'zenk-orvel-one-shot');
  await client.listTools();
  await transport.close(); // no DELETE: the session stays behind, as the Inspector CLI leaves it
  return 'connected';
}

async function agent(plan, until) {
  const { client, transport } = await connect(plan.url, 'zenk-orvel-polling-agent');
  const created = await client.callTool({ name: 'monitor_attribute', arguments: { nodeId: plan.nodeId } });
  const monitorId = created.structuredContent?.monitorId;
  let reads = 0;
  const failures = [];
  const statuses = [];
  while (Date.now() < until) {
    await sleep(plan.pollMs);
    try {
      const log = await readLog(client);
      reads += 1;
      for (const batch of log.batches)
        for (const update of batch.updates)
          if (update.type === 'status' && update.monitorId === monitorId) statuses.push(update);
    } catch (error) {
      failures.push(String(error.message ?? error));
    }
  }
  const updated = await outcome(
    client.callTool({ name: 'update_monitoring', arguments: { monitorId, changes: { queueSize: 2 } } })
      .then((r) => (r.isError ? r.structuredContent : 'updated')),
  );
  await transport.terminateSession().catch(() => {});
  await client.close().catch(() => {});
  return { monitorId: monitorId ?? null, reads, failures, statuses, updated };
}

async function main() {
  const plan = await readStdin();
  const until = Date.now() + plan.durationMs;
  const agents = Array.from({ length: plan.agents }, () => agent(plan, until));
  const churn = [];
  const churning = (async () => {
    await sleep(plan.churnMs);
    while (Date.now() < until) {
      churn.push(await outcome(oneShot(plan.url)));
      await sleep(plan.churnMs);
    }
  })();
  const agentResults = await Promise.all(agents);
  await churning;

  await sleep(plan.settleMs); // the last clients of phase one idle past the reclaim time
  const oneShots = [];
  for (let i = 0; i < plan.oneShots; i += 1) oneShots.push(await outcome(oneShot(plan.url)));
  await sleep(plan.settleMs);
  const ninth = await outcome((async () => {
    const { client, transport } = await connect(plan.url, 'zenk-orvel-ninth-agent');
    const created = await client.callTool({ name: 'monitor_attribute', arguments: { nodeId: plan.nodeId } });
    await transport.terminateSession().catch(() => {});
    await client.close().catch(() => {});
    return { connected: true, created: created.isError ? created.structuredContent : 'created' };
  })());
  process.stdout.write(JSON.stringify({ agents: agentResults, churn, oneShots, ninth }));
}

main().catch((error) => {
  process.stdout.write(JSON.stringify({ error: String(error?.stack ?? error) }));
  process.exit(1);
});
