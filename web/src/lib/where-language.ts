// The Where language of event filters on the page, in step with the native one: the text parsed into
// filter elements with the position of a syntax error, the element checks, the visual model (a tree of
// blocks in the JSON form NormalizeEventWhere exchanges) and the query text written back from elements.
import { parseNodeId } from './node-id';

/** FilterOperator codes and their keywords; InView (13) and RelatedTo (15) have none. */
export const OPERATORS: Record<number, { keyword: string; label: string; form: 'prefix' | 'infix' | 'list' }> = {
  0: { keyword: 'EQUALS', label: 'Equals', form: 'infix' },
  1: { keyword: 'ISNULL', label: 'IsNull', form: 'prefix' },
  2: { keyword: 'GREATERTHAN', label: 'GreaterThan', form: 'infix' },
  3: { keyword: 'LESSTHAN', label: 'LessThan', form: 'infix' },
  4: { keyword: 'GREATERTHANOREQUAL', label: 'GreaterThanOrEqual', form: 'infix' },
  5: { keyword: 'LESSTHANOREQUAL', label: 'LessThanOrEqual', form: 'infix' },
  6: { keyword: 'LIKE', label: 'Like', form: 'infix' },
  7: { keyword: 'NOT', label: 'Not', form: 'prefix' },
  8: { keyword: 'BETWEEN', label: 'Between', form: 'list' },
  9: { keyword: 'INLIST', label: 'InList', form: 'list' },
  10: { keyword: 'AND', label: 'And', form: 'infix' },
  11: { keyword: 'OR', label: 'Or', form: 'infix' },
  12: { keyword: 'CAST', label: 'Cast', form: 'infix' },
  14: { keyword: 'OFTYPE', label: 'OfType', form: 'prefix' },
  16: { keyword: 'BITWISEAND', label: 'BitwiseAnd', form: 'infix' },
  17: { keyword: 'BITWISEOR', label: 'BitwiseOr', form: 'infix' },
};
export const AND = 10;
export const OR = 11;
const OFTYPE = 14;
const CAST = 12;

export const MAX_ELEMENTS = 64;
export const MAX_TEXT_BYTES = 65536;
export const MAX_LEVELS = 8;
const PARSER_MAX_ELEMENTS = 1024;
const PARSER_MAX_NESTING = 64;
const VALUE_ATTRIBUTE = 13;
const BASE_EVENT_TYPE = 'i=2041';

export interface QualifiedName {
  ns: number;
  name: string;
}

/** A SimpleAttributeOperand; typeDefinitionId is node id text ("i=2041", "ns=2;s=Tank"). */
export interface FieldOperand {
  typeDefinitionId: string;
  browsePath: QualifiedName[];
  attributeId: number;
  indexRange: string;
}

export type FilterOperand =
  | { kind: 'element'; index: number }
  | { kind: 'field'; field: FieldOperand }
  /** json: the Variant's OPC UA JSON text in canonical form */
  | { kind: 'literal'; json: string };

export interface FilterElement {
  operator: number;
  operands: FilterOperand[];
}

/** A language error: the block it concerns (visual model) or the position in the text (syntax). */
export class WhereError extends Error {
  constructor(
    message: string,
    readonly blockId = '',
    /** Offset in the Where text (UTF-16 units) of a syntax error; -1 when none. */
    readonly position = -1,
    /** The status name the native side reports for it. */
    readonly status = 'BadFilterOperandInvalid',
  ) {
    super(message);
  }
}

// ---- Attributes and node ids -------------------------------------------------------------------

export const ATTRIBUTE_NAMES = [
  '', 'NodeId', 'NodeClass', 'BrowseName', 'DisplayName', 'Description', 'WriteMask', 'UserWriteMask',
  'IsAbstract', 'Symmetric', 'InverseName', 'ContainsNoLoops', 'EventNotifier', 'Value', 'DataType', 'ValueRank',
  'ArrayDimensions', 'AccessLevel', 'UserAccessLevel', 'MinimumSamplingInterval', 'Historizing', 'Executable',
  'UserExecutable', 'DataTypeDefinition', 'RolePermissions', 'UserRolePermissions', 'AccessRestrictions',
  'AccessLevelEx',
];

const startsNodeId = (text: string, at: number) =>
  ['i=', 's=', 'g=', 'b=', 'ns=', 'nsu='].some((prefix) => text.startsWith(prefix, at));

