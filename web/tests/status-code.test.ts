import { describe, expect, it } from 'vitest';
import { hexCode, parseStatusCode, severity, statusName, statusText } from '../src/lib/status-code';

describe('status codes', () => {
  it.each([
    [0, 'Good', 'good', 'Good 0x00000000'],
    [0x80740000, 'BadTypeMismatch', 'bad', 'BadTypeMismatch 0x80740000'],
    [0x80070000, 'BadDecodingError', 'bad', 'BadDecodingError 0x80070000'],
    [0x408f0000, 'UncertainNoCommunicationLastUsableValue', 'uncertain', 'UncertainNoCommunicationLastUsableValue 0x408F0000'],
    [0x80740400, 'BadTypeMismatch', 'bad', 'BadTypeMismatch 0x80740400'],
    [0xc0000000, 'Unknown StatusCode', 'bad', 'Unknown StatusCode 0xC0000000'],
  ] as const)('%i is %s, %s', (code, name, level, text) => {
    expect(statusName(code)).toBe(name);
    expect(severity(code)).toBe(level);
    expect(statusText(code)).toBe(text);
  });

  it('prefers the name the native side sent', () => {
    expect(statusText(0x80010000, 'BadUnexpectedError')).toBe('BadUnexpectedError 0x80010000');
    expect(statusText(0x80010000, '')).toBe('BadUnexpectedError 0x80010000');
  });

  it('writes hex codes with eight upper-case digits', () => {
    expect(hexCode(0x2a)).toBe('0x0000002A');
    expect(hexCode(-2147483648)).toBe('0x80000000');
  });

  it.each([
    ['BadTimeout', 0x800a0000],
    ['0x80740000', 0x80740000],
    ['2147942400', 0x80070000],
    ['0', 0],
    ['Bogus', null],
    ['4294967296', null],
    ['0x123456789', null],
  ])('parses %s', (text, code) => {
    expect(parseStatusCode(text)).toBe(code);
  });
});
