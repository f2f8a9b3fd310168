// What the page wants of each of its server resources and what the current session's server holds of it, and
// the one reconciler that sends the difference: after every change and whenever a session comes up. Only
// answers of the current session write what the server holds; a failed or stale answer leaves what is wanted,
// and the next reconcile sends it.
import { statusName } from './status-code';

export interface Failure {
  code: number;
  name: string;
}

/** What one send did: what the server holds after it, or why it did not. */
export type SendOutcome<W> = { held: W | null; failure?: undefined } | { failure: Failure; held?: W | null };

export interface ResourceSender<K, W> {
  /** Whether what the server holds is what is wanted. */
  same(wanted: W, held: W): boolean;
  /** One step from what the server holds toward what is wanted (null: not on the server). */
  send(key: K, wanted: W | null, held: W | null): Promise<SendOutcome<W>>;
  /** Whether the key can be sent now: 'later' while it waits for something on its way (an item for its
   * subscription's create), false when nothing it waits for is on its way. */
  ready?(key: K, wanted: W | null, held: W | null): boolean | 'later';
  /** An entry's wanted or held value, its failure or its send changed. */
  changed(key: K): void;
}

export interface ResourceEntry<W> {
  /** What the user applied; null: the resource is to go from the server. */
  wanted: W | null;
  /** What the current session's server holds; null while it holds nothing. */
  held: W | null;
  /** The last send's failure for the wanted value; null after a send that worked or a change. */
  failure: Failure | null;
  /** Held in an earlier session: the reconcile after a reconnect re-creates it. */
  restoring: boolean;
  /** The session of the send that is out, or -1. */
  sending: number;
  /** The wanted value that failed: not sent again in this session (nor later, when the server refused it). */
  failedFor: W | null | undefined;
  failedInSession: number;
  refusedByServer: boolean;
}

/** Statuses that say the connection or the session ended, not that the server refused the request. */
const CONNECTION_ENDED = new Set([
  'BadDisconnect',
  'BadConnectionClosed',
  'BadNotConnected',
  'BadServerNotConnected',
  'BadSessionClosed',
  'BadSessionIdInvalid',
  'BadSessionNotActivated',
  'BadSecureChannelClosed',
  'BadSecureChannelIdInvalid',
  'BadCommunicationError',
  'BadTimeout',
  'BadRequestTimeout',
  'BadRequestInterrupted',
  'BadShutdown',
  'BadConnectionRejected',
]);

export const endedByConnection = (failure: Failure): boolean =>
  CONNECTION_ENDED.has(statusName(failure.code)) || CONNECTION_ENDED.has(failure.name.split(':')[0]);

export class ServerState<K, W> {
  readonly entries = new Map<K, ResourceEntry<W>>();
  /** Bumped at each session's start and end: an answer of another session writes nothing. */
  private session = 0;
  // A store starts as if a session were up: its owner ends it when the connection is not there.
  private online = true;
  private readonly waiters = new Map<K, (() => void)[]>();

  constructor(private readonly sender: ResourceSender<K, W>) {}

  get isOnline(): boolean {
    return this.online;
  }

  /** Changes at each session's start and end: work of another session's number is stale. */
  get sessionNumber(): number {
    return this.session;
  }

  get(key: K): ResourceEntry<W> | undefined {
    return this.entries.get(key);
  }

  /** The user applied `wanted` (null: remove it); it is sent at once when a session is up. */
  want(key: K, wanted: W | null): void {
    let entry = this.entries.get(key);
    if (!entry) {
      if (wanted === null) return;
      entry = { wanted, held: null, failure: null, restoring: false, sending: -1, failedFor: undefined, failedInSession: -1, refusedByServer: false };
      this.entries.set(key, entry);
    }
    entry.wanted = wanted;
    entry.failure = null;
    entry.failedFor = undefined;
    this.sender.changed(key);
    this.reconcile(key);
  }

  /** Forgets the key without sending anything (the server dropped it with its parent, or never had it). */
  forget(key: K): void {
    if (!this.entries.delete(key)) return;
    this.sender.changed(key);
    this.wake(key);
  }

  /** The server ended the resource on its own: it holds nothing, and it is sent again in the next session. */
  lost(key: K, failure: Failure): void {
    const entry = this.entries.get(key);
    if (!entry) return;
    if (entry.held !== null) entry.restoring = true;
    Object.assign(entry, { held: null, failure, failedFor: entry.wanted, failedInSession: this.session, refusedByServer: false });
    this.sender.changed(key);
  }

  /** The server dropped the resource with the one it belongs to: it holds nothing, what is wanted is sent again
   * when it can be, and an answer still out for it writes nothing. */
  dropped(key: K): void {
    const entry = this.entries.get(key);
    if (!entry) return;
    if (entry.held !== null) entry.restoring = true;
    entry.held = null;
    entry.sending = -1;
    this.sender.changed(key);
    this.reconcile(key);
  }

