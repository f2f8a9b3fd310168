import { describe, expect, it } from 'vitest';
import {
  defaultEventSettings,
  EventHistoryModel,
  EventLog,
  eventItemRequest,
  eventValueText,
  filterEventRows,
  readEventHistoryState,
  refusedWhereElements,
} from '../src/lib/events';

const event = (monitoredItem: number, severity: number, names?: string[]) => ({
  type: 'event',
  monitoredItem,
  fields: [{ UaType: 5, Value: severity }, { UaType: 21, Value: { Text: `at ${severity}` } }],
  ...(names ? { fieldNames: names } : {}),
});

describe('event log', () => {
  it('takes the events of its item, counts dropped events and keeps the newest', () => {
    const log = new EventLog(3);
    const added = log.take(
      [event(7, 100, ['Severity', 'Message']), event(8, 200), { type: 'event', monitoredItem: 0, fields: [], dropped: 5 }, event(7, 300)],
      7,
      ['/Severity', '/Message'],
    );
    expect(added.map((row) => row.id)).toEqual([1, 2]);
    expect(log.dropped).toBe(5);
    expect(log.fieldNames).toEqual(['Severity', 'Message']);
    log.take([event(7, 400), event(7, 500)], 7, []);
    expect(log.rows.map((row) => eventValueText(row.values[0]))).toEqual(['300', '400', '500']);
  });

  it('names the columns by the requested paths when the event brings no names', () => {
    const log = new EventLog();
    log.take([event(1, 10)], 1, ['/Severity', '/Message', '/Time']);
    expect(log.fieldNames).toEqual(['/Severity', '/Message']);
  });
});

describe('event item request', () => {
  it('sends the condition as a ContentFilter and never as Where text', () => {
    const settings = { ...defaultEventSettings(), minimumSeverity: 200 };
    const withCondition = eventItemRequest(1, 2, settings, '{"Elements":[]}');
    expect(withCondition).toMatchObject({ whereClause: '', whereFilterJson: '{"Elements":[]}', eventType: 'i=2041', minimumSeverity: 200, nodeId: 'i=2253' });
    expect('whereFilterJson' in eventItemRequest(1, 2, settings, '')).toBe(false);
  });

  it.each([
    [0, [{ index: 1, status: 0x80490000 }]],
    [500, []],
  ])('maps refused elements back to the condition (minimum severity %i)', (severity, expected) => {
    const result = { WhereClauseResult: { ElementResults: [{}, {}, {}, { StatusCode: 0x80490000 }] } };
    expect(refusedWhereElements(result, severity)).toEqual(expected);
  });
});

describe('event values', () => {
  it.each([
    [{ UaType: 21, Value: { Locale: 'en', Text: 'Pump on' } }, 'Pump on'],
    [{ value: { UaType: 5, Value: 700 } }, '700'],
    [{ UaType: 6, Value: [1, 2] }, '[1, 2]'],
    [{ UaType: 17, Value: 'ns=2;s=Source' }, 'ns=2;s=Source'],
    [{}, ''],
  ])('shows %j as %s', (json, text) => expect(eventValueText(json)).toBe(text));
});

describe('event history', () => {
  const state = (sequence: number, kind: 'snapshot' | 'append', severities: number[]) =>
    readEventHistoryState({
      sequence,
      kind,
      columns: ['Severity'],
      rows: severities.map((s, i) => ({ id: sequence * 10 + i, received: 0, values: [{ UaType: 5, Value: s }] })),
      dropped: 0,
      notifier: 'i=2253',
    })!;

  it('applies a snapshot and the appends that follow it, and notices a missed one', () => {
    const model = new EventHistoryModel();
    expect(model.apply(state(0, 'snapshot', [100, 500]))).toBe(true);
    expect(model.apply(state(1, 'append', [700]))).toBe(true);
    expect(model.apply(state(3, 'append', [900]))).toBe(false);
    expect(model.rows.length).toBe(3);
    expect(model.apply(state(0, 'snapshot', [900]))).toBe(true);
    expect(model.rows.length).toBe(1);
  });

  it('filters rows by the text of any column', () => {
    const rows = state(0, 'snapshot', [100, 500, 1500]).rows;
    expect(filterEventRows(rows, '500').map((r) => r.id)).toEqual([1, 2]);
  });

  it('refuses a state of the wrong form', () => {
    expect(readEventHistoryState({ sequence: 'x', kind: 'snapshot', columns: [], rows: [] })).toBeNull();
  });
});
