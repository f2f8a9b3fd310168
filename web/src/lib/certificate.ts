// X.509 certificates as the page shows them: a DER reader for the server certificate that an endpoint listing
// carries (subject, issuer, validity, host names and addresses), and the host check the connection makes.

export interface CertificateDetails {
  subject: string;
  issuer: string;
  validFrom: string;
  validTo: string;
  dnsNames: string[];
  ipAddresses: string[];
  uris: string[];
}

const TAG = {
  boolean: 0x01,
  integer: 0x02,
  octetString: 0x04,
  oid: 0x06,
  sequence: 0x30,
  set: 0x31,
  utcTime: 0x17,
  generalizedTime: 0x18,
  version: 0xa0,
  extensions: 0xa3,
  sanUri: 0x86,
  sanDns: 0x82,
  sanIp: 0x87,
} as const;

const SUBJECT_ALT_NAME = '2.5.29.17';
const NAME_KEYS: Record<string, string> = {
  '2.5.4.3': 'CN',
  '2.5.4.6': 'C',
  '2.5.4.7': 'L',
  '2.5.4.8': 'ST',
  '2.5.4.10': 'O',
  '2.5.4.11': 'OU',
  '0.9.2342.19200300.100.1.25': 'DC',
  '1.2.840.113549.1.9.1': 'E',
};

interface Tlv {
  tag: number;
  start: number;
  end: number;
}

class DerError extends Error {}

function readTlv(bytes: Uint8Array, offset: number, limit: number): Tlv {
  if (offset + 2 > limit) throw new DerError('The certificate ends early.');
  const tag = bytes[offset];
  let length = bytes[offset + 1];
  let start = offset + 2;
  if (length & 0x80) {
    const count = length & 0x7f;
    if (count === 0 || count > 4 || start + count > limit) throw new DerError('The certificate has a bad length.');
    length = 0;
    for (let i = 0; i < count; ++i) length = length * 256 + bytes[start + i];
    start += count;
  }
  const end = start + length;
  if (end > limit) throw new DerError('The certificate ends early.');
  return { tag, start, end };
}

/** The elements inside a constructed element, in order. */
function children(bytes: Uint8Array, parent: Tlv): Tlv[] {
  const list: Tlv[] = [];
  for (let offset = parent.start; offset < parent.end; ) {
    const child = readTlv(bytes, offset, parent.end);
    list.push(child);
    offset = child.end;
  }
  return list;
}

function expect(element: Tlv | undefined, tag: number, what: string): Tlv {
  if (!element || element.tag !== tag) throw new DerError(`The certificate has no ${what}.`);
  return element;
}

function oidText(bytes: Uint8Array, element: Tlv): string {
  const parts: number[] = [];
  let value = 0;
  for (let i = element.start; i < element.end; ++i) {
    value = value * 128 + (bytes[i] & 0x7f);
    if (!(bytes[i] & 0x80)) {
      if (parts.length === 0) parts.push(value < 80 ? Math.floor(value / 40) : 2, value < 80 ? value % 40 : value - 80);
      else parts.push(value);
      value = 0;
    }
  }
  return parts.join('.');
}

const latin1 = (bytes: Uint8Array, element: Tlv) => String.fromCharCode(...bytes.subarray(element.start, element.end));

function stringText(bytes: Uint8Array, element: Tlv): string {
  const raw = bytes.subarray(element.start, element.end);
  if (element.tag === 0x1e) {
    let text = '';
    for (let i = 0; i + 1 < raw.length; i += 2) text += String.fromCharCode(raw[i] * 256 + raw[i + 1]);
    return text;
  }
  return new TextDecoder().decode(raw);
}

/** A distinguished name as "CN=…, O=…" in the certificate's order. */
function nameText(bytes: Uint8Array, name: Tlv): string {
  const parts: string[] = [];
  for (const set of children(bytes, name))
    for (const pair of children(bytes, set)) {
      const [oid, value] = children(bytes, pair);
      if (!oid || !value) continue;
      const key = oidText(bytes, oid);
      parts.push(`${NAME_KEYS[key] ?? key}=${stringText(bytes, value)}`);
    }
  return parts.join(', ');
}

/** A UTCTime or GeneralizedTime as ISO text (UTC). */
function timeText(bytes: Uint8Array, element: Tlv): string {
  const text = latin1(bytes, element);
  const match =
    element.tag === TAG.utcTime
      ? /^(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})?Z$/.exec(text)
      : /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})?Z$/.exec(text);
  if (!match) throw new DerError(`The certificate has a bad time "${text}".`);
  let year = Number(match[1]);
  if (element.tag === TAG.utcTime) year += year < 50 ? 2000 : 1900;
  const [month, day, hour, minute, second] = match.slice(2).map((part) => Number(part ?? 0));
  return new Date(Date.UTC(year, month - 1, day, hour, minute, second)).toISOString().replace('.000Z', 'Z');
}

