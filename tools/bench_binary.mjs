// node-opcua's side of the binary codec benchmark. Reads one encoded ReadResponse from the file
// named by the first argument, decodes and re-encodes it for about the given number of seconds
// each, and prints one JSON line: the iterations and seconds of both loops and whether node-opcua's
// re-encoding equals the input byte for byte. Run with ZO_INTEROP_DIR set to tests/interop.
import { createRequire } from 'node:module';
import fs from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const require = createRequire(path.join(process.env.ZO_INTEROP_DIR, 'package.json'));
const ua = await import(pathToFileURL(require.resolve('node-opcua')).href);
const { BinaryStream, ReadResponse } = ua;

const input = fs.readFileSync(process.argv[2]);
const seconds = Number(process.argv[3] || 2);

const decodeOnce = () => {
  const response = new ReadResponse();
  response.decode(new BinaryStream(input));
  return response;
};
const encodeOnce = (response) => {
  const stream = new BinaryStream(response.binaryStoreSize());
  response.encode(stream);
  return stream.buffer;
};

const timeLoop = (fn) => {
  for (let i = 0; i < 20; ++i) fn(); // warm-up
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
const decode = timeLoop(decodeOnce);
const encode = timeLoop(() => encodeOnce(decoded));
console.log(JSON.stringify({
  results: decoded.results.length,
  sameBytes: Buffer.compare(reencoded, input) === 0,
  decode,
  encode,
}));
