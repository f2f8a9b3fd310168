// The MCP conformance suite (npm @modelcontextprotocol/conformance, its `server` checks) against the MCP library's
// test server with its default limits; prints which scenarios pass and which fail, with the first failing check.
//   node mcp-conformance.mjs --server PATH/zo_mcp_test_server --work DIR
// Scenarios run one at a time, each in a process of its own (`conformance server --scenario NAME`), against one
// server. The suite's client never ends its sessions, so after max_sessions scenarios a newcomer may be refused
// with 503 and a JSON-RPC error that says how many seconds to wait: the scenario is run again after that wait, as
// a client told so would, and the waits are printed. Results go to DIR/<scenario>-<attempt>/, the server's
// log to DIR/server.log.
// Exit code 0 when at least PASSING_FLOOR scenarios pass; 1 when fewer do, or when the suite cannot run at all
// (no scenario list, the server not starting, a scenario process without results).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// Scenarios the library passes today: a floor that rises as the library improves, never lowered to let a
// regression through.
const PASSING_FLOOR = 6;

// How often one scenario is run again after a refusal for lack of session slots, and the limit of one run.
const MAX_ATTEMPTS = 8;
const SCENARIO_TIMEOUT_MS = 60000;

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const here = path.dirname(fileURLToPath(import.meta.url));
const serverPath = option('server', '');
const workDir = option('work', '') || fs.mkdtempSync(path.join(os.tmpdir(), 'zo-mcp-conformance-'));
fs.mkdirSync(workDir, { recursive: true });
const suiteCli = path.join(here, 'node_modules/@modelcontextprotocol/conformance/dist/index.js');

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function fail(message) {
  console.log(`conformance suite could not run: ${message}`);
  process.exit(1);
}

// Runs the suite's CLI; resolves with its exit code and output, or with timedOut after the limit.
function runSuite(args, timeoutMs = SCENARIO_TIMEOUT_MS) {
  return new Promise((resolve) => {
    const child = spawn(process.execPath, [suiteCli, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => (out += chunk));
    child.stderr.on('data', (chunk) => (err += chunk));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, timedOut: signal === 'SIGKILL', out, err });
    });
  });
}

// The test server with its default limits on a free loopback port, its log in DIR/server.log; ending its standard
// input stops it.
const serverLog = path.join(workDir, 'server.log');
function startServer() {
  return new Promise((resolve, reject) => {
    const log = fs.openSync(serverLog, 'w');
    const child = spawn(serverPath, [], { stdio: ['pipe', 'pipe', log] });
    fs.closeSync(log);
    let out = '';
    const timer = setTimeout(() => reject(new Error('no port line within 30 s')), 30000);
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`exited with ${code} before listening`)));
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const line = out.split('\n')[0];
      if (out.includes('\n')) {
        clearTimeout(timer);
        try {
          resolve({ child, port: JSON.parse(line).port });
        } catch {
          reject(new Error(`unexpected first line ${line}`));
        }
      }
    });
  });
}

// The checks of one run: its results folder holds one folder with checks.json.
function readChecks(outputDir) {
  if (!fs.existsSync(outputDir)) return null;
  for (const entry of fs.readdirSync(outputDir)) {
    const file = path.join(outputDir, entry, 'checks.json');
    if (fs.existsSync(file)) return JSON.parse(fs.readFileSync(file, 'utf8'));
  }
  return null;
}

// Seconds the server asked to wait when it refused a session for lack of slots, or null.
function refusalWait(checks) {
  for (const check of checks) {
    const text = `${check.errorMessage ?? ''}`;
    const match = /"code":-32030.*retry after (\d+) seconds?/.exec(text);
    if (check.status === 'FAILURE' && match) return Number(match[1]);
  }
  return null;
}

if (!serverPath || !fs.existsSync(serverPath)) fail(`no test server at "${serverPath}" (--server)`);
if (!fs.existsSync(suiteCli)) fail(`${suiteCli} is missing (npm ci in tests/interop)`);

const listed = await runSuite(['list', '--server']);
const scenarios = [...listed.out.matchAll(/^\s+- (\S+)/gm)].map((match) => match[1]);
if (listed.code !== 0 || scenarios.length === 0) fail(`"conformance list --server" gave no scenarios\n${listed.out}${listed.err}`);

let stopping = false;
let server;
try {
  server = await startServer();
} catch (error) {
  fail(`the test server did not start: ${error.message}\n${fs.readFileSync(serverLog, 'utf8')}`);
}
server.child.removeAllListeners('exit');
server.child.on('exit', (code, signal) => {
  if (!stopping) fail(`the test server ended (code ${code}, signal ${signal}) while the suite ran; its log: ${serverLog}`);
});
const url = `http://127.0.0.1:${server.port}/mcp`;
console.log(`conformance ${(await runSuite(['--version'])).out.trim()}: ${scenarios.length} server scenarios against ${url}`);

const passed = [];
const failed = [];
const silent = [];
let waits = 0;
for (const scenario of scenarios) {
  let checks = null;
  for (let attempt = 1; attempt <= MAX_ATTEMPTS; ++attempt) {
    const outputDir = path.join(workDir, `${scenario}-${attempt}`);
    fs.rmSync(outputDir, { recursive: true, force: true });
    const run = await runSuite(['server', '--url', url, '--scenario', scenario, '-o', outputDir]);
    checks = readChecks(outputDir);
    if (!checks) {
      stopping = true;
      server.child.stdin.end();
      fail(`scenario ${scenario} left no checks (exit ${run.code}${run.timedOut ? ', timed out' : ''})\n${run.out}${run.err}`);
    }
    const wait = refusalWait(checks);
    if (wait === null || attempt === MAX_ATTEMPTS) break;
    ++waits;
    console.log(`  ${scenario}: refused for lack of session slots, retry after ${wait} s`);
    await sleep(wait * 1000 + 200);
  }
  const failures = checks.filter((check) => check.status === 'FAILURE');
  if (failures.length > 0) {
    const first = failures[0];
    failed.push(scenario);
    console.log(`FAIL ${scenario}: ${first.id}: ${`${first.errorMessage ?? first.description ?? ''}`.slice(0, 200)}`);
  } else if (checks.some((check) => check.status === 'SUCCESS')) {
    passed.push(scenario);
    console.log(`PASS ${scenario}`);
  } else {
    silent.push(scenario);
    console.log(`NONE ${scenario}: no check passed or failed (${checks.map((check) => check.status).join(', ')})`);
  }
}
stopping = true;
server.child.stdin.end();

console.log(`passed (${passed.length}): ${passed.join(' ')}`);
console.log(`failed (${failed.length}): ${failed.join(' ')}`);
if (silent.length > 0) console.log(`without a verdict (${silent.length}): ${silent.join(' ')}`);
console.log(`refusals for lack of session slots waited out: ${waits}`);
if (passed.length < PASSING_FLOOR) {
  console.log(`${passed.length} scenarios pass, fewer than the floor of ${PASSING_FLOOR}`);
  process.exit(1);
}
