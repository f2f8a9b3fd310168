import { describe, expect, it } from 'vitest';
import { readNativeMessage } from '../src/lib/messages';
import { NotificationGaps, messagesIn, readNotificationGap } from '../src/lib/notification-gaps';

describe('notification gaps', () => {
  it('reads the native notification and counts the messages of each run', () => {
    const message = readNativeMessage(
      JSON.stringify({ kind: 'notification', payload: [{ type: 'notificationsLost', subscription: 3, firstSequenceNumber: 10, lastSequenceNumber: 12 }] }),
    );
    expect(message?.kind).toBe('notification');
    const item = message?.kind === 'notification' ? message.items[0] : null;
    const gap = item ? readNotificationGap(item) : null;
    expect(gap).toEqual({ subscription: 3, first: 10, last: 12 });
    expect(messagesIn(gap!)).toBe(3);
    // Across the wrap of the server's numbering.
    expect(messagesIn({ subscription: 3, first: 4294967294, last: 1 })).toBe(3);
    for (const bad of [{}, { subscription: -1, firstSequenceNumber: 1, lastSequenceNumber: 1 }, { subscription: 1, firstSequenceNumber: '1', lastSequenceNumber: 1 }])
      expect(readNotificationGap(bad)).toBeNull();
  });

  it('says how many were lost per subscription until it is cleared', () => {
    const gaps = new NotificationGaps();
    let calls = 0;
    gaps.subscribe(() => (calls += 1));
    expect(gaps.text()).toBe('');
    gaps.report({ subscription: 7, first: 5, last: 5 });
    gaps.report({ subscription: 7, first: 10, last: 11 });
    gaps.report({ subscription: 8, first: 2, last: 2 });
    expect(gaps.text((s) => (s === 7 ? 'one' : 'two'))).toBe(
      'Values are missing: the server could not deliver notification messages (3 of subscription one, 1 of subscription two), not even when asked again.',
    );
    gaps.clear();
    expect(gaps.text()).toBe('');
    expect(calls).toBe(4);
  });
});
