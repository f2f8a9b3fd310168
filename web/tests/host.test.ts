import { afterEach, describe, expect, it, vi } from 'vitest';
import { clipboardAction, copyText } from '../src/lib/host';

// The same action texts are decoded by the host in tests/host/OrvelControllerTest.cpp.
const cases: [string, string][] = [
  ['http://127.0.0.1:8765/mcp', 'clipboard:aHR0cDovLzEyNy4wLjAuMTo4NzY1L21jcA=='],
  ['Grüße ✓ 漢字 😀', 'clipboard:R3LDvMOfZSDinJMg5ryi5a2XIPCfmIA='],
  ['', 'clipboard:'],
];

describe('clipboard action', () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each(cases)('carries %j as Base64 of its UTF-8 bytes', (text, action) => {
    expect(clipboardAction(text)).toBe(action);
    const bytes = Uint8Array.from(atob(action.slice('clipboard:'.length)), (c) => c.charCodeAt(0));
    expect(new TextDecoder().decode(bytes)).toBe(text);
  });

  it('encodes a long token in one piece', () => {
    const token = 'x'.repeat(100_000) + 'ä';
    const base64 = clipboardAction(token).slice('clipboard:'.length);
    expect(new TextDecoder().decode(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)))).toBe(token);
  });

  it('posts the encoded action on the window channel', () => {
    const sent: string[] = [];
    vi.stubGlobal('window', { zenkNative: { postMessage: () => {} }, zenkWindow: { postMessage: (message: string) => sent.push(message) } });
    copyText('Grüße ✓ 漢字 😀');
    expect(sent).toEqual(['clipboard:R3LDvMOfZSDinJMg5ryi5a2XIPCfmIA=']);
  });
});