const OPERAND_RESERVED = new Set([' ', '\t', '\n', '\r', '/', '<', '>', '#', '[', ']', ':', ';', '(', ')', ',', '%', '&']);
const isSpace = (c: string) => c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\v' || c === '\f';
const isAlpha = (c: string) => (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
const isDigit = (c: string) => c >= '0' && c <= '9';
const isHex = (c: string) => /^[0-9a-fA-F]$/.test(c);
const GUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const BASE64 = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/** Escapes a name or identifier as the operand form writes it: reserved characters as %XX. */
function escapeOperand(text: string): string {
  let out = '';
  for (const c of text) {
    const code = c.codePointAt(0)!;
    out += code < 0x20 || OPERAND_RESERVED.has(c) ? `%${code.toString(16).padStart(2, '0')}` : c;
  }
  return out;
}

/** Node id text in the operand form: "ns=N;" when N is not 0, then the identifier escaped. */
function operandNodeIdText(id: string): string {
  const match = /^(?:ns=(\d+);)?([isgb])=(.*)$/s.exec(id);
  if (!match) return id;
  const ns = Number(match[1] ?? 0);
  return `${ns !== 0 ? `ns=${ns};` : ''}${match[2]}=${escapeOperand(match[3])}`;
}

/** Canonical node id text: "ns=0;" dropped, numeric identifiers without leading zeros. */
function canonicalNodeId(ns: number, kind: string, identifier: string): string {
  const ident = kind === 'i' ? String(Number(identifier)) : kind === 'g' ? identifier.toLowerCase() : identifier;
  return `${ns !== 0 ? `ns=${ns};` : ''}${kind}=${ident}`;
}

// ---- Numeric ranges ----------------------------------------------------------------------------

/** Whether an index range parses: dimensions "a" or "a:b" (a < b), separated by ",". */
export function isNumericRange(text: string): boolean {
  if (!text) return false;
  return text.split(',').every((dim) => {
    const m = /^(\d{1,10})(?::(\d{1,10}))?$/.exec(dim);
    if (!m) return false;
    const a = Number(m[1]);
    if (a > 0xffffffff) return false;
    if (m[2] === undefined) return true;
    const b = Number(m[2]);
    return b <= 0xffffffff && a < b;
  });
}

// ---- Literals ----------------------------------------------------------------------------------

const INTEGER_RANGES: Record<number, [number, number]> = {
  2: [-128, 127],
  3: [0, 255],
  4: [-32768, 32767],
  5: [0, 65535],
  6: [-2147483648, 2147483647],
  7: [0, 4294967295],
};
const INT64 = /^-?\d{1,19}$/;
const UINT64 = /^\d{1,20}$/;
const ISO_DATE_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$/;

/** Whether one value (an array element or the scalar) has the form of the type as the JSON decoder reads it. */
function isTypedValue(type: number, v: unknown): boolean {
  const range = INTEGER_RANGES[type];
  if (range) return typeof v === 'number' && Number.isInteger(v) && v >= range[0] && v <= range[1];
  switch (type) {
    case 1:
      return typeof v === 'boolean';
    case 8:
      return (typeof v === 'string' && INT64.test(v)) || (typeof v === 'number' && Number.isSafeInteger(v));
    case 9:
      return (typeof v === 'string' && UINT64.test(v)) || (typeof v === 'number' && Number.isSafeInteger(v) && v >= 0);
    case 10:
    case 11:
      return typeof v === 'number' || v === 'NaN' || v === 'Infinity' || v === '-Infinity';
    case 12:
    case 16:
    case 20:
      return typeof v === 'string';
    case 13:
      return typeof v === 'string' && ISO_DATE_TIME.test(v);
    case 14:
      return typeof v === 'string' && GUID.test(v);
    case 15:
      return v === null || (typeof v === 'string' && BASE64.test(v));
    case 17:
    case 18:
      return typeof v === 'string' && parseNodeId(v, type === 18).ok;
    case 19:
      return typeof v === 'number' || (typeof v === 'object' && v !== null);
    case 21:
      return (
        typeof v === 'object' &&
        v !== null &&
        !Array.isArray(v) &&
        Object.entries(v).every(([key, text]) => (key === 'Locale' || key === 'Text') && typeof text === 'string')
      );
    default:
      return typeof v === 'object';
  }
}

/** Whether a parsed JSON value is a Variant as the stack's decoder takes it (an empty object is an empty one). */
function isVariantJson(value: unknown): value is Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return false;
  const v = value as Record<string, unknown>;
  if (Object.keys(v).length === 0) return true;
  const type = v.UaType;
  if (typeof type !== 'number' || !Number.isInteger(type) || type < 1 || type > 25) return false;
  if (!Object.keys(v).every((key) => key === 'UaType' || key === 'Value' || key === 'Dimensions')) return false;
  if (!('Value' in v) || v.Value === null) return true;
  return Array.isArray(v.Value) ? v.Value.every((item) => isTypedValue(type, item)) : isTypedValue(type, v.Value);
}

/** The Variant's JSON in the member order and form the stack's encoder writes (compact, default values left out). */
export function canonicalLiteral(value: Record<string, unknown>): string {
  if (value.UaType === undefined) return '{}';
  const type = value.UaType as number;
  const parts = [`"UaType":${type}`];
  const v = value.Value;
  if ((v === undefined || v === null) && type < 12) return `{${parts[0]},"Value":${type === 1 ? 'false' : type === 8 || type === 9 ? '"0"' : '0'}}`;
  // Null values, and values that print like null ones, are left out.
  const isDefault =
    v === undefined ||
    v === null ||
    (type === 21 && isEmptyText(v)) ||
    (type === 20 && v === '') ||
    (type === 17 && typeof v === 'string' && /^(ns=0;)?i=0$/.test(v)) ||
    (type === 14 && v === '00000000-0000-0000-0000-000000000000');
  if (Array.isArray(v)) {
    parts.push(`"Value":${JSON.stringify(v)}`);
    if (Array.isArray(value.Dimensions) && value.Dimensions.length >= 2) parts.push(`"Dimensions":${JSON.stringify(value.Dimensions)}`);
  } else if (!isDefault) parts.push(`"Value":${canonicalScalar(type, v)}`);
  return `{${parts.join(',')}}`;
}

const isEmptyText = (v: unknown) =>
  typeof v === 'object' && v !== null && !(v as Record<string, unknown>).Text && !(v as Record<string, unknown>).Locale;

function canonicalScalar(type: number, v: unknown): string {
  if (type === 21 && typeof v === 'object' && v !== null) {
    const text = v as Record<string, unknown>;
    const parts: string[] = [];
    if (text.Locale) parts.push(`"Locale":${JSON.stringify(text.Locale)}`);
    if (text.Text) parts.push(`"Text":${JSON.stringify(text.Text)}`);
    return `{${parts.join(',')}}`;
  }
  if ((type === 8 || type === 9) && typeof v === 'number') return JSON.stringify(String(v));
  if ((type === 17 || type === 18) && typeof v === 'string') return JSON.stringify(v.replace(/^ns=0;/, ''));
  return JSON.stringify(v);
}

