// Typed values between the page value JSON and the editor's fields: every built-in type as text with its checks,
// arrays element by element, LocalizedText as two fields, other composite values as JSON text.
import { formatNodeId, parseNodeId, parseQualifiedName, formatQualifiedName } from './node-id';
import { parseStatusCode, statusName } from './status-code';

export type Check<T> = { ok: true; value: T } | { ok: false; error: string; path: string };

export const BUILTIN_TYPE_NAMES: Record<number, string> = {
  1: 'Boolean',
  2: 'SByte',
  3: 'Byte',
  4: 'Int16',
  5: 'UInt16',
  6: 'Int32',
  7: 'UInt32',
  8: 'Int64',
  9: 'UInt64',
  10: 'Float',
  11: 'Double',
  12: 'String',
  13: 'DateTime',
  14: 'Guid',
  15: 'ByteString',
  16: 'XmlElement',
  17: 'NodeId',
  18: 'ExpandedNodeId',
  19: 'StatusCode',
  20: 'QualifiedName',
  21: 'LocalizedText',
  22: 'ExtensionObject',
  23: 'DataValue',
  24: 'Variant',
  25: 'DiagnosticInfo',
};

export const builtinTypeName = (typeId: number): string => BUILTIN_TYPE_NAMES[typeId] ?? `Type ${typeId}`;

const INTEGER_RANGES: Record<number, [bigint, bigint]> = {
  2: [-128n, 127n],
  3: [0n, 255n],
  4: [-32768n, 32767n],
  5: [0n, 65535n],
  6: [-2147483648n, 2147483647n],
  7: [0n, 4294967295n],
  8: [-9223372036854775808n, 9223372036854775807n],
  9: [0n, 18446744073709551615n],
};
const FLOAT_MAX = 3.4028234663852886e38;
const GUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
const ISO_UTC = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(?:\.\d{1,7})?Z$/;
const ISO_ANY = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:\.(\d{1,7}))?)?)?(Z|[+-]\d{2}:?\d{2})?$/;
export const MIN_DATE_TIME = '0001-01-01T00:00:00Z';

const ok = <T>(value: T): Check<T> => ({ ok: true, value });
const fail = (error: string, path = ''): Check<never> => ({ ok: false, error, path });

export function isIntegerType(typeId: number): boolean {
  return typeId in INTEGER_RANGES;
}

/** Text of one scalar of a built-in type to its page value JSON. */
export function parseScalar(typeId: number, input: string): Check<unknown> {
  const text = typeId === 12 || typeId === 16 ? input : input.trim();
  const range = INTEGER_RANGES[typeId];
  if (range) {
    if (!/^[+-]?\d+$/.test(text)) return fail(`${builtinTypeName(typeId)} needs a whole number`);
    const value = BigInt(text);
    if (value < range[0] || value > range[1])
      return fail(`${builtinTypeName(typeId)} takes ${range[0]} to ${range[1]}`);
    return ok(typeId === 8 || typeId === 9 ? value.toString() : Number(value));
  }
  switch (typeId) {
    case 1:
      if (/^(true|1)$/i.test(text)) return ok(true);
      if (/^(false|0)$/i.test(text)) return ok(false);
      return fail('Boolean takes true or false');
    case 10:
    case 11: {
      if (text === 'NaN' || text === 'Infinity' || text === '-Infinity') return ok(text);
      if (!/^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/.test(text)) return fail(`${builtinTypeName(typeId)} needs a number`);
      const value = Number(text);
      if (!Number.isFinite(value) || (typeId === 10 && Math.abs(value) > FLOAT_MAX))
        return fail(`${builtinTypeName(typeId)} is out of range; use Infinity or -Infinity`);
      return ok(Object.is(value, -0) ? -0 : value);
    }
    case 12:
    case 16:
      return ok(text);
    case 13:
      return parseDateTime(text);
    case 14:
      return GUID.test(text) ? ok(text.toUpperCase()) : fail('Guid has the form 8-4-4-4-12 hexadecimal digits');
    case 15:
      return BASE64.test(text) ? ok(text) : fail('ByteString takes Base64 text');
    case 17:
    case 18: {
      const parsed = parseNodeId(text, typeId === 18);
      return parsed.ok ? ok(formatNodeId(parsed.value)) : fail(parsed.error);
    }
    case 19: {
      const code = parseStatusCode(text);
      if (code === null) return fail('StatusCode takes a name such as BadTypeMismatch or a number');
      const name = statusName(code);
      return ok(code === 0 ? {} : name === 'Unknown StatusCode' ? { Code: code } : { Code: code, Symbol: name });
    }
    case 20: {
      const parsed = parseQualifiedName(input);
      return parsed.ok ? ok(formatQualifiedName(parsed.value)) : fail(parsed.error);
    }
    default:
      return fail(`${builtinTypeName(typeId)} is edited as JSON`);
  }
}

