// Every operation that the native side answers has a control on the page: its name appears as a quoted
// operation name in page code (comments left out). A new native operation fails this test until the page
// sends it or the list below names it.
import { describe, expect, it } from 'vitest';
import schemaSource from '../../app/services/src/OperationSchema.cpp?raw';

const pageSources = import.meta.glob<string>('../src/**/*.{ts,tsx}', { query: '?raw', import: 'default', eager: true });

// Operations the page does not offer yet. Remove a name here when its control arrives (the test then
// insists that it stays sent).
const NOT_YET_OFFERED: string[] = [];

/** The operation names of the native schema: the keys of the JSON object its raw string pieces form. */
function schemaOperations(): string[] {
  const pieces = [...schemaSource.matchAll(/R"\((.*?)\)"/gs)].map((match) => match[1]);
  return Object.keys(JSON.parse(pieces.join('')) as Record<string, unknown>);
}

/** Code without comments, so a name that only a comment mentions does not count. */
const stripComments = (text: string) => text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`\\])\/\/.*$/gm, '$1');

const pageCode = () => Object.values(pageSources).map(stripComments).join('\n');

const sends = (code: string, operation: string) => new RegExp(`['"\`]${operation}['"\`]`).test(code);

describe('operations offered by the page', () => {
  const operations = schemaOperations();
  const code = pageCode();

  it('reads the whole native schema', () => {
    expect(operations.length).toBeGreaterThanOrEqual(47);
    expect(operations).toContain('HistoryReadRaw');
    expect(operations).toContain('CreatePkiCertificate');
    expect(Object.keys(pageSources).length).toBeGreaterThan(40);
  });

  it('sends every operation of the schema that is not listed as not yet offered', () => {
    const missing = operations.filter((operation) => !NOT_YET_OFFERED.includes(operation) && !sends(code, operation));
    expect(missing).toEqual([]);
  });

  it('lists only operations that exist and that no control sends yet', () => {
    expect(NOT_YET_OFFERED.filter((operation) => !operations.includes(operation))).toEqual([]);
    expect(NOT_YET_OFFERED.filter((operation) => sends(code, operation))).toEqual([]);
  });

  it('does not count a name that only a comment mentions', () => {
    const commented = "// client.operation('HistoryReadRaw')\n/* 'InspectPkiStore' */\nconst x = 1;";
    const stripped = stripComments(commented);
    expect(sends(stripped, 'HistoryReadRaw')).toBe(false);
    expect(sends(stripped, 'InspectPkiStore')).toBe(false);
  });
});
