import { describe, expect, it, vi } from 'vitest';
import { ServerState, type SendOutcome } from '../src/lib/server-state';

const DENIED = { code: 0x801f0000, name: 'BadUserAccessDenied' };

/** A store of numbers whose sends wait until the test answers them, in order. */
function store() {
  const sent: { key: string; wanted: number | null; held: number | null; answer: (outcome: SendOutcome<number>) => void }[] = [];
  let changes = 0;
  const state = new ServerState<string, number>({
    same: (a, b) => a === b,
    send: (key, wanted, held) => new Promise((answer) => sent.push({ key, wanted, held, answer })),
    changed: () => void ++changes,
  });
  const answer = async (outcome: SendOutcome<number>) => {
    const send = sent.find((s) => s.answer !== undefined && !('done' in s));
    if (!send) throw new Error('nothing was sent');
    Object.assign(send, { done: true });
    const before = changes;
    send.answer(outcome);
    // Every answer that is taken says so.
    await vi.waitFor(() => expect(changes).toBeGreaterThan(before));
  };
  return { state, sent, answer };
}

describe('a delete the server refuses', () => {
  it('leaves what the server holds wanted, with the failure, and a later delete is sent again', async () => {
    const { state, sent, answer } = store();
    state.want('k', 1);
    await answer({ held: 1 });
    state.want('k', null);
    await answer({ failure: DENIED });
    expect(state.get('k')).toMatchObject({ wanted: 1, held: 1, failure: DENIED });
    expect(state.pending('k')).toBe(false);
    // Nothing more goes out on its own; the user's next delete does.
    expect(sent.map((s) => s.wanted)).toEqual([1, null]);
    state.want('k', null);
    expect(sent.map((s) => s.wanted)).toEqual([1, null, null]);
    await answer({ held: null });
    expect(state.get('k')).toBeUndefined();
  });

  it('leaves a value the user applied while it was out wanted, and sends it', async () => {
    const { state, sent, answer } = store();
    state.want('k', 1);
    await answer({ held: 1 });
    state.want('k', null);
    state.want('k', 2);
    await answer({ failure: DENIED });
    expect(sent.map((s) => [s.wanted, s.held])).toEqual([[1, null], [null, 1], [2, 1]]);
    await answer({ held: 2 });
    expect(state.get('k')).toMatchObject({ wanted: 2, held: 2, failure: null });
  });

  it('ended by the connection stays wanted-deleted and goes with the session', async () => {
    const { state, answer } = store();
    state.want('k', 1);
    await answer({ held: 1 });
    state.want('k', null);
    await answer({ failure: { code: 0x80ad0000, name: 'BadConnectionClosed' } });
    expect(state.get('k')).toMatchObject({ wanted: null, held: 1 });
    state.sessionEnded();
    expect(state.get('k')).toBeUndefined();
  });
});