/** A DateTime in ISO 8601; without a zone it is local time. The result is UTC text. */
export function parseDateTime(text: string): Check<string> {
  if (text === MIN_DATE_TIME) return ok(text);
  const m = ISO_ANY.exec(text);
  if (!m) return fail('DateTime takes ISO 8601 text such as 2024-05-01T12:00:00.000Z');
  const [, y, mo, d, h = '00', mi = '00', s = '00', fraction = '', zone] = m;
  const ms = Number((fraction + '000').slice(0, 3));
  const parts = [Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s), ms] as const;
  if (parts[3] > 23 || parts[4] > 59 || parts[5] > 59) return fail('Not a valid time of day');
  let date: Date;
  if (zone) {
    const offset = zone === 'Z' ? 0 : (zone[0] === '-' ? -1 : 1) * (Number(zone.slice(1, 3)) * 60 + Number(zone.slice(-2)));
    date = new Date(Date.UTC(...parts) - offset * 60_000);
  } else date = new Date(...parts);
  // A date that rolls over (February 30) is not the date that was typed.
  const check = zone ? new Date(Date.UTC(...parts)) : date;
  const [cy, cm, cd] = zone
    ? [check.getUTCFullYear(), check.getUTCMonth(), check.getUTCDate()]
    : [check.getFullYear(), check.getMonth(), check.getDate()];
  if (Number.isNaN(date.getTime()) || cy !== parts[0] || cm !== parts[1] || cd !== parts[2]) return fail('Not a valid date');
  if (date.getUTCFullYear() < 1601 || date.getUTCFullYear() > 9999) return fail('DateTime takes years 1601 to 9999');
  // UTC text keeps its digits (up to 100 ns); anything else becomes UTC with milliseconds.
  return ok(ISO_UTC.test(text) ? text : date.toISOString());
}

/** Page value JSON of one scalar as editor text. */
export function formatScalar(typeId: number, value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeId === 19 && typeof value === 'object') {
    const status = value as { Code?: number; Symbol?: string };
    return status.Symbol ?? (typeof status.Code === 'number' ? String(status.Code) : 'Good');
  }
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return Object.is(value, -0) ? '-0' : String(value);
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  return JSON.stringify(value);
}

export interface VariantValue {
  typeId: number;
  value: unknown;
  isArray: boolean;
  dimensions?: number[];
}

/** The Variant members of a Variant or DataValue JSON object; null for an empty one. */
export function readVariant(json: unknown): VariantValue | null {
  if (typeof json !== 'object' || json === null || Array.isArray(json)) return null;
  const object = json as Record<string, unknown>;
  if (typeof object.UaType !== 'number') return null;
  const dimensions = Array.isArray(object.Dimensions) ? (object.Dimensions as number[]) : undefined;
  return { typeId: object.UaType, value: 'Value' in object ? object.Value : null, isArray: Array.isArray(object.Value), dimensions };
}

export function variantJson(variant: VariantValue): Record<string, unknown> {
  const json: Record<string, unknown> = { UaType: variant.typeId, Value: variant.value };
  if (variant.dimensions && variant.dimensions.length >= 2) json.Dimensions = variant.dimensions;
  return json;
}

