// OPC UA status codes as the workbench shows them: symbolic name, hex code, severity and description.
import table from 'virtual:zenk-status-codes';

export type Severity = 'good' | 'uncertain' | 'bad';

interface Entry {
  name: string;
  description: string;
}

const byCode = new Map<number, Entry>(table.map(([code, name, description]) => [code >>> 0, { name, description }]));
const byName = new Map<string, number>(table.map(([code, name]) => [name, code >>> 0]));

/** The code's severity from its two top bits: 00 good, 01 uncertain, 1x bad. */
export function severity(code: number): Severity {
  const top = (code >>> 30) & 3;
  return top === 0 ? 'good' : top === 1 ? 'uncertain' : 'bad';
}

export const isGood = (code: number): boolean => severity(code) === 'good';
export const isBad = (code: number): boolean => severity(code) === 'bad';

/** "0x" and eight upper-case hexadecimal digits. */
export function hexCode(code: number): string {
  return `0x${(code >>> 0).toString(16).toUpperCase().padStart(8, '0')}`;
}

/** The symbolic name; the info bits (low 16) are ignored when the exact code is unknown. */
export function statusName(code: number): string {
  const exact = byCode.get(code >>> 0);
  if (exact) return exact.name;
  const base = byCode.get((code & 0xffff0000) >>> 0);
  return base ? base.name : 'Unknown StatusCode';
}

export function statusDescription(code: number): string {
  return (byCode.get(code >>> 0) ?? byCode.get((code & 0xffff0000) >>> 0))?.description ?? '';
}

/** "BadTypeMismatch 0x80740000"; a name sent by the native side wins over the table's. */
export function statusText(code: number, name?: string): string {
  return `${name && name.length > 0 ? name : statusName(code)} ${hexCode(code)}`;
}

/** A status code from its symbolic name or a decimal or 0x-hexadecimal number; null when it is neither. */
export function parseStatusCode(text: string): number | null {
  const trimmed = text.trim();
  const named = byName.get(trimmed);
  if (named !== undefined) return named;
  if (/^0x[0-9a-f]{1,8}$/i.test(trimmed)) return Number.parseInt(trimmed.slice(2), 16) >>> 0;
  if (/^\d{1,10}$/.test(trimmed)) {
    const value = Number(trimmed);
    return value <= 0xffffffff ? value : null;
  }
  return null;
}

/** Status codes the page checks by value. */
export const StatusCodes = {
  Good: 0,
  BadDecodingError: 0x80070000,
  BadNotConnected: 0x808a0000,
  BadTimeout: 0x800a0000,
  BadNodeIdUnknown: 0x80340000,
  BadTypeMismatch: 0x80740000,
} as const;
