// Runs a plan of tool calls with the MCP SDK client against the workbench's MCP service and checks every
// structured result against the tool's announced output schema with Ajv.
//   node mcp-service-check.mjs < plan.json
// plan: {"url": "http://127.0.0.1:PORT", "transport": "streamable"|"sse", "token": "" | "<bearer>",
//        "calls": [{"tool": name, "arguments": {...}}]}
// Prints {"tools": [names], "instructions": length, "results": [{"tool", "rpcError"?, "isError", "structured",
// "textMatches", "schemaErrors"}]}; exit code 0, or 1 with {"error": ...}.
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';
import { SSEClientTransport } from '@modelcontextprotocol/sdk/client/sse.js';
import Ajv from 'ajv';
import addFormats from 'ajv-formats';

async function readStdin() {
  const chunks = [];
  for await (const chunk of process.stdin) chunks.push(chunk);
  return JSON.parse(Buffer.concat(chunks).toString('utf8'));
}

function transportFor(plan) {
  const headers = plan.token ? { Authorization: `Bearer ${plan.token}` } : {};
  if (plan.transport === 'sse') {
    return new SSEClientTransport(new URL('/sse', plan.url), {
      requestInit: { headers },
      eventSourceInit: {
        fetch: (url, init) => fetch(url, { ...init, headers: { ...(init?.headers ?? {}), ...headers } }),
      },
    });
  }
  return new StreamableHTTPClientTransport(new URL('/mcp', plan.url), { requestInit: { headers } });
}

async function main() {
  const plan = await readStdin();
  const client = new Client({ name: 'zenk-orvel-mcp-check', version: '1.0.0' });
  await client.connect(transportFor(plan));
  const listed = await client.listTools();
  const ajv = new Ajv({ allErrors: true, strict: false });
  addFormats(ajv);
  const validators = new Map();
  for (const tool of listed.tools) {
    if (tool.outputSchema) validators.set(tool.name, ajv.compile(tool.outputSchema));
  }
  const results = [];
  for (const call of plan.calls) {
    const entry = { tool: call.tool };
    try {
      // The SDK checks structuredContent against the output schema as well; a mismatch throws here.
      const result = await client.callTool({ name: call.tool, arguments: call.arguments });
      entry.isError = result.isError === true;
      entry.structured = result.structuredContent ?? null;
      // The text content carries the same JSON as structuredContent (number spelling may differ).
      const text = result.content?.[0]?.text;
      entry.textMatches = typeof text === 'string' && JSON.stringify(JSON.parse(text)) === JSON.stringify(result.structuredContent);
      const validate = validators.get(call.tool);
      entry.schemaErrors = validate
        ? validate(result.structuredContent)
          ? []
          : validate.errors.map((e) => `${e.instancePath} ${e.message}`)
        : ['no output schema'];
    } catch (error) {
      entry.rpcError = String(error?.message ?? error);
    }
    results.push(entry);
  }
  const instructions = client.getInstructions() ?? '';
  await client.close();
  process.stdout.write(
    JSON.stringify({ tools: listed.tools.map((t) => t.name), instructions: instructions.length, results }),
  );
}

main().catch((error) => {
  process.stdout.write(JSON.stringify({ error: String(error?.stack ?? error) }));
  process.exit(1);
});