function ipText(raw: Uint8Array): string {
  if (raw.length === 4) return Array.from(raw).join('.');
  if (raw.length !== 16) return Array.from(raw, (b) => b.toString(16).padStart(2, '0')).join('');
  const groups: string[] = [];
  for (let i = 0; i < 16; i += 2) groups.push(((raw[i] << 8) | raw[i + 1]).toString(16));
  // The longest run of zero groups becomes "::".
  let best = [-1, 0];
  for (let i = 0; i < 8; ) {
    if (groups[i] !== '0') {
      ++i;
      continue;
    }
    let j = i;
    while (j < 8 && groups[j] === '0') ++j;
    if (j - i > best[1] && j - i > 1) best = [i, j - i];
    i = j;
  }
  if (best[0] < 0) return groups.join(':');
  return `${groups.slice(0, best[0]).join(':')}::${groups.slice(best[0] + best[1]).join(':')}`;
}

/** Decodes standard Base64 text; throws on other characters. */
export function base64Bytes(text: string): Uint8Array {
  const clean = text.replace(/\s+/g, '');
  if (!/^[A-Za-z0-9+/]*={0,2}$/.test(clean)) throw new DerError('The certificate is not Base64 text.');
  const binary = atob(clean);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Reads a DER certificate; throws an Error with a message for a user when it is not one. */
export function readCertificate(bytes: Uint8Array): CertificateDetails {
  const certificate = expect(readTlv(bytes, 0, bytes.length), TAG.sequence, 'structure');
  const tbs = expect(children(bytes, certificate)[0], TAG.sequence, 'content');
  const fields = children(bytes, tbs);
  let at = fields[0]?.tag === TAG.version ? 1 : 0;
  expect(fields[at++], TAG.integer, 'serial number');
  expect(fields[at++], TAG.sequence, 'signature algorithm');
  const issuer = expect(fields[at++], TAG.sequence, 'issuer');
  const validity = children(bytes, expect(fields[at++], TAG.sequence, 'validity'));
  const subject = expect(fields[at++], TAG.sequence, 'subject');
  if (validity.length !== 2) throw new DerError('The certificate has no validity.');
  const details: CertificateDetails = {
    subject: nameText(bytes, subject),
    issuer: nameText(bytes, issuer),
    validFrom: timeText(bytes, validity[0]),
    validTo: timeText(bytes, validity[1]),
    dnsNames: [],
    ipAddresses: [],
    uris: [],
  };
  const extensions = fields.find((field) => field.tag === TAG.extensions);
  if (!extensions) return details;
  const list = expect(children(bytes, extensions)[0], TAG.sequence, 'extension list');
  for (const extension of children(bytes, list)) {
    const parts = children(bytes, extension);
    if (parts[0]?.tag !== TAG.oid || oidText(bytes, parts[0]) !== SUBJECT_ALT_NAME) continue;
    const value = expect(parts[parts.length - 1], TAG.octetString, 'alternative names');
    const names = expect(readTlv(bytes, value.start, value.end), TAG.sequence, 'alternative names');
    for (const name of children(bytes, names)) {
      if (name.tag === TAG.sanDns) details.dnsNames.push(latin1(bytes, name));
      else if (name.tag === TAG.sanUri) details.uris.push(latin1(bytes, name));
      else if (name.tag === TAG.sanIp) details.ipAddresses.push(ipText(bytes.subarray(name.start, name.end)));
    }
  }
  return details;
}

/** The host of an endpoint URL without IPv6 brackets; empty when the URL has none. */
export function endpointHost(url: string): string {
  const match = /^[a-z][a-z0-9.+-]*:\/\/(\[[^\]]*\]|[^/:?#]*)/i.exec(url.trim());
  if (!match) return '';
  return match[1].replace(/^\[|\]$/g, '');
}

/** Whether the certificate names the host: a DNS name (a leading "*." matches one label) or an address. */
export function certificateNamesHost(details: CertificateDetails, host: string): boolean {
  const wanted = host.toLowerCase();
  if (details.ipAddresses.some((ip) => ip.toLowerCase() === wanted)) return true;
  return details.dnsNames.some((name) => {
    const dns = name.toLowerCase();
    if (dns === wanted) return true;
    return dns.startsWith('*.') && wanted.includes('.') && wanted.slice(wanted.indexOf('.')) === dns.slice(1);
  });
}

/** A fingerprint in groups of two digits, as certificate viewers show it. */
export function groupedFingerprint(sha256: string): string {
  return (sha256.match(/.{1,2}/g) ?? []).join(':').toUpperCase();
}
