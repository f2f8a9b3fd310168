// The MCP SDK's side of zo_mcp_bench, in two roles:
//   node mcp-sdk-load.mjs server --modules DIR [--json-response]
//       the SDK's own Streamable HTTP server on a free loopback port, one transport per session, with the same
//       "echo" tool as the test server; prints {"port": P} and serves until standard input ends. It answers each
//       POST with an event stream (the SDK's default), or with a JSON body given --json-response.
//   node mcp-sdk-load.mjs opcua-server --modules DIR --endpoint OPC_URL
//       the same SDK server with a "read_node" tool instead, which reads one attribute through one node-opcua
//       client session and answers {"valueJson"} as structured content; prints {"port": P} once connected.
//   node mcp-sdk-load.mjs clients --modules DIR --url URL --clients N --seconds S [--warmup S] [--timeout-ms T]
//                         [--sync] [--tool NAME --arguments JSON]
//       N SDK clients with default transport options (each opens its GET event stream after initialize) call
//       "echo" in a loop for S seconds after a warm-up; prints one JSON line of figures, with the CPU time this
//       process spent in the measured window. With --sync it prints {"ready": true} after the warm-up and starts
//       measuring when a line arrives on standard input, so several processes measure the same window. With --tool
//       the clients call that tool with those arguments instead, and a call counts when it is not an error.
// DIR is the node_modules folder that holds @modelcontextprotocol/sdk.
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

// Standard output carries this script's JSON lines only; whatever else is printed (node-opcua's notes) goes to
// standard error.
const writeOut = process.stdout.write.bind(process.stdout);
process.stdout.write = process.stderr.write.bind(process.stderr);

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const modules = option('modules', '');
const sdk = (file) => import(pathToFileURL(path.join(modules, '@modelcontextprotocol/sdk/dist/esm', file)).href);

// A read through node-opcua, in the JSON text of the workbench's typed values for the common scalar types.
async function opcuaReader(endpoint) {
  const { createRequire } = await import('node:module');
  const entry = createRequire(path.join(modules, 'noop.js')).resolve('node-opcua');
  const { OPCUACertificateManager, OPCUAClient, AttributeIds, StatusCodes } = await import(pathToFileURL(entry).href);
  const { fixtureClientPkiOptions } = await import(new URL('../../interop/lib/fixture-pki.mjs', import.meta.url).href);
  const client = OPCUAClient.create({
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 1 },
    ...(await fixtureClientPkiOptions(OPCUACertificateManager)),
  });
  await client.connect(endpoint);
  const session = await client.createSession();
  return async (nodeId, attributeId) => {
    const dataValue = await session.read({ nodeId, attributeId: attributeId ?? AttributeIds.Value });
    if (dataValue.statusCode !== StatusCodes.Good) throw new Error(dataValue.statusCode.name);
    const value = dataValue.value.value;
    return JSON.stringify({ UaType: dataValue.value.dataType, Value: typeof value === 'bigint' ? String(value) : value });
  };
}

async function serve(role) {
  const jsonResponse = process.argv.includes('--json-response');
  const read = role === 'opcua-server' ? await opcuaReader(option('endpoint', '')) : null;
  const { McpServer } = await sdk('server/mcp.js');
  const { StreamableHTTPServerTransport } = await sdk('server/streamableHttp.js');
  const { isInitializeRequest } = await sdk('types.js');
  const { z } = await import(pathToFileURL(path.join(modules, 'zod/index.js')).href);
  const transports = new Map();

  function makeServer() {
    const server = new McpServer({ name: 'sdk-peer', version: '1.0.0' });
    if (read) {
      server.registerTool('read_node', {
        description: 'Read one attribute of a node in the connected OPC UA server',
        inputSchema: { nodeId: z.string(), attributeId: z.number().int().min(1).max(27).optional() },
        outputSchema: { valueJson: z.string() },
      }, async ({ nodeId, attributeId }) => {
        const structured = { valueJson: await read(nodeId, attributeId) };
        return { structuredContent: structured, content: [{ type: 'text', text: JSON.stringify(structured) }] };
      });
      return server;
    }
    server.tool('echo', 'Returns its text', { text: z.string() }, async ({ text }) => ({
      content: [{ type: 'text', text }],
    }));
    return server;
  }

  async function readBody(req) {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    const text = Buffer.concat(chunks).toString('utf8');
    return text ? JSON.parse(text) : undefined;
  }

  const httpServer = http.createServer(async (req, res) => {
    try {
      const sessionId = req.headers['mcp-session-id'];
      const body = req.method === 'POST' ? await readBody(req) : undefined;
      let transport = sessionId ? transports.get(sessionId) : undefined;
      if (!transport && req.method === 'POST' && !sessionId && isInitializeRequest(body)) {
        transport = new StreamableHTTPServerTransport({
          sessionIdGenerator: () => randomUUID(),
          enableJsonResponse: jsonResponse,
          onsessioninitialized: (id) => transports.set(id, transport),
        });
        transport.onclose = () => {
          if (transport.sessionId) transports.delete(transport.sessionId);
        };
        await makeServer().connect(transport);
      }
      if (!transport) {
        res.writeHead(400, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ jsonrpc: '2.0', id: null, error: { code: -32000, message: 'No valid session' } }));
        return;
      }
      await transport.handleRequest(req, res, body);
    } catch (error) {
      if (!res.headersSent) res.writeHead(500);
      res.end();
    }
  });
  httpServer.keepAliveTimeout = 5000;
  httpServer.listen(0, '127.0.0.1', () => {
    writeOut(JSON.stringify({ port: httpServer.address().port }) + '\n');
  });
  process.stdin.resume();
  process.stdin.on('end', () => process.exit(0));
}