/** The text of one JSON value that starts at `at`; null when it is not complete JSON. */
function jsonPrefix(text: string, at: number): { end: number; value: unknown } | null {
  let depth = 0;
  let inString = false;
  for (let i = at; i < text.length; ++i) {
    const c = text[i];
    if (inString) {
      if (c === '\\') ++i;
      else if (c === '"') inString = false;
      continue;
    }
    if (c === '"') inString = true;
    else if (c === '{' || c === '[') ++depth;
    else if (c === '}' || c === ']') {
      if (--depth === 0) {
        try {
          return { end: i + 1, value: JSON.parse(text.slice(at, i + 1)) };
        } catch {
          return null;
        }
      }
      if (depth < 0) return null;
    }
  }
  return null;
}

// ---- Field operands ----------------------------------------------------------------------------

/** The field's text as the query writer puts it: operand form with "." and "!" escaped; "#Value" when empty. */
export function formatField(field: FieldOperand): string {
  let text = field.typeDefinitionId === BASE_EVENT_TYPE ? '' : operandNodeIdText(field.typeDefinitionId);
  for (const qn of field.browsePath) text += `/${qn.ns !== 0 ? `${qn.ns}:` : ''}${escapeOperand(qn.name)}`;
  if (field.attributeId !== VALUE_ATTRIBUTE) text += `#${ATTRIBUTE_NAMES[field.attributeId] ?? ''}`;
  if (field.indexRange) text += `[${field.indexRange}]`;
  text = text.replaceAll('.', '%2e').replaceAll('!', '%21');
  return text || '#Value';
}

/** The field as the stack's OPC UA JSON encoder writes a SimpleAttributeOperand: every member, null when empty. */
export function fieldToJson(field: FieldOperand): string {
  const path = field.browsePath.length > 0 ? JSON.stringify(field.browsePath.map((qn) => (qn.ns ? `${qn.ns}:${qn.name}` : qn.name))) : 'null';
  const range = field.indexRange ? JSON.stringify(field.indexRange) : 'null';
  return `{"TypeDefinitionId":${JSON.stringify(field.typeDefinitionId)},"BrowsePath":${path},"AttributeId":${field.attributeId},"IndexRange":${range}}`;
}

/** Reads a SimpleAttributeOperand's OPC UA JSON; null when it is not one. */
export function fieldFromJson(text: string): FieldOperand | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  const type = v.TypeDefinitionId ?? 'i=0';
  const path = v.BrowsePath ?? [];
  const attribute = v.AttributeId ?? 0;
  const range = v.IndexRange ?? '';
  if (typeof type !== 'string' || !Array.isArray(path) || typeof attribute !== 'number' || typeof range !== 'string') return null;
  const browsePath: QualifiedName[] = [];
  for (const entry of path) {
    if (typeof entry !== 'string') return null;
    const m = /^(\d+):(.*)$/s.exec(entry);
    browsePath.push(m ? { ns: Number(m[1]), name: m[2] } : { ns: 0, name: entry });
  }
  return { typeDefinitionId: type.replace(/^ns=0;/, ''), browsePath, attributeId: attribute, indexRange: range };
}

/** A field that breaks a select-clause rule; the native side reports it as a status, without a block. */
export class FieldError extends WhereError {}

/** Checks one field as a select clause is checked; throws FieldError with the status name. */
export function validateField(field: FieldOperand): void {
  if (!Number.isInteger(field.attributeId) || field.attributeId < 1 || field.attributeId > 27)
    throw new FieldError('Invalid event field', '', -1, 'BadAttributeIdInvalid');
  if (field.browsePath.length > MAX_ELEMENTS) throw new FieldError('Invalid event field', '', -1, 'BadFilterOperandInvalid');
  if (field.indexRange) {
    if (field.attributeId !== VALUE_ATTRIBUTE) throw new FieldError('Invalid event field', '', -1, 'BadIndexRangeNoData');
    if (!isNumericRange(field.indexRange)) throw new FieldError('Invalid event field', '', -1, 'BadIndexRangeInvalid');
  }
}

// ---- Parser ------------------------------------------------------------------------------------

type ParsedOperand = {
  kind: 'node' | 'ref' | 'field' | 'literal';
  index: number;
  ref: string;
  position: number;
  numberText?: string; // a plain number, typed by the field beside it
};
interface ParsedNode {
  operator: number;
  operands: ParsedOperand[];
}

const KEYWORDS = new Map(
  Object.entries(OPERATORS).map(([code, op]) => [op.keyword, { operator: Number(code), form: op.form }]),
);

/** The comparison symbols, each the same as its keyword; "!=" is NOT over EQUALS. */
const SYMBOLS: { text: string; operator: number; negated: boolean }[] = [
  { text: '>=', operator: 4, negated: false },
  { text: '<=', operator: 5, negated: false },
  { text: '==', operator: 0, negated: false },
  { text: '!=', operator: 0, negated: true },
  { text: '>', operator: 2, negated: false },
  { text: '<', operator: 3, negated: false },
];

const INT32_MIN = -(2n ** 31n);
const INT32_MAX = 2n ** 31n - 1n;
const INT64_MIN = -(2n ** 63n);
const INT64_MAX = 2n ** 63n - 1n;
const UINT64_MAX = 2n ** 64n - 1n;

/** A plain number's Variant: an integer is an Int32 (Int64, UInt64 when larger), anything else a Double; with
 * `uint16` (the type of /Severity) a UInt16. Null when it does not fit. */
