// node-opcua's side of the binary codec benchmark. Reads one encoded ReadResponse from the file named
// by the first argument, prints one JSON line ({"results", "sameBytes"}: whether node-opcua's
// re-encoding equals the input byte for byte), then answers commands on standard input, one per line,
// each with one JSON line:
//   warmup S   runs both loops for S seconds each                 -> {"done":true}
//   encode S   size pass + fresh buffer + encode for S seconds     -> {"iterations","seconds"}
//   decode S   decode into a fresh message for S seconds           -> {"iterations","seconds"}
// Run with ZO_INTEROP_DIR set to tests/interop.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { pathToFileURL } from 'node:url';

const require = createRequire(path.join(process.env.ZO_INTEROP_DIR, 'package.json'));
const ua = await import(pathToFileURL(require.resolve('node-opcua')).href);
const { BinaryStream, ReadResponse } = ua;

const input = fs.readFileSync(process.argv[2]);

const decodeOnce = () => {
  const response = new ReadResponse();
  response.decode(new BinaryStream(input));
  return response;
};
// node-opcua's own message path: the size pass, then a buffer of that size, then the encoding.
const encodeOnce = (response) => {
  const stream = new BinaryStream(response.binaryStoreSize());
  response.encode(stream);
  return stream.buffer;
};

const timeLoop = (fn, seconds) => {
  let iterations = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < seconds) {
    for (let i = 0; i < 10; ++i) fn();
    iterations += 10;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  }
  return { iterations, seconds: elapsed };
};

const decoded = decodeOnce();
const reencoded = encodeOnce(decoded);
console.log(JSON.stringify({ results: decoded.results.length, sameBytes: Buffer.compare(reencoded, input) === 0 }));

const lines = readline.createInterface({ input: process.stdin });
for await (const line of lines) {
  const [command, value] = line.trim().split(/\s+/);
  const seconds = Number(value);
  if (command === 'warmup') {
    timeLoop(decodeOnce, seconds);
    timeLoop(() => encodeOnce(decoded), seconds);
    console.log(JSON.stringify({ done: true }));
  } else if (command === 'encode') {
    console.log(JSON.stringify(timeLoop(() => encodeOnce(decoded), seconds)));
  } else if (command === 'decode') {
    console.log(JSON.stringify(timeLoop(decodeOnce, seconds)));
  } else {
    break;
  }
}