async function load() {
  const { Client } = await sdk('client/index.js');
  const { StreamableHTTPClientTransport } = await sdk('client/streamableHttp.js');
  const url = new URL(option('url', 'http://127.0.0.1:8080/mcp'));
  const count = Number(option('clients', '16'));
  const seconds = Number(option('seconds', '3'));
  const warmup = Number(option('warmup', '1'));
  const timeoutMs = Number(option('timeout-ms', '10000'));
  const cleanupMs = timeoutMs + 2000;
  const clients = [];
  let connectFailures = 0;
  await Promise.all(Array.from({ length: count }, async (_, index) => {
    const client = new Client({ name: `zo-mcp-bench-${index}`, version: '1.0.0' });
    try {
      await client.connect(new StreamableHTTPClientTransport(url), { timeout: timeoutMs });
      clients.push(client);
    } catch (error) {
      if (connectFailures === 0) process.stderr.write(`connect to ${url} failed: ${error?.message ?? error}\n`);
      ++connectFailures;
    }
  }));

  let measuring = false;
  let stopping = false;
  const figures = { calls: 0, failures: 0, timeouts: 0, latenciesMs: [] };
  const tool = option('tool', 'echo');
  const toolArguments = JSON.parse(option('arguments', 'null'));
  async function loop(client, index) {
    const text = `client ${index}`;
    const request = tool === 'echo' ? { name: 'echo', arguments: { text } } : { name: tool, arguments: toolArguments };
    while (!stopping) {
      const started = performance.now();
      try {
        const result = await client.callTool(request, undefined, { timeout: timeoutMs });
        if (!measuring) continue;
        if (result.isError || (tool === 'echo' && result.content?.[0]?.text !== text)) {
          figures.firstFailure ??= result.content?.[0]?.text;
          ++figures.failures;
        } else {
          ++figures.calls;
          figures.latenciesMs.push(performance.now() - started);
        }
      } catch (error) {
        if (!measuring) continue;
        if (String(error?.message ?? error).includes('timed out')) ++figures.timeouts;
        else {
          figures.firstFailure ??= String(error?.message ?? error);
          ++figures.failures;
        }
      }
    }
  }
  const loops = clients.map((client, index) => loop(client, index));
  await new Promise((resolve) => setTimeout(resolve, warmup * 1000));
  if (process.argv.includes('--sync')) {
    writeOut(JSON.stringify({ ready: true }) + '\n');
    await new Promise((resolve) => {
      process.stdin.once('data', resolve);
      process.stdin.once('end', resolve);
    });
    process.stdin.pause();
  }
  measuring = true;
  const cpuBefore = process.cpuUsage();
  const started = performance.now();
  await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
  measuring = false;
  const elapsed = (performance.now() - started) / 1000;
  const cpu = process.cpuUsage(cpuBefore);
  stopping = true;
  // A server that stopped answering must not hold the script: closing gets a few seconds at most.
  const cleanup = (async () => {
    await Promise.all(loops);
    await Promise.all(clients.map((client) => client.transport?.terminateSession?.().catch(() => {})));
    await Promise.all(clients.map((client) => client.close().catch(() => {})));
  })();
  await Promise.race([cleanup, new Promise((resolve) => setTimeout(resolve, cleanupMs))]);
  const sorted = figures.latenciesMs.sort((a, b) => a - b);
  const at = (fraction) => (sorted.length ? sorted[Math.floor(fraction * (sorted.length - 1))] : 0);
  writeOut(JSON.stringify({
    clients: count, connected: clients.length, connectFailures, seconds: elapsed,
    calls: figures.calls, failures: figures.failures, timeouts: figures.timeouts,
    ...(figures.firstFailure ? { firstFailure: figures.firstFailure } : {}),
    perSecond: figures.calls / elapsed, medianMs: at(0.5), p99Ms: at(0.99), cpuMs: (cpu.user + cpu.system) / 1000,
  }) + '\n');
  process.exit(0);
}

const role = process.argv[2];
if (role === 'server' || role === 'opcua-server') await serve(role);
else if (role === 'clients') await load();
else {
  process.stderr.write('usage: mcp-sdk-load.mjs server|clients --modules DIR ...\n');
  process.exit(2);
}