  /** The session ended: the server holds nothing of it; what is wanted waits for the next one. */
  sessionEnded(): void {
    this.session += 1;
    this.online = false;
    for (const [key, entry] of this.entries) {
      if (entry.held !== null) entry.restoring = true;
      entry.held = null;
      entry.sending = -1;
      if (entry.wanted === null) this.entries.delete(key);
      this.sender.changed(key);
    }
    for (const key of [...this.waiters.keys()]) this.wake(key);
  }

  /** A session is up: everything wanted is sent, failures of the connection included. */
  sessionBegan(): void {
    this.session += 1;
    this.online = true;
    for (const entry of this.entries.values())
      if (entry.failedFor !== undefined && !entry.refusedByServer) {
        entry.failedFor = undefined;
        entry.failure = null;
      }
    for (const key of [...this.entries.keys()]) this.reconcile(key);
  }

  /** Everything goes without a send: the session ended for good. */
  clear(): void {
    this.session += 1;
    this.online = false;
    const keys = [...this.entries.keys()];
    this.entries.clear();
    for (const key of keys) this.sender.changed(key);
    for (const key of [...this.waiters.keys()]) this.wake(key);
  }

  /** Whether a send of the current session is out for the key. */
  sending(key: K): boolean {
    return this.entries.get(key)?.sending === this.session;
  }

  /** Whether the key waits for something: a send of this session, or a session to send it in. */
  pending(key: K): boolean {
    const entry = this.entries.get(key);
    if (!entry) return false;
    if (entry.sending === this.session) return true;
    return !this.settledEntry(key, entry);
  }

  /** Resolves when the key has nothing out in this session and nothing more to send now. */
  settled(key: K): Promise<void> {
    const entry = this.entries.get(key);
    if (!entry || (entry.sending !== this.session && this.settledEntry(key, entry))) return Promise.resolve();
    return new Promise((resolve) => {
      const list = this.waiters.get(key) ?? [];
      list.push(resolve);
      this.waiters.set(key, list);
    });
  }

  /** Sends what differs for the key, one step at a time; a step's answer sends the next. */
  reconcile(key: K): void {
    const entry = this.entries.get(key);
    if (!entry) return this.wake(key);
    if (!this.online || entry.sending === this.session) return this.wakeIfSettled(key, entry);
    if (entry.wanted === null && entry.held === null) {
      this.entries.delete(key);
      this.sender.changed(key);
      return this.wake(key);
    }
    if (this.matches(entry) || entry.failedFor === entry.wanted) return this.wakeIfSettled(key, entry);
    if (this.sender.ready && this.sender.ready(key, entry.wanted, entry.held) !== true) return this.wakeIfSettled(key, entry);
    const session = this.session;
    const sent = entry.wanted;
    entry.sending = session;
    this.sender.changed(key);
    let outcome: Promise<SendOutcome<W>>;
    try {
      outcome = this.sender.send(key, sent, entry.held);
    } catch (error) {
      outcome = Promise.reject(error);
    }
    outcome
      .catch((error: unknown): SendOutcome<W> => ({ failure: { code: 0x80020000, name: `BadInternalError: ${error instanceof Error ? error.message : String(error)}` } }))
      .then((answer) => this.answered(key, session, sent, answer));
  }

  private answered(key: K, session: number, sent: W | null, answer: SendOutcome<W>): void {
    const entry = this.entries.get(key);
    // Another session's answer: what it says of the server is gone with it.
    if (session !== this.session || !entry || entry.sending !== session) return void (entry ? this.reconcile(key) : this.wake(key));
    entry.sending = -1;
    if (answer.held !== undefined) entry.held = answer.held;
    if (answer.failure) {
      const byConnection = endedByConnection(answer.failure);
      // The server refused a change of what it holds, its delete included: it keeps that, and so does the page,
      // which says why.
      if (!byConnection && entry.held !== null && entry.wanted === sent) entry.wanted = entry.held;
      else if (entry.wanted === sent) Object.assign(entry, { failedFor: sent, failedInSession: session, refusedByServer: !byConnection });
      entry.failure = answer.failure;
    } else if (entry.wanted === sent) entry.failure = null;
    if (entry.held !== null && entry.wanted !== null && this.sender.same(entry.wanted, entry.held)) entry.restoring = false;
    this.sender.changed(key);
    this.reconcile(key);
  }

  private matches(entry: ResourceEntry<W>): boolean {
    if (entry.wanted === null || entry.held === null) return entry.wanted === entry.held;
    return this.sender.same(entry.wanted, entry.held);
  }

  private settledEntry(key: K, entry: ResourceEntry<W>): boolean {
    if (!this.online) return true;
    if (this.matches(entry) || entry.failedFor === entry.wanted) return true;
    return this.sender.ready?.(key, entry.wanted, entry.held) === false;
  }

  private wakeIfSettled(key: K, entry: ResourceEntry<W>): void {
    if (entry.sending !== this.session && this.settledEntry(key, entry)) this.wake(key);
  }

  private wake(key: K): void {
    const list = this.waiters.get(key);
    if (!list) return;
    this.waiters.delete(key);
    list.forEach((resolve) => resolve());
  }
}
