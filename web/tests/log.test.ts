import { describe, expect, it } from 'vitest';
import { csvField, filterLog, LogBook, logCsv, logEntryDate } from '../src/lib/log';

const item = (message: string, level = 'info', category = 'Client') => ({ type: 'log', timestamp: '12:00:00.000', level, category, message });

describe('log book', () => {
  it('keeps the newest entries up to its capacity, in arrival order', () => {
    const book = new LogBook(3);
    book.append(['a', 'b'].map((m) => item(m)));
    book.append(['c', 'd', 'e'].map((m) => item(m)));
    expect(book.snapshot().map((e) => e.message)).toEqual(['c', 'd', 'e']);
  });

  it('reads unknown levels as info and a missing category as Unknown', () => {
    const book = new LogBook();
    book.append([{ type: 'log', level: 'loud', message: 'x' }]);
    expect(book.snapshot()[0]).toMatchObject({ level: 'info', category: 'Unknown', timestamp: '' });
  });

  it('filters by lowest level and by text in message or category', () => {
    const book = new LogBook();
    book.append([item('connected', 'info', 'Session'), item('retry', 'warning', 'Client'), item('lost', 'error', 'SecureChannel')]);
    const entries = book.snapshot();
    expect(filterLog(entries, { minimumLevel: 'warning', text: '' }).map((e) => e.message)).toEqual(['retry', 'lost']);
    expect(filterLog(entries, { minimumLevel: 'trace', text: 'SECURE' }).map((e) => e.message)).toEqual(['lost']);
  });
});

describe('CSV export', () => {
  it.each([
    ['plain', 'plain'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['=HYPERLINK("x")', '"\'=HYPERLINK(""x"")"'],
    ['+1', "'+1"],
    ['-1', "'-1"],
    ['@SUM(A1)', "'@SUM(A1)"],
    ['', ''],
  ])('writes %j as %j', (value, field) => {
    expect(csvField(value)).toBe(field);
  });

  it('writes a header and one CRLF line per entry, with the local date and time', () => {
    const book = new LogBook();
    book.append([item('Session activated, id 5', 'info', 'Session')], new Date(2025, 2, 14, 12, 0, 5));
    expect(logCsv(book.snapshot())).toBe('Timestamp,Level,Category,Message\r\n2025-03-14 12:00:00.000,info,Session,"Session activated, id 5"\r\n');
    expect(logCsv([])).toBe('Timestamp,Level,Category,Message\r\n');
  });

  it.each([
    ['the arrival day', '12:00:00.000', new Date(2025, 2, 14, 12, 0, 0, 40), '2025-03-14'],
    ['written just before midnight, arrived after it', '23:59:59.990', new Date(2025, 2, 15, 0, 0, 0, 10), '2025-03-14'],
    ['across a month and year end', '23:59:59.990', new Date(2026, 0, 1, 0, 0, 0, 10), '2025-12-31'],
    ['a minute late on the same day', '08:15:00.000', new Date(2025, 2, 14, 8, 14, 30), '2025-03-14'],
    ['replayed from the morning', '06:00:00.000', new Date(2025, 2, 14, 18, 0, 0), '2025-03-14'],
    ['no readable time of day', '', new Date(2025, 2, 14, 18, 0, 0), '2025-03-14'],
  ])('dates an entry: %s', (_case, timeOfDay, arrival, date) => {
    expect(logEntryDate(timeOfDay, arrival)).toBe(date);
  });
});
