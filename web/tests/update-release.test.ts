import { afterEach, describe, expect, it, vi } from 'vitest';
import { offeredRelease, UPDATE_EVENT, watchUpdateRelease } from '../src/lib/update-release';

describe('offered release', () => {
  it.each([
    [{ schemaVersion: 1, version: '2.1.0', downloadUrl: 'https://a/d' }, { version: '2.1.0', downloadUrl: 'https://a/d' }],
    [
      { schemaVersion: 1, version: '2.1.0', downloadUrl: 'https://a/d', releaseNotesUrl: 'https://a/n' },
      { version: '2.1.0', downloadUrl: 'https://a/d', releaseNotesUrl: 'https://a/n' },
    ],
    [{ version: '2.1.0' }, null],
    [{ version: 2, downloadUrl: 'https://a/d' }, null],
    [{ version: '', downloadUrl: 'https://a/d' }, null],
    ['2.1.0', null],
    [undefined, null],
  ])('%j gives %j', (value, expected) => {
    expect(offeredRelease(value)).toEqual(expected);
  });
});

describe('watching for releases', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('reports the release offered before it listened, then each new one, until it stops', () => {
    const target = new EventTarget() as EventTarget & { zenkUpdateRelease?: unknown };
    target.zenkUpdateRelease = { version: '2.0', downloadUrl: 'https://a/d' };
    vi.stubGlobal('window', target);
    const seen: string[] = [];
    const stop = watchUpdateRelease((release) => seen.push(release.version));
    target.zenkUpdateRelease = { version: '2.1', downloadUrl: 'https://a/d' };
    target.dispatchEvent(new Event(UPDATE_EVENT));
    stop();
    target.zenkUpdateRelease = { version: '2.2', downloadUrl: 'https://a/d' };
    target.dispatchEvent(new Event(UPDATE_EVENT));
    expect(seen).toEqual(['2.0', '2.1']);
  });
});