/** The editor's state of one value. */
export type EditValue =
  | StructureEdit
  | EnumFieldEdit
  | { kind: 'scalar'; typeId: number; text: string }
  | { kind: 'localizedText'; locale: string; text: string }
  | ArrayEdit
  | { kind: 'json'; typeId: number; text: string };

/** An array; `elementType` names the schema of a structure array's elements, `tagged` when each carries its "UaTypeId". */
export type ArrayEdit = {
  kind: 'array';
  typeId: number;
  items: EditValue[];
  elementType?: { dataTypeId: string; schemas: readonly TypeSchema[]; depth: number };
  tagged?: boolean;
};

/** A new element for an array: a structure with its fields for a structure array. */
export function newArrayElement(array: ArrayEdit): EditValue {
  const type = array.elementType;
  return type ? emptySchemaEdit(type.dataTypeId, type.schemas, type.depth) : emptyEditValue(array.typeId);
}

const TEXT_TYPES = new Set([1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]);

export function toEditValue(typeId: number, value: unknown, isArray: boolean): EditValue {
  if (isArray) {
    const elements = Array.isArray(value) ? value : [];
    return { kind: 'array', typeId, items: elements.map((element) => toEditValue(typeId, element, false)) };
  }
  if (TEXT_TYPES.has(typeId)) return { kind: 'scalar', typeId, text: formatScalar(typeId, value) };
  if (typeId === 21) {
    const text = (value ?? {}) as { Locale?: string; Text?: string };
    return { kind: 'localizedText', locale: text.Locale ?? '', text: text.Text ?? '' };
  }
  return { kind: 'json', typeId, text: JSON.stringify(value ?? null, null, 2) };
}

/** An empty element of a type, for a new array element. */
export function emptyEditValue(typeId: number): EditValue {
  const defaults: Record<number, string> = { 1: 'false', 10: '0', 11: '0', 13: MIN_DATE_TIME, 14: '00000000-0000-0000-0000-000000000000', 17: 'ns=0;i=0', 18: 'ns=0;i=0', 19: 'Good' };
  if (isIntegerType(typeId)) return { kind: 'scalar', typeId, text: '0' };
  if (TEXT_TYPES.has(typeId)) return { kind: 'scalar', typeId, text: defaults[typeId] ?? '' };
  return toEditValue(typeId, typeId === 21 ? {} : null, false);
}

/** The editor's state back to page value JSON; the first wrong field is reported with its path ("[3]"). */
export function fromEditValue(edit: EditValue, path = ''): Check<unknown> {
  switch (edit.kind) {
    case 'scalar': {
      const checked = parseScalar(edit.typeId, edit.text);
      return checked.ok ? checked : fail(checked.error, path);
    }
    case 'localizedText': {
      const value: Record<string, string> = {};
      if (edit.locale !== '') value.Locale = edit.locale;
      value.Text = edit.text;
      return ok(value);
    }
    case 'array': {
      const values: unknown[] = [];
      for (let i = 0; i < edit.items.length; i++) {
        const item = edit.items[i];
        const checked =
          item.kind === 'structure' ? fromSchemaEdit(item, `${path}[${i}]`, edit.tagged === true) : fromEditValue(item, `${path}[${i}]`);
        if (!checked.ok) return checked;
        values.push(checked.value);
      }
      return ok(values);
    }
    case 'structure':
    case 'enumField':
      return fromSchemaEdit(edit, path, false);
    case 'json':
      try {
        return ok(JSON.parse(edit.text));
      } catch (error) {
        return fail(`Not valid JSON: ${error instanceof Error ? error.message : String(error)}`, path);
      }
  }
}