function numberLiteral(text: string, uint16: boolean): string | null {
  const integral = !/[.eE]/.test(text);
  const digits = text.startsWith('+') ? text.slice(1) : text;
  if (uint16) {
    if (!integral || digits.startsWith('-')) return null;
    const n = BigInt(digits);
    return n <= 0xffffn ? canonicalLiteral({ UaType: 5, Value: Number(n) }) : null;
  }
  if (integral) {
    const n = BigInt(digits);
    if (n >= INT32_MIN && n <= INT32_MAX) return canonicalLiteral({ UaType: 6, Value: Number(n) });
    if (n >= INT64_MIN && n <= INT64_MAX) return canonicalLiteral({ UaType: 8, Value: n.toString() });
    if (n > 0n && n <= UINT64_MAX) return canonicalLiteral({ UaType: 9, Value: n.toString() });
  }
  const d = Number(digits);
  return Number.isFinite(d) ? canonicalLiteral({ UaType: 11, Value: d }) : null;
}

/** True for the BaseEventType field /Severity (UInt16), whose plain numbers take its type. */
function isSeverity(field: FieldOperand): boolean {
  return (
    field.typeDefinitionId === BASE_EVENT_TYPE &&
    field.browsePath.length === 1 &&
    field.browsePath[0].ns === 0 &&
    field.browsePath[0].name === 'Severity' &&
    field.attributeId === VALUE_ATTRIBUTE &&
    !field.indexRange
  );
}

class SyntaxFailure extends Error {}

class Parser {
  pos = 0;
  nodes: ParsedNode[] = [];
  fields: FieldOperand[] = [];
  literals: string[] = [];
  definitions = new Map<string, ParsedOperand>();
  definitionOrder: string[] = [];
  error = '';
  errorPos = -1;
  status = 'BadDecodingError';

  constructor(readonly text: string) {}

  fail(what: string, at = this.pos): never {
    if (!this.error) {
      this.error = what;
      this.errorPos = at;
    }
    throw new SyntaxFailure(what);
  }

  bound(what: string): never {
    this.status = 'BadOutOfRange';
    this.fail(what);
  }

  atEnd = () => this.pos >= this.text.length;
  peek = () => this.text[this.pos] ?? '\0';

  skipWs() {
    while (!this.atEnd() && isSpace(this.peek())) ++this.pos;
  }

  consume(c: string): boolean {
    if (this.peek() !== c || this.atEnd()) return false;
    ++this.pos;
    return true;
  }

  peekKeyword(): { operator: number; form: string; length: number } | null {
    let end = this.pos;
    while (end < this.text.length && isAlpha(this.text[end])) ++end;
    if (end === this.pos) return null;
    const found = KEYWORDS.get(this.text.slice(this.pos, end).toUpperCase());
    return found ? { ...found, length: end - this.pos } : null;
  }

  word(w: string): boolean {
    if (this.text.slice(this.pos, this.pos + w.length).toUpperCase() !== w) return false;
    const after = this.text[this.pos + w.length];
    if (after !== undefined && (isAlpha(after) || isDigit(after))) return false;
    this.pos += w.length;
    return true;
  }

  escapedRun(): string {
    let out = '';
    while (!this.atEnd()) {
      const c = this.peek();
      if (c === '%') {
        if (this.pos + 2 >= this.text.length || !isHex(this.text[this.pos + 1]) || !isHex(this.text[this.pos + 2]))
          this.fail("expected two hexadecimal digits after '%'");
        out += String.fromCharCode(parseInt(this.text.slice(this.pos + 1, this.pos + 3), 16));
        this.pos += 3;
        continue;
      }
      if (OPERAND_RESERVED.has(c)) break;
      out += c;
      ++this.pos;
    }
    // %XX escapes of UTF-8 bytes: decode the byte string when it is valid UTF-8.
    if (/[\u0080-\u00ff]/.test(out)) {
      try {
        const bytes = Uint8Array.from([...out].map((c) => c.charCodeAt(0) & 0xff));
        if ([...out].every((c) => c.charCodeAt(0) < 0x100))
          out = new TextDecoder('utf-8', { fatal: true }).decode(bytes);
      } catch {
        // Kept as it is.
      }
    }
    return out;
  }

  operandNodeId(): string {
    const start = this.pos;
    let ns = 0;
    if (this.text.startsWith('nsu=', this.pos)) this.fail('namespace URIs are not supported here; use ns=<index>');
    if (this.text.startsWith('ns=', this.pos)) {
      this.pos += 3;
      let d = this.pos;
      while (d < this.text.length && isDigit(this.text[d])) ++d;
      const value = Number(this.text.slice(this.pos, d));
      if (d === this.pos || d - this.pos > 5 || value > 0xffff) this.fail('expected a namespace index');
      ns = value;
      this.pos = d;
      if (!this.consume(';')) this.fail("expected ';' after the namespace index");
    }
    if (this.pos + 1 >= this.text.length || this.text[this.pos + 1] !== '=') this.fail('expected i=, s=, g= or b=');
    const kind = this.text[this.pos];
    this.pos += 2;
    const identifier = this.escapedRun();
    const valid =
      kind === 's' ||
      (kind === 'i' && /^\d{1,10}$/.test(identifier) && Number(identifier) <= 0xffffffff) ||
      (kind === 'g' && GUID.test(identifier)) ||
      (kind === 'b' && BASE64.test(identifier));
    if (!valid) {
      this.pos = start;
      this.fail(kind === 'i' || kind === 'g' || kind === 'b' ? 'malformed node id' : 'expected i=, s=, g= or b=');
    }
    return canonicalNodeId(ns, kind, identifier);
  }

  qualifiedName(): QualifiedName {
    const start = this.pos;
    let d = this.pos;
    while (d < this.text.length && isDigit(this.text[d])) ++d;
    let ns = 0;
    if (d > this.pos && this.text[d] === ':') {
      const value = Number(this.text.slice(this.pos, d));
      if (d - this.pos > 5 || value > 0xffff) this.fail('namespace index out of range');
      ns = value;
      this.pos = d + 1;
    }
    const name = this.escapedRun();
    if (!name) {
      this.pos = start;
      this.fail('expected a browse name');
    }
    return { ns, name };
  }

