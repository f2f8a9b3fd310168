import { describe, expect, it } from 'vitest';
import { colorMode } from '../src/lib/appearance';
import { applicationErrorAction, APPLICATION_ERROR_CHARS, errorRateGate, reportUncaughtErrors } from '../src/lib/page-errors';

describe('appearance', () => {
  it.each([
    ['dark', false, 'dark'],
    ['dark', true, 'dark'],
    ['light', true, 'light'],
    ['system', true, 'dark'],
    ['system', false, 'light'],
    [undefined, true, 'dark'],
    [42, false, 'light'],
  ])('%s on a desktop that prefers dark: %s gives %s', (appearance, desktopDark, mode) => {
    expect(colorMode(appearance, desktopDark)).toBe(mode);
  });
});

describe('application errors', () => {
  it.each([
    [new TypeError('x is undefined'), 'app.js:3', 'application-error:TypeError: x is undefined (app.js:3)'],
    ['plain text', '', 'application-error:plain text'],
    [{ code: 7 }, 'unhandled promise rejection', 'application-error:{"code":7} (unhandled promise rejection)'],
    ['   ', '', null],
    [undefined, 'somewhere', null],
  ])('%o at %s', (error, where, action) => {
    expect(applicationErrorAction(error, where)).toBe(action);
  });

  it('cuts long texts', () => {
    const action = applicationErrorAction('e'.repeat(5000))!;
    expect(action.length).toBe('application-error:'.length + APPLICATION_ERROR_CHARS);
    expect(action.endsWith('…')).toBe(true);
  });

  it('passes a few errors a minute', () => {
    let now = 0;
    const allowed = errorRateGate(3, () => now);
    expect([allowed(), allowed(), allowed(), allowed()]).toEqual([true, true, true, false]);
    now = 59_999;
    expect(allowed()).toBe(false);
    now = 60_000;
    expect(allowed()).toBe(true);
  });
});

describe('uncaught errors', () => {
  it('become application-error actions, errors and rejections alike, a few a minute', () => {
    const target = new EventTarget();
    const sent: string[] = [];
    reportUncaughtErrors(target, (action) => sent.push(action), errorRateGate(2, () => 0));
    target.dispatchEvent(Object.assign(new Event('error'), { error: new RangeError('too far'), filename: 'app.js', lineno: 9 }));
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'no answer' }));
    target.dispatchEvent(Object.assign(new Event('error'), { message: 'third' }));
    expect(sent).toEqual([
      'application-error:RangeError: too far (app.js:9)',
      'application-error:no answer (unhandled promise rejection)',
    ]);
  });
});
