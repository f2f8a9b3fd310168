// ConvertValueEncoding for the Value Editor pane: a bare value (no node behind it) to and from the OPC UA
// binary (Base64), XML and JSON encodings.
import { readVariant, type Check, type VariantValue } from './value-forms';

export type Encoding = 'binary' | 'xml' | 'json';
export type EncodingFormat = 'raw' | 'variant';

export const ENCODINGS: { value: Encoding; label: string }[] = [
  { value: 'binary', label: 'Binary (Base64)' },
  { value: 'xml', label: 'XML' },
  { value: 'json', label: 'JSON' },
];

/** The request fields of one conversion of a value of a built-in type in the standalone (Variant form) mode. */
export function conversionRequest(
  direction: 'encode' | 'decode',
  encoding: Encoding,
  format: EncodingFormat,
  typeId: number,
  value: string,
): Record<string, unknown> {
  return { direction, encoding, format, value, dataTypeId: `ns=0;i=${typeId}`, standalone: true };
}

/** The text of an encode answer. */
export function readEncoded(result: unknown): Check<string> {
  const text = (result as { encodedValue?: unknown } | undefined)?.encodedValue;
  return typeof text === 'string' ? { ok: true, value: text } : { ok: false, error: 'The answer holds no encoded value', path: '' };
}

/** The value of a decode answer, in its Variant form. */
export function readDecoded(result: unknown): Check<VariantValue> {
  const text = (result as { valueJson?: unknown } | undefined)?.valueJson;
  if (typeof text !== 'string') return { ok: false, error: 'The answer holds no value', path: '' };
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    return { ok: false, error: 'The decoded value is not JSON', path: '' };
  }
  const variant = readVariant(json);
  return variant ? { ok: true, value: variant } : { ok: false, error: 'The decoded value is empty', path: '' };
}