  field(): FieldOperand {
    const typeDefinitionId = startsNodeId(this.text, this.pos) ? this.operandNodeId() : BASE_EVENT_TYPE;
    const browsePath: QualifiedName[] = [];
    while (!this.atEnd() && (this.peek() === '/' || this.peek() === '<')) {
      if (this.peek() === '<') this.fail("only '/' steps are allowed in an event field");
      ++this.pos;
      browsePath.push(this.qualifiedName());
    }
    let attributeId = VALUE_ATTRIBUTE;
    if (this.consume('#')) {
      const start = this.pos;
      while (!this.atEnd() && isAlpha(this.peek())) ++this.pos;
      const found = ATTRIBUTE_NAMES.indexOf(this.text.slice(start, this.pos));
      if (found < 1) {
        this.pos = start;
        this.fail('unknown attribute name');
      }
      attributeId = found;
    }
    let indexRange = '';
    if (this.consume('[')) {
      const close = this.text.indexOf(']', this.pos);
      if (close < 0) this.fail("expected ']'");
      indexRange = this.text.slice(this.pos, close);
      this.pos = close + 1;
    }
    return { typeDefinitionId, browsePath, attributeId, indexRange };
  }

  literal(out: ParsedOperand) {
    const prefix = jsonPrefix(this.text, this.pos);
    if (!prefix) this.fail('malformed JSON literal');
    if (!isVariantJson(prefix.value)) this.fail('the JSON literal is no Variant');
    this.literals.push(canonicalLiteral(prefix.value));
    out.kind = 'literal';
    out.index = this.literals.length - 1;
    this.pos = prefix.end;
  }

  refName(): string {
    const start = this.pos;
    while (!this.atEnd() && (isAlpha(this.peek()) || isDigit(this.peek()) || this.peek() === '_')) ++this.pos;
    if (this.pos === start) this.fail("expected a name after '$'");
    return this.text.slice(start, this.pos);
  }

  operand(depth: number): ParsedOperand {
    this.skipWs();
    const out: ParsedOperand = { kind: 'node', index: 0, ref: '', position: this.pos };
    if (depth > PARSER_MAX_NESTING) this.bound('nesting too deep');
    const c = this.peek();
    if (this.atEnd()) this.fail('expected an operand');
    if (c === '(') {
      ++this.pos;
      const inner = this.expression(depth + 1);
      this.skipWs();
      if (!this.consume(')')) this.fail("expected ')'");
      return { ...inner, position: out.position };
    }
    if (c === '{') {
      this.literal(out);
      return out;
    }
    if (c === '$') {
      ++this.pos;
      out.kind = 'ref';
      out.ref = this.refName();
      return out;
    }
    if (c === '/' || c === '#' || startsNodeId(this.text, this.pos)) {
      this.fields.push(this.field());
      out.kind = 'field';
      out.index = this.fields.length - 1;
      return out;
    }
    const next = this.text[this.pos + 1] ?? '';
    if (isDigit(c) || ((c === '-' || c === '+') && isDigit(next))) {
      this.number(out);
      return out;
    }
    this.fail(
      'expected an operand: \'(\', a field such as /Severity, a number such as 500, a JSON literal such as ' +
        '{"UaType":5,"Value":500} or a $reference',
    );
  }

  /** A plain number; its type may come from the field it is compared with (see `typeNumbers`). */
  number(out: ParsedOperand) {
    let e = this.pos;
    if (this.text[e] === '-' || this.text[e] === '+') ++e;
    while (e < this.text.length && isDigit(this.text[e])) ++e;
    if (this.text[e] === '.') {
      ++e;
      while (e < this.text.length && isDigit(this.text[e])) ++e;
    }
    if (this.text[e] === 'e' || this.text[e] === 'E') {
      ++e;
      if (this.text[e] === '-' || this.text[e] === '+') ++e;
      while (e < this.text.length && isDigit(this.text[e])) ++e;
    }
    const text = this.text.slice(this.pos, e);
    if (e < this.text.length && (isAlpha(this.text[e]) || isDigit(this.text[e]) || this.text[e] === '.'))
      this.fail('malformed number');
    const literal = numberLiteral(text, false);
    if (literal === null) this.fail('malformed number');
    this.literals.push(literal);
    out.kind = 'literal';
    out.index = this.literals.length - 1;
    out.numberText = text;
    this.pos = e;
  }

  /** Plain numbers among an operator's operands take the type of a field beside them whose type is known. */
  typeNumbers(args: ParsedOperand[]) {
    if (!args.some((a) => a.kind === 'field' && isSeverity(this.fields[a.index]))) return;
    for (const a of args) {
      if (a.numberText === undefined) continue;
      const literal = numberLiteral(a.numberText, true);
      if (literal === null) this.fail('a number compared with /Severity must be an integer from 0 to 65535', a.position);
      this.literals[a.index] = literal;
    }
  }

  peekSymbol() {
    return SYMBOLS.find((symbol) => this.text.startsWith(symbol.text, this.pos)) ?? null;
  }

  newNode(operator: number, operands: ParsedOperand[], position: number): ParsedOperand {
    if (this.nodes.length >= PARSER_MAX_ELEMENTS) this.bound('too many filter elements');
    this.nodes.push({ operator, operands });
    return { kind: 'node', index: this.nodes.length - 1, ref: '', position };
  }

