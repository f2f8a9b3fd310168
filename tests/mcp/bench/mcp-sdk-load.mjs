// The MCP SDK's side of zo_mcp_bench, in two roles:
//   node mcp-sdk-load.mjs server --modules DIR [--json-response]
//       the SDK's own Streamable HTTP server on a free loopback port, one transport per session, with the same
//       "echo" tool as the test server; prints {"port": P} and serves until standard input ends. It answers each
//       POST with an event stream (the SDK's default), or with a JSON body given --json-response.
//   node mcp-sdk-load.mjs clients --modules DIR --url URL --clients N --seconds S [--warmup S] [--timeout-ms T]
//                         [--sync]
//       N SDK clients with default transport options (each opens its GET event stream after initialize) call
//       "echo" in a loop for S seconds after a warm-up; prints one JSON line of figures, with the CPU time this
//       process spent in the measured window. With --sync it prints {"ready": true} after the warm-up and starts
//       measuring when a line arrives on standard input, so several processes measure the same window.
// DIR is the node_modules folder that holds @modelcontextprotocol/sdk.
import http from 'node:http';
import { randomUUID } from 'node:crypto';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const modules = option('modules', '');
const sdk = (file) => import(pathToFileURL(path.join(modules, '@modelcontextprotocol/sdk/dist/esm', file)).href);

async function serve() {
  const jsonResponse = process.argv.includes('--json-response');
  const { McpServer } = await sdk('server/mcp.js');
  const { StreamableHTTPServerTransport } = await sdk('server/streamableHttp.js');
  const { isInitializeRequest } = await sdk('types.js');
  const { z } = await import(pathToFileURL(path.join(modules, 'zod/index.js')).href);
  const transports = new Map();

  function makeServer() {
    const server = new McpServer({ name: 'sdk-peer', version: '1.0.0' });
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
    process.stdout.write(JSON.stringify({ port: httpServer.address().port }) + '\n');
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
    } catch {
      ++connectFailures;
    }
  }));

  let measuring = false;
  let stopping = false;
  const figures = { calls: 0, failures: 0, timeouts: 0, latenciesMs: [] };
  async function loop(client, index) {
    const text = `client ${index}`;
    while (!stopping) {
      const started = performance.now();
      try {
        const result = await client.callTool({ name: 'echo', arguments: { text } }, undefined, { timeout: timeoutMs });
        if (!measuring) continue;
        if (result.isError || result.content?.[0]?.text !== text) {
          ++figures.failures;
        } else {
          ++figures.calls;
          figures.latenciesMs.push(performance.now() - started);
        }
      } catch (error) {
        if (!measuring) continue;
        if (String(error?.message ?? error).includes('timed out')) ++figures.timeouts;
        else ++figures.failures;
      }
    }
  }
  const loops = clients.map((client, index) => loop(client, index));
  await new Promise((resolve) => setTimeout(resolve, warmup * 1000));
  if (process.argv.includes('--sync')) {
    process.stdout.write(JSON.stringify({ ready: true }) + '\n');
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
  process.stdout.write(JSON.stringify({
    clients: count, connected: clients.length, connectFailures, seconds: elapsed,
    calls: figures.calls, failures: figures.failures, timeouts: figures.timeouts,
    perSecond: figures.calls / elapsed, medianMs: at(0.5), p99Ms: at(0.99), cpuMs: (cpu.user + cpu.system) / 1000,
  }) + '\n');
  process.exit(0);
}

const role = process.argv[2];
if (role === 'server') await serve();
else if (role === 'clients') await load();
else {
  process.stderr.write('usage: mcp-sdk-load.mjs server|clients --modules DIR ...\n');
  process.exit(2);
}
