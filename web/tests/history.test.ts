import { describe, expect, it } from 'vitest';
import {
  clockNote,
  defaultHistoryForm,
  historyCsv,
  HISTORY_CSV_ACTION,
  HISTORY_CSV_BASE_BYTES,
  historyCsvRowBytes,
  historyFormErrors,
  historyReadFields,
  historyReleaseFields,
  historyRows,
  localInputText,
  quickRange,
  readHistoryPage,
  serverClockOffset,
  TREND_BUCKETS,
  trendColumns,
  TrendSummary,
  type HistoryForm,
  type HistoryRow,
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

// Rows of a page as the server sends them: `count` values from `start` ms, `step` ms apart.
const pageOf = (first: number, count: number, start: number, step: number, value: (n: number) => unknown = (n) => Math.sin(n / 37) * 100) =>
  historyRows(
    Array.from({ length: count }, (_, i) => ({ UaType: 11, Value: value(first + i), SourceTimestamp: new Date(start + (first + i) * step).toISOString() })),
    first,
  );

describe('the trend of a read that goes on page by page', () => {
  // Pages in time order, out of order, with gaps, with values that are no numbers, and ranges from a second to
  // a century: the summary kept page by page draws what the whole read drawn at once does.
  const cases: { name: string; pages: () => HistoryRow[][]; columns: number[] }[] = [
    { name: 'one value', pages: () => [pageOf(0, 1, Date.UTC(2024, 0, 1), 1000)], columns: [1, 300] },
    { name: '100 pages of 1,000 at 1 s', pages: () => Array.from({ length: 100 }, (_, p) => pageOf(p * 1000, 1000, Date.UTC(2024, 0, 1), 1000)), columns: [1, 97, 640, 1024, 3000] },
    { name: 'a millisecond apart', pages: () => Array.from({ length: 20 }, (_, p) => pageOf(p * 500, 500, Date.UTC(2024, 0, 1), 1)), columns: [200, 1000] },
    { name: 'a century, a day apart', pages: () => Array.from({ length: 37 }, (_, p) => pageOf(p * 1000, 1000, Date.UTC(1950, 0, 1), 86_400_000)), columns: [500] },
    { name: 'before 1970', pages: () => [pageOf(0, 3000, Date.UTC(1969, 11, 31, 23), 1700)], columns: [333] },
    {
      name: 'pages out of time order, with text values',
      pages: () => [pageOf(5000, 700, Date.UTC(2024, 0, 1), 250, (n) => (n % 9 === 0 ? 'off' : n)), pageOf(0, 900, Date.UTC(2024, 0, 1), 250), pageOf(90_000, 10, Date.UTC(2024, 0, 1), 250), []],
      columns: [50, 800],
    },
  ];
  it.each(cases)('$name: the same columns as the whole read', ({ pages, columns }) => {
    const read = pages();
    const summary = new TrendSummary();
    const all: HistoryRow[] = [];
    for (const page of read) {
      summary.add(page);
      all.push(...page);
      for (const width of columns) expect(summary.columns(width)).toEqual(trendColumns(all, width));
    }
  });

  it('costs a page its own rows and a drawing its buckets, not the rows before them', () => {
    const summary = new TrendSummary();
    const pageSize = 1000;
    const costs: number[] = [];
    for (let p = 0; p < 500; ++p) {
      const before = summary.work;
      summary.add(pageOf(p * pageSize, pageSize, Date.UTC(2024, 0, 1), 100));
      summary.columns(1200);
      costs.push(summary.work - before);
    }
    // A page: its rows, the buckets it draws and the columns, with now and then the buckets halved once or twice.
    const bound = pageSize + 3 * TREND_BUCKETS + 1200;
    expect(Math.max(...costs)).toBeLessThanOrEqual(bound);
    expect(costs.slice(-100).every((cost) => cost <= bound)).toBe(true);
  });
});

describe('the CSV bytes of a read', () => {
  it('counts what the export message takes, escapes and UTF-8 included', () => {
    const rows = historyRows(
      [sample(0), sample(1, 'a,"b"\\ c', 12), sample(2, 'Größe 10 µm → ok', 12), sample(3, 'line\nbreak\u0001😀', 12), sample(4, '\ud800 lone', 12)],
      0,
      'ns=1;s=Straße',
    );
    const message = JSON.stringify({ channel: 'zenkWindow', message: `${HISTORY_CSV_ACTION}${historyCsv(rows)}` });
    expect(HISTORY_CSV_BASE_BYTES + rows.reduce((sum, row) => sum + historyCsvRowBytes(row), 0)).toBe(new TextEncoder().encode(message).length);
  });
});

describe('the server clock beside History\'s range', () => {
  const at = Date.UTC(2026, 11, 27, 10, 0, 0);
  const read = (iso: string) => ({ valueText: JSON.stringify({ UaType: 13, Value: iso }) });
  it.each([
    ['3 h ahead', read(new Date(at + 3 * 3_600_000).toISOString()), 3 * 3_600_000, "The server's clock is 3 h ahead of this computer's; the range is in this computer's time."],
    ['2 d 1 h 5 min behind', read(new Date(at - (49 * 60 + 5) * 60_000).toISOString()), -(49 * 60 + 5) * 60_000, "The server's clock is 2 d 1 h 5 min behind this computer's; the range is in this computer's time."],
    ['a minute ahead', read(new Date(at + 60_000).toISOString()), 60_000, "The server's clock is 1 min ahead of this computer's; the range is in this computer's time."],
    ['59 s ahead', read(new Date(at + 59_000).toISOString()), 59_000, ''],
    ['the same time', read(new Date(at).toISOString()), 0, ''],
    ['no value text', {}, null, ''],
    ['not a time', read('soon'), null, ''],
    ['not JSON', { valueText: 'BadNodeIdUnknown (0x80340000)' }, null, ''],
  ])('%s', (_name, result, offset, note) => {
    // Asked one second before and answered one second after the server's reading.
    expect(serverClockOffset(result, at - 1000, at + 1000)).toBe(offset);
    expect(clockNote(serverClockOffset(result, at - 1000, at + 1000))).toBe(note);
  });
});