  expression(depth: number): ParsedOperand {
    this.skipWs();
    const position = this.pos;
    if (depth > PARSER_MAX_NESTING) this.bound('nesting too deep');
    let k = this.peekKeyword();
    let out: ParsedOperand;
    if (k && k.form === 'prefix') {
      this.pos += k.length;
      const arg = this.operand(depth + 1);
      out = this.newNode(k.operator, [arg], position);
    } else out = this.operand(depth + 1);
    for (;;) {
      this.skipWs();
      const at = this.pos;
      k = this.peekKeyword();
      if (!k) {
        const symbol = this.peekSymbol();
        if (!symbol) {
          // The end of this condition: a closing parenthesis, the next definition, FOR or the end.
          if (this.atEnd() || this.peek() === ')' || this.peek() === ',') return out;
          if (this.word('FOR')) {
            this.pos = at;
            return out;
          }
          this.fail('expected an operator such as >=, ==, AND or GREATERTHANOREQUAL, for example /Severity >= 500');
        }
        this.pos += symbol.text.length;
        const args = [out, this.operand(depth + 1)];
        this.typeNumbers(args);
        out = this.newNode(symbol.operator, args, position);
        if (symbol.negated) out = this.newNode(7, [out], position);
        continue;
      }
      if (k.form === 'prefix') {
        this.pos = at;
        this.fail('a prefix operator needs parentheses here');
      }
      this.pos += k.length;
      const args = [out];
      if (k.form === 'infix') args.push(this.operand(depth + 1));
      else {
        this.skipWs();
        if (!this.consume('[')) this.fail("expected '['");
        do {
          args.push(this.operand(depth + 1));
          if (args.length > PARSER_MAX_ELEMENTS) this.bound('too many operands');
          this.skipWs();
        } while (this.consume(','));
        if (!this.consume(']')) this.fail("expected ',' or ']'");
      }
      this.typeNumbers(args);
      out = this.newNode(k.operator, args, position);
    }
  }

  /** The Where text: condition [FOR definitions]. */
  where(): ParsedOperand {
    const root = this.expression(0);
    this.skipWs();
    if (this.word('FOR')) {
      do {
        this.skipWs();
        if (!this.consume('$')) this.fail('expected a $name definition');
        const at = this.pos;
        const name = this.refName();
        if (this.definitions.has(name)) this.fail('defined twice', at);
        this.skipWs();
        if (!this.consume(':') || !this.consume('=')) this.fail("expected ':='");
        this.definitions.set(name, this.expression(0));
        this.definitionOrder.push(name);
        this.skipWs();
      } while (this.consume(','));
    }
    this.skipWs();
    if (!this.atEnd()) this.fail('unexpected text');
    return root;
  }

  resolve(o: ParsedOperand): ParsedOperand {
    let hops = 0;
    while (o.kind === 'ref') {
      const target = this.definitions.get(o.ref);
      if (!target) this.fail('undefined reference', o.position);
      if (++hops > this.definitions.size) this.fail('cyclic reference', o.position);
      o = { ...target, position: o.position };
    }
    return o;
  }

  order(node: number, state: number[], post: number[], depth: number) {
    if (state[node] === 2) return;
    if (state[node] === 1 || depth > PARSER_MAX_ELEMENTS) this.fail('cyclic reference');
    state[node] = 1;
    const operands = this.nodes[node].operands;
    for (let i = operands.length; i-- > 0; ) {
      operands[i] = this.resolve(operands[i]);
      if (operands[i].kind === 'node') this.order(operands[i].index, state, post, depth + 1);
    }
    state[node] = 2;
    post.push(node);
  }

  build(rootIn: ParsedOperand): FilterElement[] {
    const root = this.resolve(rootIn);
    if (root.kind !== 'node') this.fail('expected a condition (an operator with its operands)', root.position);
    const state = new Array<number>(this.nodes.length).fill(0);
    const post: number[] = [];
    for (const name of [...this.definitionOrder].reverse()) {
      const d = this.resolve(this.definitions.get(name)!);
      if (d.kind === 'node' && d.index !== root.index) this.order(d.index, state, post, 0);
    }
    if (state[root.index] === 2) this.fail('the condition is referenced by a definition', root.position);
    this.order(root.index, state, post, 0);
    const n = post.length;
    const indexOf = new Array<number>(this.nodes.length).fill(0);
    post.forEach((node, k) => (indexOf[node] = n - 1 - k));
    return post
      .slice()
      .reverse()
      .map((node) => ({
        operator: this.nodes[node].operator,
        operands: this.nodes[node].operands.map((o): FilterOperand => {
          if (o.kind === 'node') return { kind: 'element', index: indexOf[o.index] };
          if (o.kind === 'field') return { kind: 'field', field: this.fields[o.index] };
          return { kind: 'literal', json: this.literals[o.index] };
        }),
      }));
  }
}

/** Parses Where text into elements (no checks); a syntax error throws WhereError with its position. */
export function parseWhere(text: string): FilterElement[] {
  const parser = new Parser(text);
  try {
    return parser.build(parser.where());
  } catch (error) {
    if (error instanceof SyntaxFailure)
      throw new WhereError(parser.error, '', parser.errorPos, parser.status);
    throw error;
  }
}

/** Where text to a checked where clause; "" gives no elements. */
export function compileWhere(text: string): FilterElement[] {
  if (text === '') return [];
  if (utf8Length(text) > MAX_TEXT_BYTES) throw new WhereError('Where expression exceeds 64 KB');
  const elements = parseWhere(text);
  checkElementLimit(elements, null);
  return elements;
}

// ---- Checks ------------------------------------------------------------------------------------

export function checkOperator(operator: number, count: number, blockId: string, visualBlock: boolean): void {
  if (operator > 17 || operator === 13 || operator === 15 || !Number.isInteger(operator) || operator < 0)
    throw new WhereError('Operator is not permitted in an EventFilter', blockId);
  const expected = operator === 1 || operator === 7 || operator === OFTYPE ? 1 : operator === 8 ? 3 : 2;
  const ranged = operator === 9 || (visualBlock && (operator === AND || operator === OR));
  const ok = ranged ? count >= 2 && count <= MAX_ELEMENTS : count === expected;
  if (!ok) throw new WhereError('Incomplete condition: check the number of operands', blockId);
}

