/** Notification messages that a server could not deliver, not even again: what the monitoring pane says of them
 * until the user dismisses it or the connection ends. */

/** Subscriptions a notice names; the others are counted. */
const MAX_SUBSCRIPTIONS_SHOWN = 5;

export interface NotificationGap {
  subscription: number;
  first: number;
  last: number;
}

const isCount = (value: unknown): value is number => typeof value === 'number' && Number.isInteger(value) && value >= 0;

/** The gap a "notificationsLost" notification item reports; null for an item that does not hold one. */
export function readNotificationGap(item: Record<string, unknown>): NotificationGap | null {
  const { subscription, firstSequenceNumber, lastSequenceNumber } = item;
  if (!isCount(subscription) || !isCount(firstSequenceNumber) || !isCount(lastSequenceNumber)) return null;
  return { subscription, first: firstSequenceNumber, last: lastSequenceNumber };
}

/** Messages in the run first..last of the server's numbering (which wraps from 4294967295 to 1). */
export function messagesIn(gap: NotificationGap): number {
  return gap.last >= gap.first ? gap.last - gap.first + 1 : 4294967295 - gap.first + 1 + gap.last;
}

/** The notices of one window: lost messages counted per subscription handle. */
export class NotificationGaps {
  private readonly lost = new Map<number, number>();
  private version = 0;
  private readonly listeners = new Set<() => void>();

  report(gap: NotificationGap): void {
    this.lost.set(gap.subscription, (this.lost.get(gap.subscription) ?? 0) + messagesIn(gap));
    this.changed();
  }

  clear(): void {
    if (this.lost.size === 0) return;
    this.lost.clear();
    this.changed();
  }

  /** The notice, or '' when nothing was lost; `name` gives a subscription's name from its handle. */
  text(name: (subscription: number) => string = (s) => String(s)): string {
    if (this.lost.size === 0) return '';
    const parts = [...this.lost].slice(0, MAX_SUBSCRIPTIONS_SHOWN).map(([s, n]) => `${n} of subscription ${name(s)}`);
    const more = this.lost.size > MAX_SUBSCRIPTIONS_SHOWN ? `, and of ${this.lost.size - MAX_SUBSCRIPTIONS_SHOWN} more subscriptions` : '';
    return `Values are missing: the server could not deliver notification messages (${parts.join(', ')}${more}), not even when asked again.`;
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  getVersion = (): number => this.version;

  private changed(): void {
    this.version += 1;
    for (const listener of this.listeners) listener();
  }
}
