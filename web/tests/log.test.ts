import { describe, expect, it } from 'vitest';
import { csvField, filterLog, LogBook, logCsv } from '../src/lib/log';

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

  it('writes a header and one CRLF line per entry', () => {
    const book = new LogBook();
    book.append([item('Session activated, id 5', 'info', 'Session')]);
    expect(logCsv(book.snapshot())).toBe('Timestamp,Level,Category,Message\r\n12:00:00.000,info,Session,"Session activated, id 5"\r\n');
    expect(logCsv([])).toBe('Timestamp,Level,Category,Message\r\n');
  });
});