const literalValue = (json: string): Record<string, unknown> => JSON.parse(json) as Record<string, unknown>;
const isScalarOf = (json: string, types: number[]) => {
  const v = literalValue(json);
  return types.includes(v.UaType as number) && !Array.isArray(v.Value);
};

/** The rules every where clause passes before it is used; labels name the block of each element. */
export function checkElementLimit(elements: FilterElement[], labels: string[] | null): void {
  if (elements.length > MAX_ELEMENTS) throw new WhereError('At most 64 filter elements are allowed');
  const marks = new Array<number>(elements.length).fill(0);
  const visit = (index: number) => {
    if (index >= elements.length) throw new WhereError('Invalid filter element reference');
    if (marks[index] !== 0) return;
    marks[index] = 1;
    const element = elements[index];
    try {
      checkOperator(element.operator, element.operands.length, '', false);
      element.operands.forEach((operand, position) => {
        if (operand.kind === 'element') {
          if (operand.index <= index) throw new WhereError('Filter references must point to later elements');
          visit(operand.index);
        } else if (operand.kind === 'field') validateField(operand.field);
        else if (element.operator === OFTYPE && !isScalarOf(operand.json, [17]))
          throw new WhereError('OfType requires a scalar NodeId operand');
        else if (element.operator === CAST && position === 1 && !isScalarOf(operand.json, [17, 18]))
          throw new WhereError('Cast requires a scalar NodeId or ExpandedNodeId type operand');
      });
    } catch (error) {
      if (error instanceof WhereError && !(error instanceof FieldError) && !error.blockId && labels && index < labels.length)
        throw new WhereError(error.message, labels[index]);
      throw error;
    }
    marks[index] = 2;
  };
  for (let i = 0; i < elements.length; ++i) visit(i);
  if (elements.length > 0 && (elements[0].operator === 16 || elements[0].operator === 17))
    throw new WhereError('The top-level condition must return Boolean', labels && labels.length > 0 ? labels[0] : '');
}

// ---- Query text --------------------------------------------------------------------------------

/** The canonical query text of a where clause: inline, or "$e0 FOR ..." when an element is shared. */
export function toQueryText(elements: FilterElement[]): string {
  checkElementLimit(elements, null);
  if (elements.length === 0) return '';
  const counts = new Array<number>(elements.length).fill(0);
  for (const element of elements) for (const o of element.operands) if (o.kind === 'element') ++counts[o.index];
  const referenceMode = counts.some((count) => count > 1);
  const write = (index: number): string => {
    const element = elements[index];
    const texts = element.operands.map((o) =>
      o.kind === 'element' ? (referenceMode ? `$e${o.index}` : write(o.index)) : o.kind === 'field' ? formatField(o.field) : o.json,
    );
    const op = OPERATORS[element.operator];
    let text: string;
    if (op.form === 'prefix') text = `(${op.keyword} ${texts[0]})`;
    else if (op.form === 'list') text = `(${texts[0]} ${op.keyword} [${texts.slice(1).join(', ')}])`;
    else text = `(${texts[0]} ${op.keyword} ${texts[1]})`;
    if (utf8Length(text) > MAX_TEXT_BYTES) throw new WhereError('Generated query exceeds 64 KB');
    return text;
  };
  if (!referenceMode) return write(0);
  let text = '$e0 FOR ';
  for (let i = 0; i < elements.length; ++i) {
    text += `${i ? ', ' : ''}$e${i} := ${write(i)}`;
    if (utf8Length(text) > MAX_TEXT_BYTES) throw new WhereError('Generated query exceeds 64 KB');
  }
  return text;
}

// ---- Visual model ------------------------------------------------------------------------------

export type WhereOperandModel =
  | { kind: 'expression'; node: WhereBlock | null }
  | { kind: 'field'; operandJson: string }
  | { kind: 'literal'; valueJson: string };

/** One block of the visual model, in the JSON form NormalizeEventWhere exchanges. */
export interface WhereBlock {
  id: string;
  operator: number;
  operands: WhereOperandModel[];
}

/** The visual model of a where clause; null for none. And/Or chains become one block. */
export function toVisualModel(elements: FilterElement[]): WhereBlock | null {
  checkElementLimit(elements, null);
  if (elements.length === 0) return null;
  const visited = new Set<number>();
  const visit = (index: number, level: number): WhereBlock => {
    if (level > MAX_LEVELS) throw new WhereError("This query exceeds the visual editor's eight-level limit");
    if (visited.has(index))
      throw new WhereError('This query shares subexpressions; keep it in Query mode to preserve those references');
    visited.add(index);
    const element = elements[index];
    const block: WhereBlock = { id: `q${index}`, operator: element.operator, operands: [] };
    for (const o of element.operands) {
      if (o.kind === 'element') {
        const merge = (element.operator === AND || element.operator === OR) && elements[o.index].operator === element.operator;
        if (merge) block.operands.push(...visit(o.index, level).operands);
        else block.operands.push({ kind: 'expression', node: visit(o.index, level + 1) });
      } else if (o.kind === 'field') block.operands.push({ kind: 'field', operandJson: fieldToJson(o.field) });
      else block.operands.push({ kind: 'literal', valueJson: o.json });
    }
    return block;
  };
  return visit(0, 1);
}

