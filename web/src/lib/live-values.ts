// Live values of data-change items: notifications are only held as they arrive (the latest per item) and
// applied once per animation frame, so a table of 10,000 items updating at 10 Hz renders once per frame.
import { sampleNumber } from './monitoring';

/** Points of the sparkline every numeric item keeps. */
export const SPARK_POINTS = 60;
/** Points of the timed history of a trended item. */
export const TREND_POINTS = 1200;
/** Items whose values are kept at most; values of further items are dropped. */
export const LIVE_ITEM_LIMIT = 100_000;
/** Time one frame spends applying samples; the rest waits for the next frame, so frames stay short. */
export const APPLY_BUDGET_MS = 4;
/** Samples applied between two looks at the clock. */
const CLOCK_STRIDE = 256;

/** A ring of the last values (and, when timed, their times), oldest first when read. */
export class Ring {
  readonly values: Float32Array;
  readonly times: Float64Array | null;
  private next = 0;
  size = 0;

  constructor(capacity: number, timed: boolean) {
    this.values = new Float32Array(capacity);
    this.times = timed ? new Float64Array(capacity) : null;
  }

  push(value: number, time = 0): void {
    this.values[this.next] = value;
    if (this.times) this.times[this.next] = time;
    this.next = (this.next + 1) % this.values.length;
    if (this.size < this.values.length) this.size += 1;
  }

  /** Calls visit(value, time, index) from the oldest point to the newest. */
  forEach(visit: (value: number, time: number, index: number) => void): void {
    const capacity = this.values.length;
    const first = (this.next - this.size + capacity) % capacity;
    for (let i = 0; i < this.size; ++i) {
      const at = (first + i) % capacity;
      visit(this.values[at], this.times ? this.times[at] : 0, i);
    }
  }
}

export interface LiveRow {
  /** The latest DataValue JSON; decoded only when a visible row shows it. */
  sample: unknown;
  /** Samples applied so far. */
  updates: number;
  /** Frame in which the row last changed (compare with LiveValues.frame to highlight). */
  changedFrame: number;
  spark: Ring | null;
  trend: Ring | null;
}

export type FrameScheduler = (run: () => void) => void;

export const animationFrame: FrameScheduler = (run) =>
  typeof requestAnimationFrame === 'function' ? void requestAnimationFrame(() => run()) : void setTimeout(run, 16);

export class LiveValues {
  readonly rows = new Map<number, LiveRow>();
  /** Bumped whenever the listeners are told of a change. */
  frame = 0;
  private pending = new Map<number, unknown>();
  private scheduled = false;
  private readonly listeners = new Set<() => void>();
  private readonly trended = new Set<number>();
  private readonly beforeApply: (() => void)[] = [];
  /** Times without data: the connection was lost from `from` until `to` (null while it still is). */
  gaps: { from: number; to: number | null }[] = [];

  constructor(
    private readonly schedule: FrameScheduler = animationFrame,
    private readonly accept: (handle: number) => boolean = () => true,
    private readonly clock: () => number = () => performance.now(),
  ) {}

  /** Holds the latest sample of an item until the next frame. */
  receive(handle: number, sample: unknown): void {
    this.pending.set(handle, sample);
    this.requestFrame();
  }

  /** Holds the latest samples of many items ({monitoredItem, value} objects) until the next frame. */
  receiveMany(items: readonly Record<string, unknown>[]): void {
    const pending = this.pending;
    for (const item of items) if (typeof item.monitoredItem === 'number') pending.set(item.monitoredItem, item.value);
    if (pending.size > 0) this.requestFrame();
  }

  /** Runs the work of the next frame; more work requested before it joins the same frame. */
  requestFrame(work?: () => void): void {
    if (work) this.beforeApply.push(work);
    if (this.scheduled) return;
    this.scheduled = true;
    this.schedule(() => this.applyPending());
  }

  /** Applies the held samples, oldest first, for at most APPLY_BUDGET_MS, and tells the listeners once. */
  applyPending(now = Date.now()): void {
    this.scheduled = false;
    const work = this.beforeApply.splice(0);
    work.forEach((run) => run());
    if (this.pending.size === 0) {
      if (work.length > 0) this.notify();
      return;
    }
    const frame = this.frame + 1;
    const deadline = this.clock() + APPLY_BUDGET_MS;
    let count = 0;
    for (const [handle, sample] of this.pending) {
      this.pending.delete(handle);
      this.apply(handle, sample, frame, now);
      if (++count % CLOCK_STRIDE === 0 && this.clock() > deadline) break;
    }
    if (this.pending.size > 0) this.requestFrame();
    this.notify();
  }

  private apply(handle: number, sample: unknown, frame: number, now: number): void {
    if (!this.accept(handle)) return;
    let row = this.rows.get(handle);
    if (!row) {
      if (this.rows.size >= LIVE_ITEM_LIMIT) return;
      row = { sample, updates: 0, changedFrame: frame, spark: null, trend: this.trended.has(handle) ? new Ring(TREND_POINTS, true) : null };
      this.rows.set(handle, row);
    }
    row.sample = sample;
    row.updates += 1;
    row.changedFrame = frame;
    const value = sampleNumber(sample);
    if (!Number.isNaN(value)) {
      (row.spark ??= new Ring(SPARK_POINTS, false)).push(value);
      row.trend?.push(value, now);
    }
  }

  /** Keeps a timed history for these items from now on, and for no others. */
  setTrended(handles: Iterable<number>): void {
    const next = new Set(handles);
    for (const handle of this.trended) if (!next.has(handle)) {
      this.trended.delete(handle);
      const row = this.rows.get(handle);
      if (row) row.trend = null;
    }
    for (const handle of next) if (!this.trended.has(handle)) {
      this.trended.add(handle);
      const row = this.rows.get(handle);
      if (row) row.trend = new Ring(TREND_POINTS, true);
    }
  }

  /** The values stop arriving from now on until endGap: the trend shows the time between as a gap. */
  beginGap(now = Date.now()): void {
    if (this.gaps.length > 0 && this.gaps[this.gaps.length - 1].to === null) return;
    this.gaps.push({ from: now, to: null });
    // Gaps older than any trend point are of no use.
    if (this.gaps.length > TREND_POINTS) this.gaps.shift();
    this.notify();
  }

  endGap(now = Date.now()): void {
    const open = this.gaps[this.gaps.length - 1];
    if (!open || open.to !== null) return;
    open.to = now;
    this.notify();
  }

  drop(handle: number): void {
    this.rows.delete(handle);
    this.pending.delete(handle);
    this.trended.delete(handle);
  }

  clear(): void {
    this.rows.clear();
    this.pending.clear();
    this.trended.clear();
    this.gaps = [];
    this.notify();
  }

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  getFrame = (): number => this.frame;

  private notify(): void {
    this.frame += 1;
    this.listeners.forEach((listener) => listener());
  }
}
