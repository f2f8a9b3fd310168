// Reads the file named by the first argument, one text per line written as "b" and its Base64,
// parses each text with the json5 package and prints one canonical line per text ("ERR" when it
// does not parse). The canonical form is the one json5_differential_test.cpp builds from our reader.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';

const require = createRequire(path.join(process.env.ZO_INTEROP_DIR, 'package.json'));
const JSON5 = require('json5');

const hex = (s) => Buffer.from(s, 'utf8').toString('hex');

function canon(v) {
  if (v === null) return 'n';
  if (v === true) return 't';
  if (v === false) return 'f';
  if (typeof v === 'number') {
    const b = Buffer.alloc(8);
    b.writeDoubleBE(v);
    return 'd' + b.toString('hex');
  }
  if (typeof v === 'string') return 's' + hex(v);
  if (Array.isArray(v)) return '[' + v.map(canon).join(',') + ']';
  const entries = Object.keys(v).map((k) => [hex(k), canon(v[k])]);
  entries.sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0));
  return '{' + entries.map((e) => e[0] + ':' + e[1]).join(',') + '}';
}

const out = [];
for (const line of readFileSync(process.argv[2], 'utf8').split('\n')) {
  if (!line.startsWith('b')) continue;
  const text = Buffer.from(line.slice(1), 'base64').toString('utf8');
  try {
    out.push(canon(JSON5.parse(text)));
  } catch {
    out.push('ERR');
  }
}
process.stdout.write(out.join('\n') + '\n');