/** The where clause of a visual model and the block id of every element. */
export function visualModelToFilter(root: WhereBlock | null): { elements: FilterElement[]; elementIds: string[] } {
  const elements: FilterElement[] = [];
  const elementIds: string[] = [];
  const used = new Set<string>();
  const convert = (block: WhereBlock, level: number): number => {
    if (level > MAX_LEVELS) throw new WhereError('Visual conditions are limited to eight levels', block.id);
    if (!block.id || used.has(block.id)) throw new WhereError('Duplicate block identity', block.id);
    used.add(block.id);
    checkOperator(block.operator, block.operands.length, block.id, true);
    const nested = (operand: WhereOperandModel): FilterOperand => {
      if (operand.kind === 'expression') {
        if (!operand.node) throw new WhereError('Missing nested condition', block.id);
        return { kind: 'element', index: convert(operand.node, level + 1) };
      }
      if (operand.kind === 'literal') {
        let value: unknown;
        try {
          value = JSON.parse(operand.valueJson);
        } catch {
          value = null;
        }
        if (!isVariantJson(value)) throw new WhereError('Invalid operand: BadDecodingError (0x80070000)', block.id);
        return { kind: 'literal', json: canonicalLiteral(value) };
      }
      const field = fieldFromJson(operand.operandJson);
      if (!field) throw new WhereError('Invalid operand: BadDecodingError (0x80070000)', block.id);
      try {
        validateField(field);
      } catch {
        throw new WhereError('Invalid event field', block.id);
      }
      return { kind: 'field', field };
    };
    const emit = (first: number): number => {
      const n = elements.length;
      if (n >= MAX_ELEMENTS) throw new WhereError('At most 64 filter elements are allowed', block.id);
      const element: FilterElement = { operator: block.operator, operands: [] };
      elements.push(element);
      elementIds.push(block.id);
      if ((block.operator === AND || block.operator === OR) && block.operands.length - first > 2) {
        const head = nested(block.operands[first]);
        element.operands = [head, { kind: 'element', index: emit(first + 1) }];
      } else element.operands = block.operands.slice(first).map(nested);
      return n;
    };
    return emit(0);
  };
  if (root) convert(root, 1);
  checkElementLimit(elements, elementIds);
  return { elements, elementIds };
}

/** The written form of a model (no whitespace, keys in order), as NormalizeEventWhere writes it. */
export function writeVisualModel(root: WhereBlock | null): string {
  if (!root) return 'null';
  const operand = (o: WhereOperandModel): string =>
    o.kind === 'expression'
      ? `{"kind":"expression","node":${writeVisualModel(o.node)}}`
      : o.kind === 'literal'
        ? `{"kind":"literal","valueJson":${JSON.stringify(o.valueJson)}}`
        : `{"kind":"field","operandJson":${JSON.stringify(o.operandJson)}}`;
  return `{"id":${JSON.stringify(root.id)},"operator":${root.operator},"operands":[${root.operands.map(operand).join(',')}]}`;
}

/** Reads a model from JSON (the native result's "model"); throws WhereError as the native reader does. */
export function readVisualModel(value: unknown, level = 1, count = { blocks: 0 }): WhereBlock | null {
  if (value === null && level === 1) return null;
  if (typeof value !== 'object' || value === null || Array.isArray(value) || level > MAX_LEVELS || ++count.blocks > MAX_ELEMENTS)
    throw new WhereError('Visual filter exceeds eight levels or 64 blocks');
  const v = value as Record<string, unknown>;
  const text = (x: unknown): string => {
    if (typeof x !== 'string' || utf8Length(x) > MAX_TEXT_BYTES) throw new WhereError('Missing or oversized filter field');
    return x;
  };
  const id = text(v.id);
  const operator = v.operator;
  if (typeof operator !== 'number' || !Number.isInteger(operator) || operator < 0 || operator > 17 || !Array.isArray(v.operands))
    throw new WhereError('Invalid operator block', id);
  if (v.operands.length > MAX_ELEMENTS) throw new WhereError('Too many operands', id);
  const operands = v.operands.map((raw): WhereOperandModel => {
    const o = (typeof raw === 'object' && raw !== null ? raw : {}) as Record<string, unknown>;
    const kind = text(o.kind);
    if (kind === 'expression') return { kind, node: readVisualModel(o.node ?? undefined, level + 1, count) };
    if (kind === 'field') return { kind, operandJson: text(o.operandJson) };
    if (kind === 'literal') return { kind, valueJson: text(o.valueJson) };
    throw new WhereError('Select an operand', id);
  });
  return { id, operator, operands };
}

// ---- Conversions the editor uses ---------------------------------------------------------------

/** Text to model: the model, or why the text has none (a syntax error carries its position). */
export function textToModel(text: string): { model: WhereBlock | null; error: WhereError | null } {
  try {
    return { model: toVisualModel(compileWhere(text)), error: null };
  } catch (error) {
    if (error instanceof WhereError) return { model: null, error };
    throw error;
  }
}

/** Model to canonical text; throws WhereError naming the block at fault. */
export function modelToText(model: WhereBlock | null): string {
  return toQueryText(visualModelToFilter(model).elements);
}

/** Parses one event field ("/Severity", "ns=2;i=5000/2:Level#Value[0:1]"); a syntax error carries its position. */
export function parseField(text: string): FieldOperand {
  const parser = new Parser(text);
  try {
    const field = parser.field();
    if (!parser.atEnd()) parser.fail('unexpected text');
    return field;
  } catch (error) {
    if (error instanceof SyntaxFailure) throw new WhereError(parser.error, '', parser.errorPos, parser.status);
    throw error;
  }
}

/** Ids of every block of a model. */
export function blockIds(model: WhereBlock | null, into = new Set<string>()): Set<string> {
  if (!model) return into;
  into.add(model.id);
  for (const o of model.operands) if (o.kind === 'expression') blockIds(o.node, into);
  return into;
}
