import { describe, expect, it } from 'vitest';
import {
  defaultHistoryForm,
  historyCsv,
  historyFormErrors,
  historyReadFields,
  historyReleaseFields,
  historyRows,
  localInputText,
  quickRange,
  readHistoryPage,
  trendColumns,
  type HistoryForm,
} from '../src/lib/history';

const form = (change: Partial<HistoryForm> = {}): HistoryForm => ({
  start: localInputText(Date.UTC(2024, 0, 1, 0, 0, 0)),
  end: localInputText(Date.UTC(2024, 0, 2, 0, 0, 0)),
  returnBounds: true,
  pageSize: '500',
  endIsNow: false,
  startBefore: null,
  timestamps: 'Both',
  ...change,
});
const sample = (i: number, value: unknown = i * 1.5, type = 11) => ({
  UaType: type,
  Value: value,
  SourceTimestamp: new Date(Date.UTC(2024, 0, 1) + i * 1000).toISOString(),
  ServerTimestamp: new Date(Date.UTC(2024, 0, 1) + i * 1000 + 5).toISOString(),
});

describe('history reads', () => {
  it('sends the time range in UTC with the page size, bounds and timestamps the form names', () => {
    expect(historyReadFields('ns=2;s=History', form())).toEqual({
      nodeId: 'ns=2;s=History',
      startTime: '2024-01-01T00:00:00.000Z',
      endTime: '2024-01-02T00:00:00.000Z',
      maxValues: 500,
      returnBounds: true,
      timestampsToReturn: 2,
      indexRange: '',
    });
    expect(historyReadFields('n', form({ timestamps: 'Source' }), 'Q1A=')).toMatchObject({ timestampsToReturn: 0, continuationPoint: 'Q1A=' });
    expect(historyReleaseFields('n', form(), 'Q1A=')).toMatchObject({ continuationPoint: 'Q1A=', releaseContinuationPoint: true });
    expect(historyReadFields('n', form())).not.toHaveProperty('continuationPoint');
  });

  it('refuses a form the native side would refuse, before anything is sent', () => {
    expect(historyFormErrors(form())).toEqual({});
    expect(historyFormErrors(form({ start: '2024-13-01 00:00' }))).toHaveProperty('start');
    expect(historyFormErrors(form({ end: form().start }))).toHaveProperty('end');
    expect(historyFormErrors(form({ pageSize: '0' }))).toHaveProperty('pageSize');
    expect(historyFormErrors(form({ pageSize: '10001' }))).toHaveProperty('pageSize');
    expect(historyFormErrors(form({ pageSize: '10000', start: '2024-01-01 00:00' }))).toEqual({});
  });

  it('sets quick ranges that end now', () => {
    const now = Date.UTC(2024, 5, 1, 12, 0, 0);
    const next = quickRange(defaultHistoryForm(now), 3_600_000, now);
    expect(historyReadFields('n', next)).toMatchObject({ startTime: '2024-06-01T11:00:00.000Z', endTime: '2024-06-01T12:00:00.000Z' });
  });

  it('reads pages and numbers the rows on across them', () => {
    const first = readHistoryPage({ values: [sample(0), sample(1)], truncated: true, continuationPoint: 'AAE=' });
    expect(first.continuationPoint).toBe('AAE=');
    const rows = historyRows(readHistoryPage({ values: [sample(2), sample(3, 'text', 12)], truncated: false, continuationPoint: '' }).values, 2);
    expect(rows.map((r) => r.id)).toEqual([2, 3]);
    expect(rows[0]).toMatchObject({ value: '3', typeName: 'Double', number: 3, time: Date.UTC(2024, 0, 1, 0, 0, 2) });
    expect(rows[1].number).toBeNaN();
    expect(readHistoryPage({})).toEqual({ values: [], continuationPoint: '' });
  });

  it('exports CSV with full ISO timestamps, quoted values and the status as code and name', () => {
    const rows = historyRows([sample(0), { ...sample(1, 'a,"b"', 12), Status: { Code: 0x80000000, Symbol: 'Bad' } }], 0, 'ns=1;s=a,b');
    const lines = historyCsv(rows).split('\r\n');
    expect(lines[0]).toBe('Index,NodeId,SourceTimestamp,ServerTimestamp,Value,DataType,StatusCode,Status');
    expect(lines[1]).toBe('1,"ns=1;s=a,b",2024-01-01T00:00:00.000Z,2024-01-01T00:00:00.005Z,0,Double,0x00000000,Good');
    expect(lines[2]).toMatch(/^2,"ns=1;s=a,b",2024-01-01T00:00:01.000Z,2024-01-01T00:00:01.005Z,"a,""b""",String,0x80000000,Bad/);
  });

  it('reduces a large history to one column per pixel with its least and greatest value', () => {
    const rows = historyRows(Array.from({ length: 100_000 }, (_, i) => sample(i, i % 2 === 0 ? 0 : 10)), 0);
    const trend = trendColumns(rows, 500);
    expect(trend.columns.length).toBe(500);
    expect(trend.columns.every((c) => c.min === 0 && c.max === 10)).toBe(true);
    expect([trend.min, trend.max]).toEqual([0, 10]);
    expect(trendColumns(historyRows([sample(0, 'x', 12)], 0), 100).columns).toEqual([]);
  });
});
