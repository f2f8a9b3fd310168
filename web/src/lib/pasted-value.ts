// Where a value pasted as JSON fails: the line and column of a syntax error, or the element or field whose value
// does not fit its data type ("element 3: Double needs a number", "field Speed: ...").
import { builtinTypeName, parseScalar, type TypeSchema } from './value-forms';

export type PasteFormat = 'raw' | 'variant' | 'dataValue';

/** What the pasted value must be: the editor's built-in type, its schema when it has one, and its rank. */
export interface PasteTarget {
  typeId: number;
  schemaId: string;
  schemas: readonly TypeSchema[];
  isArray: boolean;
}

/** The first syntax error of a JSON text with its line and column (both from 1); null for valid JSON. */
export function jsonSyntaxError(text: string): string | null {
  let at = 0;
  const fail = (what: string): never => {
    throw new SyntaxError(what);
  };
  const blanks = () => {
    while (at < text.length && ' \t\r\n'.includes(text[at])) at++;
  };
  const shown = () => (at >= text.length ? 'the text ends' : `unexpected ${JSON.stringify(text[at])}`);
  const literal = (word: string) => {
    if (text.startsWith(word, at)) at += word.length;
    else fail(`${shown()}; a value is expected`);
  };
  const string = () => {
    at++;
    while (at < text.length && text[at] !== '"') {
      const c = text.charCodeAt(at);
      if (c < 0x20) fail('a control character inside a string; write it as an escape such as \\n');
      if (text[at] === '\\') {
        at++;
        if (text[at] === 'u') {
          if (!/^[0-9a-fA-F]{4}$/.test(text.slice(at + 1, at + 5))) fail('\\u takes four hexadecimal digits');
          at += 4;
        } else if (!'"\\/bfnrt'.includes(text[at] ?? '')) fail(`${shown()} after \\ in a string`);
      }
      at++;
    }
    if (at >= text.length) fail('a string is not closed with "');
    at++;
  };
  const number = () => {
    const match = /^-?(0|[1-9]\d*)(\.\d+)?([eE][+-]?\d+)?/.exec(text.slice(at));
    if (!match) fail(`${shown()}; a value is expected`);
    at += match![0].length;
  };
  const value = (depth: number): void => {
    if (depth > 256) fail('the value nests too deeply');
    blanks();
    const c = text[at];
    if (c === '{') {
      at++;
      blanks();
      if (text[at] === '}') return void at++;
      for (;;) {
        blanks();
        if (text[at] !== '"') fail(`${shown()}; a member name in double quotes is expected`);
        string();
        blanks();
        if (text[at] !== ':') fail(`${shown()}; ":" is expected after the member name`);
        at++;
        value(depth + 1);
        blanks();
        if (text[at] === ',') {
          at++;
          continue;
        }
        if (text[at] === '}') return void at++;
        fail(`${shown()}; "," or "}" is expected`);
      }
    }
    if (c === '[') {
      at++;
      blanks();
      if (text[at] === ']') return void at++;
      for (;;) {
        value(depth + 1);
        blanks();
        if (text[at] === ',') {
          at++;
          continue;
        }
        if (text[at] === ']') return void at++;
        fail(`${shown()}; "," or "]" is expected`);
      }
    }
    if (c === '"') return string();
    if (c === 't') return literal('true');
    if (c === 'f') return literal('false');
    if (c === 'n') return literal('null');
    number();
  };
  try {
    value(0);
    blanks();
    if (at < text.length) fail(`${shown()} after the value`);
    return null;
  } catch (error) {
    const before = text.slice(0, at).split('\n');
    const line = before.length;
    const column = before[before.length - 1].length + 1;
    return `Not valid JSON at line ${line}, column ${column}: ${(error as Error).message}`;
  }
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const STRUCTURE_KINDS = new Set(['structure', 'optionalStructure', 'union']);

/** The built-in type a data type is stored as: from its schema, or its own number in namespace 0. */
function builtinOf(dataTypeId: string, schemas: readonly TypeSchema[]): number | null {
  const schema = schemas.find((s) => s.id === dataTypeId);
  if (schema) return schema.variantType;
  const match = /^(?:ns=0;)?i=(\d+)$/.exec(dataTypeId);
  return match && Number(match[1]) >= 1 && Number(match[1]) <= 25 ? Number(match[1]) : null;
}

/** What is wrong with one JSON value of a built-in type; null where the page cannot tell. */
function scalarProblem(typeId: number, value: unknown): string | null {
  const name = builtinTypeName(typeId);
  if (value === null) return null;
  switch (typeId) {
    case 1:
      return typeof value === 'boolean' ? null : 'Boolean takes true or false';
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11: {
      const whole = typeId <= 9;
      if (typeof value !== 'number' && typeof value !== 'string') return `${name} needs a ${whole ? 'whole ' : ''}number`;
      // A 64-bit integer beyond 2^53 reads rounded here; only its form is checked then.
      if (whole && typeof value === 'number' && !Number.isSafeInteger(value)) return Number.isInteger(value) ? null : `${name} needs a whole number`;
      const checked = parseScalar(typeId, String(value));
      return checked.ok ? null : checked.error;
    }
    case 12:
    case 16:
      return typeof value === 'string' ? null : `${name} takes text in double quotes`;
    case 13:
    case 14:
    case 15: {
      if (typeof value !== 'string') return `${name} takes text in double quotes`;
      const checked = parseScalar(typeId, value);
      return checked.ok ? null : checked.error;
    }
    case 17:
    case 18: {
      if (typeof value !== 'string') return null; // the object form of a node id
      const checked = parseScalar(typeId, value);
      return checked.ok ? null : checked.error;
    }
    case 21:
      return isObject(value) || typeof value === 'string' ? null : 'LocalizedText takes an object with "Locale" and "Text"';
    default:
      return null;
  }
}

type Problem = { path: string[]; error: string } | null;
const at = (step: string, problem: Problem): Problem => (problem ? { path: [step, ...problem.path], error: problem.error } : null);
const wrong = (error: string | null): Problem => (error === null ? null : { path: [], error });

/** The first element or field that does not fit, with its path; null where nothing is found. */
function valueProblem(value: unknown, typeId: number, schemaId: string, schemas: readonly TypeSchema[], isArray: boolean, depth = 0): Problem {
  if (depth > 32) return null;
  if (isArray && Array.isArray(value)) {
    for (let i = 0; i < value.length; i++) {
      const problem = valueProblem(value[i], typeId, schemaId, schemas, false, depth + 1);
      if (problem) return at(`element ${i}`, problem);
    }
    return null;
  }
  const schema = schemas.find((s) => s.id === schemaId);
  if (schema && STRUCTURE_KINDS.has(schema.kind) && schema.fields) {
    if (!isObject(value)) return wrong(`${schema.name} takes an object with its fields`);
    for (const field of schema.fields) {
      if (!(field.name in value)) continue;
      const inner = value[field.name];
      const fieldType = builtinOf(field.dataTypeId, schemas);
      const typeName = schemas.find((s) => s.id === field.dataTypeId)?.name ?? builtinTypeName(fieldType ?? 24);
      const problem =
        field.isArray && !Array.isArray(inner) && inner !== null
          ? wrong(`needs an array of ${typeName}`)
          : fieldType === null
            ? null
            : valueProblem(inner, fieldType, field.dataTypeId, schemas, field.isArray, depth + 1);
      if (problem) return at(`field ${field.name}`, problem);
    }
    const names = new Set(schema.fields.map((f) => f.name));
    const unknown = Object.keys(value).find((key) => key !== 'UaTypeId' && !names.has(key));
    return unknown === undefined ? null : at(`field ${unknown}`, wrong(`${schema.name} has no such field`));
  }
  if (schema?.enumValues && schema.enumValues.length > 0 && typeof value !== 'number' && typeof value !== 'string')
    return wrong(`${schema.name} takes one of its values`);
  return wrong(scalarProblem(typeId, value));
}

const problemText = (problem: Problem): string | null =>
  problem === null ? null : problem.path.length === 0 ? problem.error : `${problem.path.join(', ')}: ${problem.error}`;

/** Where a pasted value fails for the target: a syntax error's line and column, or the path of the element or
 * field that does not fit. Null when the page finds nothing wrong (the program may still refuse it). */
export function pastedValueProblem(text: string, format: PasteFormat, target: PasteTarget): string | null {
  const syntax = jsonSyntaxError(text);
  if (syntax) return syntax;
  const parsed: unknown = JSON.parse(text);
  if (format === 'raw') return problemText(valueProblem(parsed, target.typeId, target.schemaId, target.schemas, target.isArray));
  const form = format === 'variant' ? 'A Variant' : 'A DataValue';
  if (!isObject(parsed)) return `${form} is an object with "UaType" and "Value"`;
  if (!('Value' in parsed)) return format === 'variant' ? `${form} needs its "Value"` : null;
  if (typeof parsed.UaType !== 'number') return `${form} needs "UaType", the number of its built-in type`;
  const typeId = parsed.UaType;
  const schemaId = typeId === 22 || typeId === target.typeId ? target.schemaId : '';
  return problemText(at('Value', valueProblem(parsed.Value, typeId, schemaId, target.schemas, Array.isArray(parsed.Value))));
}
