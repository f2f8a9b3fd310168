// ConvertValueEncoding for the Value Editor pane: a bare value (no node behind it) to and from the OPC UA
// binary (Base64), XML and JSON encodings.
import { formatNodeId, parseNodeId } from './node-id';
import { readVariant, type Check, type TypeSchema, type VariantValue } from './value-forms';

export type Encoding = 'binary' | 'xml' | 'json';
export type EncodingFormat = 'raw' | 'variant';

export const ENCODINGS: { value: Encoding; label: string }[] = [
  { value: 'binary', label: 'Binary (Base64)' },
  { value: 'xml', label: 'XML' },
  { value: 'json', label: 'JSON' },
];

/** The request fields of one conversion in the standalone (Variant form) mode; a number names a built-in type. */
export function conversionRequest(
  direction: 'encode' | 'decode',
  encoding: Encoding,
  format: EncodingFormat,
  dataType: number | string,
  value: string,
): Record<string, unknown> {
  const dataTypeId = typeof dataType === 'number' ? `ns=0;i=${dataType}` : dataType;
  return { direction, encoding, format, value, dataTypeId, standalone: true };
}

/** The schema of the data type a ResolveDataType answer describes, with all the answer's schemas. */
export function readResolved(dataTypeId: string, result: unknown): Check<{ schema: TypeSchema; schemas: TypeSchema[] }> {
  const schemas = (result as { schemas?: unknown } | undefined)?.schemas;
  if (!Array.isArray(schemas) || schemas.length === 0) return { ok: false, error: 'The answer holds no type schema', path: '' };
  const list = schemas as TypeSchema[];
  const parsed = parseNodeId(dataTypeId);
  const wanted = parsed.ok ? formatNodeId(parsed.value) : dataTypeId;
  const canonical = (id: string) => {
    const read = parseNodeId(id);
    return read.ok ? formatNodeId(read.value) : id;
  };
  const schema = list.find((s) => canonical(s.id) === wanted) ?? list[0];
  return { ok: true, value: { schema, schemas: list } };
}

/** Why a ResolveDataType failed, when its answer says (a server type that was refused). */
export function readRefusal(result: unknown): string | undefined {
  const message = (result as { message?: unknown } | null | undefined)?.message;
  return typeof message === 'string' && message !== '' ? message : undefined;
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