/** A check's failure with its place in words: "[3].Speed" becomes "element 3, field Speed: ...". */
export function problemText(check: { error: string; path: string }): string {
  const steps = [...check.path.matchAll(/\[(\d+)\]|\.([^.[]+)/g)].map((m) => (m[1] !== undefined ? `element ${m[1]}` : `field ${m[2]}`));
  return steps.length === 0 ? check.error : `${steps.join(', ')}: ${check.error}`;
}

/** The value JSON of a write: the Variant form of the checked edit. */
export function editToVariantJson(edit: EditValue, typeId: number, dimensions?: number[]): Check<string> {
  const checked = fromSchemaEdit(edit);
  if (!checked.ok) return checked;
  return ok(JSON.stringify(variantJson({ typeId, value: checked.value, isArray: edit.kind === 'array', dimensions })));
}

/** Checks an edit against the value rank of the constraint: -1 scalar, 0 and up arrays, -2/-3 either. */
export function checkValueRank(edit: EditValue, valueRank: number): Check<true> {
  const isArray = edit.kind === 'array';
  if (valueRank === -1 && isArray) return fail('The variable takes a scalar, not an array');
  if (valueRank >= 0 && !isArray) return fail('The variable takes an array');
  return ok(true);
}

/** One type schema as ReadTypedValue, ReadMethodSignature and CallTyped list them. */
export interface TypeSchema {
  id: string;
  name: string;
  kind: string;
  variantType: number;
  enumValues?: { name: string; value: string }[];
  integerSemantic?: IntegerSemantic;
  fields?: {
    name: string;
    dataTypeId: string;
    isArray: boolean;
    isOptional: boolean;
    unionSwitchValue?: number;
  }[];
}

export interface StructureField {
  name: string;
  /** Only a field that is optional (or a union's member) can be absent. */
  optional: boolean;
  present: boolean;
  edit: EditValue;
}

/** `optionSet`: the structure is an OptionSet whose "Value" and "ValidBits" ByteStrings hold its bits. */
export type StructureEdit = { kind: 'structure'; typeNodeId: string; union: boolean; fields: StructureField[]; optionSet?: IntegerSemantic };
export type EnumFieldEdit = { kind: 'enumField'; options: { name: string; value: string }[]; text: string };

const STRUCTURE_KINDS = new Set(['structure', 'optionalStructure', 'union']);
/** Nested structures deeper than this are edited as JSON. */
const MAX_FORM_DEPTH = 8;

/** The editor state of a value whose data type has a schema: structures become forms, the rest as toEditValue. */
export function toSchemaEdit(
  dataTypeId: string,
  value: unknown,
  isArray: boolean,
  schemas: readonly TypeSchema[],
  depth = 0,
): EditValue {
  const schema = schemas.find((s) => s.id === dataTypeId);
  const typeId = schema?.variantType ?? 24;
  if (!schema || !STRUCTURE_KINDS.has(schema.kind) || !schema.fields || depth > MAX_FORM_DEPTH)
    return toEditValue(typeId, value, isArray);
  if (isArray) {
    const elements = Array.isArray(value) ? value : [];
    return {
      kind: 'array',
      typeId,
      items: elements.map((element) => toSchemaEdit(dataTypeId, element, false, schemas, depth)),
      elementType: { dataTypeId, schemas, depth },
      tagged: depth === 0,
    };
  }
  const object = typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  const union = schema.kind === 'union';
  return {
    kind: 'structure',
    typeNodeId: schema.id,
    union,
    ...(schema.integerSemantic?.kind === 'optionSet' && schema.integerSemantic.storage === 'byteString'
      ? { optionSet: schema.integerSemantic }
      : {}),
    fields: schema.fields.map((field) => {
      const present = field.name in object;
      const fieldSchema = schemas.find((s) => s.id === field.dataTypeId);
      const fieldValue = object[field.name];
      let edit: EditValue;
      if (fieldSchema?.enumValues && !field.isArray)
        edit = { kind: 'enumField', options: fieldSchema.enumValues, text: typeof fieldValue === 'string' ? fieldValue : '' };
      else edit = toSchemaEdit(field.dataTypeId, fieldValue ?? null, field.isArray, schemas, depth + 1);
      return { name: field.name, optional: field.isOptional || union, present: present || !(field.isOptional || union), edit };
    }),
  };
}

/** The schema a read value is edited with: the value's own type, unless only the declared type is a structure
 * (an array of structures reads as ExtensionObject). Empty when neither has a schema. */
export function editSchemaId(dataTypeId: string, runtimeDataTypeId: string, schemas: readonly TypeSchema[]): string {
  const runtime = schemas.find((s) => s.id === runtimeDataTypeId);
  const declared = schemas.find((s) => s.id === dataTypeId);
  if (runtime && (STRUCTURE_KINDS.has(runtime.kind) || !declared || !STRUCTURE_KINDS.has(declared.kind))) return runtime.id;
  return declared?.id ?? '';
}

/** A new value of a data type: structures with every field that is not optional, enumerations at their first value. */
export function emptySchemaEdit(dataTypeId: string, schemas: readonly TypeSchema[], depth = 0): EditValue {
  const schema = schemas.find((s) => s.id === dataTypeId);
  if (!schema || !STRUCTURE_KINDS.has(schema.kind) || !schema.fields || depth > MAX_FORM_DEPTH)
    return emptyEditValue(schema?.variantType ?? 24);
  const union = schema.kind === 'union';
  const edit = toSchemaEdit(dataTypeId, {}, false, schemas, depth);
  if (edit.kind !== 'structure') return edit;
  edit.fields = schema.fields.map((field, index) => {
    const old = edit.fields[index];
    const fieldSchema = schemas.find((s) => s.id === field.dataTypeId);
    let fresh: EditValue;
    if (field.isArray) fresh = toSchemaEdit(field.dataTypeId, [], true, schemas, depth + 1);
    else if (fieldSchema?.enumValues && fieldSchema.enumValues.length > 0)
      fresh = { kind: 'enumField', options: fieldSchema.enumValues, text: enumFieldText(fieldSchema.enumValues[0]) };
    else fresh = emptySchemaEdit(field.dataTypeId, schemas, depth + 1);
    // A union starts with its first field chosen.
    return { ...old, present: union ? index === 0 : old.present, edit: fresh };
  });
  return edit;
}

/** An enumeration field's text in a structure: "Name_Value", or the value alone when it has no name. */
export function enumFieldText(option: { name: string; value: string }): string {
  return option.name === option.value ? option.value : `${option.name}_${option.value}`;
}

/** Like fromEditValue, for schema forms too; the top structure of a Variant carries its "UaTypeId". */
export function fromSchemaEdit(edit: EditValue, path = '', top = true): Check<unknown> {
  if (edit.kind === 'enumField') {
    if (!edit.options.some((option) => enumFieldText(option) === edit.text)) return fail('Choose one of the values', path);
    return ok(edit.text);
  }
  if (edit.kind !== 'structure') return fromEditValue(edit, path);
  const value: Record<string, unknown> = top ? { UaTypeId: edit.typeNodeId } : {};
  let chosen = 0;
  for (const field of edit.fields) {
    if (!field.present) continue;
    chosen++;
    const checked = fromSchemaEdit(field.edit, `${path}.${field.name}`, false);
    if (!checked.ok) return checked;
    value[field.name] = checked.value;
  }
  if (edit.union && chosen > 1) return fail('A union holds one of its fields', path);
  return ok(value);
}

/** What an integer value means, as ReadTypedValue's "integerSemantic" says. */
export interface IntegerSemantic {
  kind: 'optionSet' | 'enumeration';
  name: string;
  bitWidth: number;
  signed: boolean;
  storage: 'integer' | 'byteString';
  options: { name: string; value: string; description?: string }[];
}

/** Whether the option's bits are all set in the integer text; false for text that is not an integer. */
export function optionIsSet(text: string, optionValue: string): boolean {
  if (!/^[+-]?\d+$/.test(text.trim())) return false;
  const mask = BigInt(optionValue);
  return (BigInt(text.trim()) & mask) === mask && mask !== 0n;
}

/** The integer text with the option's bits set or cleared; text that is not an integer counts as 0. */
export function setOption(text: string, optionValue: string, set: boolean): string {
  const current = /^[+-]?\d+$/.test(text.trim()) ? BigInt(text.trim()) : 0n;
  const mask = BigInt(optionValue);
  return (set ? current | mask : current & ~mask).toString();
}

const base64Bytes = (text: string): number[] | null => {
  if (!BASE64.test(text)) return null;
  return [...atob(text)].map((c) => c.charCodeAt(0));
};
const bitsOf = (optionValue: string): number[] => {
  const bits: number[] = [];
  for (let mask = BigInt(optionValue), bit = 0; mask > 0n; mask >>= 1n, bit++) if (mask & 1n) bits.push(bit);
  return bits;
};

/** Whether the option's bits are all set in a ByteString (Base64; bit 0 is the lowest bit of the first byte). */
export function byteStringOptionIsSet(base64: string, optionValue: string): boolean {
  const bytes = base64Bytes(base64.trim());
  const bits = bitsOf(optionValue);
  return bytes !== null && bits.length > 0 && bits.every((bit) => ((bytes[bit >> 3] ?? 0) >> (bit & 7)) & 1);
}

/** The ByteString with the option's bits set or cleared, at least bitWidth bits long; text that is not Base64 counts as empty. */
export function setByteStringOption(base64: string, optionValue: string, set: boolean, bitWidth: number): string {
  const bytes = base64Bytes(base64.trim()) ?? [];
  const bits = bitsOf(optionValue);
  const length = Math.max(bytes.length, Math.ceil(bitWidth / 8), ...bits.map((bit) => (bit >> 3) + 1));
  while (bytes.length < length) bytes.push(0);
  for (const bit of bits) bytes[bit >> 3] = set ? bytes[bit >> 3] | (1 << (bit & 7)) : bytes[bit >> 3] & ~(1 << (bit & 7));
  return btoa(String.fromCharCode(...bytes));
}

/** A DateTime as local time with milliseconds ("2024-05-01 14:00:00.125"); the text unchanged when it is no date. */
export function localTimeText(iso: string): string {
  const date = new Date(iso.replace(/(\.\d{3})\d+Z$/, '$1Z'));
  if (Number.isNaN(date.getTime())) return iso;
  const pad = (n: number, width = 2) => String(n).padStart(width, '0');
  return (
    `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())} ` +
    `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}.${pad(date.getMilliseconds(), 3)}`
  );
}

/** A DateTime as its local time of day with milliseconds ("14:00:00.125") when it falls on the day of `now`,
 * else as localTimeText gives it with the date; the text unchanged when it is no date. */
export function localClockText(iso: string, now = new Date()): string {
  const full = localTimeText(iso);
  if (full === iso) return iso;
  const pad = (n: number) => String(n).padStart(2, '0');
  const today = `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())} `;
  return full.startsWith(today) ? full.slice(today.length) : full;
}

export interface DataValueMeta {
  status: number;
  statusName?: string;
  sourceTimestamp?: string;
  serverTimestamp?: string;
}

/** The status and timestamps of a DataValue JSON object; a missing or empty "Status" is Good. */
export function readDataValueMeta(json: unknown): DataValueMeta {
  const object = typeof json === 'object' && json !== null ? (json as Record<string, unknown>) : {};
  const status = (object.Status ?? {}) as { Code?: unknown; Symbol?: unknown };
  return {
    status: typeof status.Code === 'number' ? status.Code >>> 0 : 0,
    ...(typeof status.Symbol === 'string' ? { statusName: status.Symbol } : {}),
    ...(typeof object.SourceTimestamp === 'string' ? { sourceTimestamp: object.SourceTimestamp } : {}),
    ...(typeof object.ServerTimestamp === 'string' ? { serverTimestamp: object.ServerTimestamp } : {}),
  };
}
