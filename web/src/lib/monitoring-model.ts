// The Monitoring pane's state: subscriptions and data-change items by the page's own handles, the operations
// that create, change and delete them, and their live values. Changes of the lists reach the listeners once
// per animation frame, together with the values, however many answers arrive in between.
import { LiveValues, type FrameScheduler, animationFrame } from './live-values';
import {
  DEFAULT_ITEM,
  DEFAULT_SUBSCRIPTION,
  createItemFields,
  createSubscriptionFields,
  modifyItemFields,
  modifySubscriptionFields,
  readItemResult,
  readSubscriptionResult,
  type ItemSettings,
  type MonitoringMode,
  type RevisedItem,
  type RevisedSubscription,
  type SubscriptionSettings,
} from './monitoring';
import { readAttribute } from './address-space';
import { DISPLAY_NAME_ATTRIBUTE, displayNameOfRead } from './node-names';
import { ServerState, type Failure as StateFailure, type SendOutcome } from './server-state';
import { lostNamespaceText, type NodeIdRemap } from './namespace-table';
import { isBad, isGood, statusName } from './status-code';

export interface OperationPort {
  operation<T = unknown>(name: string, fields?: Record<string, unknown>): Promise<{ status: number; statusName: string; result: T | undefined }>;
}

export type Failure = StateFailure;

/** 'restoring': the connection was lost and the automatic retry follows; the entry is re-created when it is back. */
export type EntryState = 'creating' | 'ready' | 'failed' | 'lost' | 'restoring';

export interface SubscriptionEntry {
  handle: number;
  settings: SubscriptionSettings;
  revised: RevisedSubscription | null;
  state: EntryState;
  error: Failure | null;
}

export interface ItemEntry {
  handle: number;
  subscription: number;
  nodeId: string;
  displayName: string;
  settings: ItemSettings;
  revised: RevisedItem | null;
  state: EntryState;
  error: Failure | null;
  busy: boolean;
}

export interface NodeToMonitor {
  nodeId: string;
  displayName?: string;
}

/** The most items the pane holds; a larger add is refused as a whole. */
export const ITEM_LIMIT = 20_000;

/** What the Data Changes window shows of an item beside its live value. */
export interface WorkspaceItem {
  handle: number;
  subscription: number;
  nodeId: string;
  displayName: string;
  samplingInterval: number;
  queueSize: number;
  monitoringMode: MonitoringMode;
  state: EntryState;
  error: Failure | null;
}

/** One item of the workspace state, as a row to keep the text small. */
type WorkspaceRow = [number, number, string, string, number, number, number, string, number, string];

/** The monitoring workspace state: the items in order, as many as the host passes on, and how many there are. */
export interface MonitoringWorkspaceState {
  rows: WorkspaceRow[];
  total: number;
}

/** Bytes of the state as the host receives it (quoted once more): the host drops page messages above 1 MiB. */
export const WORKSPACE_STATE_BYTES = 960 * 1024;

/** UTF-8 bytes of a JSON text once it is quoted as a JSON string. */
function quotedBytes(text: string): number {
  let bytes = 2;
  for (let i = 0; i < text.length; ++i) {
    const c = text.charCodeAt(i);
    if (c === 0x22 || c === 0x5c) bytes += 2;
    else if (c < 0x80) bytes += 1;
    else if (c < 0x800) bytes += 2;
    else if (c >= 0xd800 && c <= 0xdbff) {
      bytes += 4;
      ++i;
    } else bytes += 3;
  }
  return bytes;
}

/** The state of these items; rows past the byte budget are left out (total still counts them). */
export function encodeWorkspaceState(items: readonly WorkspaceItem[], budget = WORKSPACE_STATE_BYTES): MonitoringWorkspaceState {
  const rows: WorkspaceRow[] = [];
  let bytes = 0;
  for (const item of items) {
    const row: WorkspaceRow = [
      item.handle,
      item.subscription,
      item.nodeId,
      item.displayName,
      item.samplingInterval,
      item.queueSize,
      item.monitoringMode,
      item.state,
      item.error?.code ?? 0,
      item.error?.name ?? '',
    ];
    bytes += quotedBytes(JSON.stringify(row)) + 1;
    if (bytes > budget) break;
    rows.push(row);
  }
  return { rows, total: items.length };
}

const ENTRY_STATES = new Set<EntryState>(['creating', 'ready', 'failed', 'lost', 'restoring']);

/** The items of a workspace state from the main window; rows of the wrong form are dropped. */
export function readWorkspaceState(payload: unknown): { items: WorkspaceItem[]; total: number } {
  const state = (typeof payload === 'object' && payload !== null ? payload : {}) as Partial<MonitoringWorkspaceState>;
  const items: WorkspaceItem[] = [];
  for (const row of Array.isArray(state.rows) ? state.rows : []) {
    if (!Array.isArray(row) || row.length !== 10) continue;
    const [handle, subscription, nodeId, displayName, sampling, queue, mode, entryState, code, name] = row as unknown[];
    if (typeof handle !== 'number' || typeof nodeId !== 'string') continue;
    items.push({
      handle,
      subscription: typeof subscription === 'number' ? subscription : 0,
      nodeId,
      displayName: typeof displayName === 'string' ? displayName : nodeId,
      samplingInterval: typeof sampling === 'number' ? sampling : 0,
      queueSize: typeof queue === 'number' ? queue : 0,
      monitoringMode: (mode === 0 || mode === 1 ? mode : 2) as MonitoringMode,
      state: ENTRY_STATES.has(entryState as EntryState) ? (entryState as EntryState) : 'ready',
      error: typeof code === 'number' && code !== 0 ? { code, name: typeof name === 'string' ? name : '' } : null,
    });
  }
  return { items, total: typeof state.total === 'number' ? Math.max(state.total, items.length) : items.length };
}

/** What a change of the connection means for the page's subscriptions and items. */
export type ResourceTransition = 'suspend' | 'restore' | 'drop' | null;

/**
 * 'suspend' when the connection ended and the automatic retry follows, 'restore' when a session is back, 'drop'
 * when it ended for good (the user's Disconnect, a failure without retry).
 */
export function resourceTransition(
  previous: { connection: string; resourcesGeneration: number },
  next: { connection: string; resourcesGeneration: number },
): ResourceTransition {
  const invalidated = next.resourcesGeneration !== previous.resourcesGeneration;
  if (next.connection === 'reconnecting') return invalidated || previous.connection === 'connected' ? 'suspend' : null;
  if (next.connection === 'disconnected' || next.connection === 'error')
    return invalidated || previous.connection !== next.connection ? 'drop' : null;
  if (next.connection === 'connected') return previous.connection !== 'connected' ? 'restore' : invalidated ? 'drop' : null;
  return null;
}

/** A subscription or item that a restore after a reconnect could not re-create. */
export interface RestoreProblem {
  kind: 'subscription' | 'item';
  handle: number;
  /** The item's display name, or the subscription's publishing interval. */
  name: string;
  failure: Failure;
}

/** The words of the banner for what a restore could not re-create; '' when everything came back. */
export function restoreProblemText(problems: readonly RestoreProblem[], shown = 5): string {
  if (problems.length === 0) return '';
  const names = problems.slice(0, shown).map((p) => `${p.kind === 'subscription' ? `subscription (${p.name})` : p.name}: ${p.failure.name}`);
  const more = problems.length > shown ? `, and ${problems.length - shown} more` : '';
  return `Not restored after the reconnect: ${names.join(', ')}${more}`;
}

const failureOf = (outcome: { status: number; statusName: string }): Failure => ({ code: outcome.status, name: outcome.statusName });
const NOT_FOUND = 0x803e0000;
const NODE_ID_UNKNOWN = 0x80340000;
const INTERNAL: Failure = { code: 0x80020000, name: 'BadInternalError' };
/** A subscription the server ended on its own: the native side reports it without a status. */
const ENDED_BY_SERVER: Failure = { code: 0x80280000, name: 'BadSubscriptionIdInvalid' };

/** What the page wants of a data item: its node and settings. */
interface ItemWanted {
  nodeId: string;
  settings: ItemSettings;
}

const sameSubscription = (a: SubscriptionSettings, b: SubscriptionSettings): boolean =>
  JSON.stringify(createSubscriptionFields(0, a)) === JSON.stringify(createSubscriptionFields(0, b));
const sameItemParameters = (a: ItemSettings, b: ItemSettings): boolean =>
  JSON.stringify(modifyItemFields(0, 0, a)) === JSON.stringify(modifyItemFields(0, 0, b));

export class MonitoringModel {
  readonly subscriptions = new Map<number, SubscriptionEntry>();
  readonly items = new Map<number, ItemEntry>();
  readonly live: LiveValues;
  /** Bumped when the lists or an entry changed; read by the panes to rebuild their rows. */
  structureVersion = 0;
  private structureDirty = false;
  private itemList: ItemEntry[] = [];
  /** What the user wants of the subscriptions and items, and what the session's server holds of them. */
  private readonly subscriptionState: ServerState<number, SubscriptionSettings>;
  private readonly itemState: ServerState<number, ItemWanted>;
  /** Bumped when the connection ends or a session begins. */
  private epoch = 0;
  /** What the last restore could not re-create; empty again when the connection ends. */
  restoreProblems: RestoreProblem[] = [];
  /** Items a namespace remap dropped, for the next restore to name. */
  private remapLost: RestoreProblem[] = [];
  private subscriptionList: SubscriptionEntry[] = [];
  /** The handles of each subscription's items, in the order they were added. */
  private readonly itemsBySubscription = new Map<number, Set<number>>();

  constructor(
    private readonly port: OperationPort,
    private readonly allocate: () => number,
    schedule: FrameScheduler = animationFrame,
  ) {
    this.live = new LiveValues(schedule, (handle) => this.items.has(handle));
    this.subscriptionState = new ServerState<number, SubscriptionSettings>({
      same: sameSubscription,
      send: (handle, wanted, held) => this.sendSubscription(handle, wanted, held),
      changed: (handle) => this.subscriptionChanged(handle),
    });
    this.itemState = new ServerState<number, ItemWanted>({
      same: (a, b) => a.nodeId === b.nodeId && sameItemParameters(a.settings, b.settings) && a.settings.monitoringMode === b.settings.monitoringMode,
      ready: (handle) => {
        const item = this.items.get(handle);
        const subscription = item && this.subscriptionState.get(item.subscription);
        if (!subscription || subscription.wanted === null) return false;
        if (subscription.held !== null) return true;
        return this.subscriptionState.pending(item.subscription) ? 'later' : false;
      },
      send: (handle, wanted, held) => this.sendItem(handle, wanted, held),
      changed: (handle) => this.itemChanged(handle),
    });
  }

  getItems = (): ItemEntry[] => this.itemList;
  getSubscriptions = (): SubscriptionEntry[] => this.subscriptionList;

  /** The "dataChange" items of one notification; samples of unknown items are dropped when applied. */
  onDataChanges(items: readonly Record<string, unknown>[]): void {
    this.live.receiveMany(items);
  }

  /** A subscription the server or the library ended: its entry stays, marked lost with the status (a bad one
   * when none came). */
  onResourceLost(handle: number, status: number): void {
    const entry = this.subscriptions.get(handle);
    if (!entry || entry.state === 'restoring') return;
    this.lostHandles.add(handle);
    this.subscriptionState.lost(handle, isBad(status) ? { code: status, name: statusName(status) } : ENDED_BY_SERVER);
    // Its items went with it: they are created again when it is.
    for (const item of this.itemsOf(handle)) this.itemState.dropped(item);
  }

  /** The connection's resources are gone (disconnect, reconnect with a new session): forget them all. */
  reset(): void {
    this.epoch += 1;
    this.restoreProblems = [];
    this.lostHandles.clear();
    this.itemState.clear();
    this.subscriptionState.clear();
    this.subscriptions.clear();
    this.items.clear();
    this.itemsBySubscription.clear();
    this.live.clear();
    this.changed();
  }

  /** Changes when the connection ends (suspend or reset): what the pane said of the old session is stale then. */
  get connectionEpoch(): number {
    return this.epoch;
  }

  /** Entries waiting for the session to come back. */
  get restoring(): boolean {
    for (const entry of this.subscriptions.values()) if (entry.state === 'restoring') return true;
    return false;
  }

  /**
   * The connection ended and the automatic retry follows: the entries stay with their settings, marked
   * restoring, and the trends show a gap from now. Items whose create the server refused stay as they are.
   */
  suspend(now = Date.now()): void {
    this.epoch += 1;
    this.restoreProblems = [];
    this.lostHandles.clear();
    this.itemState.sessionEnded();
    this.subscriptionState.sessionEnded();
    if (this.subscriptions.size > 0) this.live.beginGap(now);
    this.changed();
  }

  /**
   * A session is up: what the user wants is sent, the suspended subscriptions and items with their own handles,
   * so their live values and trends go on. Returns what could not be re-created; those entries stay, failed.
   */
  async restore(now: () => number = Date.now): Promise<RestoreProblem[]> {
    const epoch = this.epoch;
    const restoring = [...this.subscriptions.values()].filter((entry) => entry.state === 'restoring').map((entry) => entry.handle);
    const restoringItems = new Set([...this.items.values()].filter((entry) => entry.state === 'restoring').map((entry) => entry.handle));
    this.subscriptionState.sessionBegan();
    this.itemState.sessionBegan();
    const problems: RestoreProblem[] = this.remapLost.splice(0);
    if (restoring.length === 0 && restoringItems.size === 0) {
      if (problems.length > 0) this.restoreProblems = problems;
      this.changed();
      return problems;
    }
    await Promise.all([...this.subscriptions.keys()].map((handle) => this.subscriptionState.settled(handle)));
    await Promise.all([...this.items.keys()].map((handle) => this.itemState.settled(handle)));
    // The connection ended again meanwhile: the next restore says what came back.
    if (this.epoch !== epoch) return [];
    this.refreshAll();
    for (const handle of restoring) {
      const subscription = this.subscriptions.get(handle);
      if (subscription?.state === 'failed' && subscription.error)
        problems.push({ kind: 'subscription', handle, name: `${subscription.settings.publishingInterval} ms`, failure: subscription.error });
      for (const itemHandle of this.itemsOf(handle)) {
        const item = this.items.get(itemHandle);
        if (item && restoringItems.has(itemHandle) && item.state === 'failed' && item.error)
          problems.push({ kind: 'item', handle: itemHandle, name: item.displayName, failure: item.error });
      }
    }
    this.live.endGap(now());
    this.restoreProblems = problems;
    this.changed();
    return problems;
  }

  async createSubscription(settings: SubscriptionSettings = DEFAULT_SUBSCRIPTION): Promise<SubscriptionEntry> {
    const handle = this.allocate();
    const entry: SubscriptionEntry = { handle, settings: { ...settings }, revised: null, state: 'creating', error: null };
    this.subscriptions.set(handle, entry);
    this.subscriptionState.want(handle, { ...settings });
    await this.subscriptionState.settled(handle);
    this.subscriptionChanged(handle);
    // Refused by the server: nothing of it stays.
    if (entry.state === 'failed') this.forgetSubscription(handle);
    this.changed();
    return entry;
  }

  /** Changes the subscription's parameters, and its publishing mode when that changed; null or the failure. */
  modifySubscription(handle: number, settings: SubscriptionSettings): Promise<Failure | null> {
    if (!this.subscriptions.has(handle)) return Promise.resolve({ code: NOT_FOUND, name: 'BadNotFound' });
    return this.wantSubscription(handle, { ...settings });
  }

  setPublishing(handle: number, enabled: boolean): Promise<Failure | null> {
    const entry = this.subscriptionState.get(handle);
    if (!entry?.wanted) return Promise.resolve({ code: NOT_FOUND, name: 'BadNotFound' });
    return this.wantSubscription(handle, { ...entry.wanted, publishingEnabled: enabled });
  }

  async deleteSubscription(handle: number): Promise<Failure | null> {
    const entry = this.subscriptionState.get(handle);
    if (!entry) return null;
    // Not on the server, and no create of this session out: forgotten with its items.
    if (entry.held === null && !this.subscriptionState.sending(handle)) {
      this.forgetSubscription(handle);
      this.changed();
      return null;
    }
    // Its items go with it on the server; the page forgets them when it is gone.
    return this.wantSubscription(handle, null);
  }

  /** Creates one item per node in the subscription; refused as a whole above ITEM_LIMIT. A node given without
   * its name shows its node id until the server's DisplayName of it is read. Items added while the session
   * is away wait for it. */
  async addItems(subscription: number, nodes: readonly NodeToMonitor[], settings: ItemSettings = DEFAULT_ITEM): Promise<ItemEntry[]> {
    const target = this.subscriptions.get(subscription);
    if (!target) throw new Error('Choose or create a subscription first');
    if (this.items.size + nodes.length > ITEM_LIMIT) throw new Error(`The pane holds at most ${ITEM_LIMIT} items`);
    const created = nodes.map((node) => {
      const entry: ItemEntry = {
        handle: this.allocate(),
        subscription,
        nodeId: node.nodeId,
        displayName: node.displayName || node.nodeId,
        settings: { ...settings },
        revised: null,
        state: 'creating',
        error: null,
        busy: true,
      };
      this.items.set(entry.handle, entry);
      return entry;
    });
    let handles = this.itemsBySubscription.get(subscription);
    if (!handles) this.itemsBySubscription.set(subscription, (handles = new Set()));
    for (const entry of created) handles.add(entry.handle);
    for (const entry of created) this.itemState.want(entry.handle, { nodeId: entry.nodeId, settings: { ...settings } });
    // Names are read once every item has its handle: the items of one add keep consecutive handles.
    created.forEach((entry, i) => {
      if (!nodes[i].displayName) void this.readDisplayName(entry);
    });
    this.changed();
    if (!this.itemState.isOnline || target.state === 'restoring') return created;
    await Promise.all(created.map((entry) => this.itemState.settled(entry.handle)));
    return created;
  }

  /** Sends the changed parameters and the mode when it changed; null or the first failure. */
  modifyItem(handle: number, settings: ItemSettings): Promise<Failure | null> {
    const entry = this.itemState.get(handle);
    if (!entry?.wanted) return Promise.resolve({ code: NOT_FOUND, name: 'BadNotFound' });
    return this.wantItem(handle, { nodeId: entry.wanted.nodeId, settings: { ...settings } });
  }

  async setMonitoringMode(handles: readonly number[], mode: MonitoringMode): Promise<Failure | null> {
    const results = await Promise.all(
      handles.map((handle) => {
        const entry = this.itemState.get(handle);
        if (!entry?.wanted) return Promise.resolve(null);
        return this.wantItem(handle, { nodeId: entry.wanted.nodeId, settings: { ...entry.wanted.settings, monitoringMode: mode } });
      }),
    );
    return results.find((failure) => failure !== null) ?? null;
  }

  /** Deletes the items; an item the server does not hold is only forgotten. */
  async removeItems(handles: readonly number[]): Promise<Failure | null> {
    const results = await Promise.all(
      handles.map((handle) => {
        const entry = this.itemState.get(handle);
        if (!entry) {
          if (this.items.has(handle)) this.itemChanged(handle);
          return Promise.resolve(null);
        }
        // Not on the server, and no create of this session out: forgotten here, so no restore brings it back.
        if (entry.held === null && !this.itemState.sending(handle)) {
          this.itemState.forget(handle);
          return Promise.resolve(null);
        }
        return this.wantItem(handle, null);
      }),
    );
    return results.find((failure) => failure !== null) ?? null;
  }

  workspaceState(budget = WORKSPACE_STATE_BYTES): MonitoringWorkspaceState {
    return encodeWorkspaceState(
      this.itemList.map((item) => ({
        handle: item.handle,
        subscription: item.subscription,
        nodeId: item.nodeId,
        displayName: item.displayName,
        samplingInterval: item.revised?.samplingInterval ?? item.settings.samplingInterval,
        queueSize: item.revised?.queueSize ?? item.settings.queueSize,
        monitoringMode: item.revised?.monitoringMode ?? item.settings.monitoringMode,
        state: item.state,
        error: item.error,
      })),
      budget,
    );
  }

  subscribe = (listener: () => void): (() => void) => this.live.subscribe(listener);
  getVersion = (): number => this.structureVersion;

  /**
   * The server's namespace table moved: every item's node id is remapped by its namespace URI before the
   * restore sends anything; an item whose namespace is gone goes, and the restore names it.
   */
  remapNodeIds(remap: NodeIdRemap): void {
    for (const item of [...this.items.values()]) {
      const entry = this.itemState.get(item.handle);
      if (!entry?.wanted) continue;
      const mapped = remap(item.nodeId);
      if ('lost' in mapped) {
        this.remapLost.push({ kind: 'item', handle: item.handle, name: item.displayName, failure: { code: NODE_ID_UNKNOWN, name: `BadNodeIdUnknown: ${lostNamespaceText(mapped.lost)}` } });
        this.itemState.forget(item.handle);
        continue;
      }
      if (mapped.id === item.nodeId) continue;
      item.nodeId = mapped.id;
      this.itemState.want(item.handle, { nodeId: mapped.id, settings: entry.wanted.settings });
    }
    this.changed();
  }

  /** A change the user applied: sent when a session is up, answered when it settled; kept while the session is away. */
  private async wantSubscription(handle: number, wanted: SubscriptionSettings | null): Promise<Failure | null> {
    const restoring = this.subscriptions.get(handle)?.state === 'restoring';
    this.subscriptionState.want(handle, wanted);
    if (restoring || !this.subscriptionState.isOnline) return null;
    await this.subscriptionState.settled(handle);
    return this.subscriptionState.get(handle)?.failure ?? null;
  }

  private async wantItem(handle: number, wanted: ItemWanted | null): Promise<Failure | null> {
    const restoring = this.items.get(handle)?.state === 'restoring';
    this.itemState.want(handle, wanted);
    if (restoring || !this.itemState.isOnline) return null;
    await this.itemState.settled(handle);
    return this.itemState.get(handle)?.failure ?? null;
  }

  /** One step of a subscription toward what is wanted. */
  private async sendSubscription(handle: number, wanted: SubscriptionSettings | null, held: SubscriptionSettings | null): Promise<SendOutcome<SubscriptionSettings>> {
    const entry = this.subscriptions.get(handle);
    if (wanted === null) {
      const outcome = await this.port.operation('DeleteSubscriptions', { subscription: handle });
      // Not found: the native side no longer holds it (a new session); the page forgets it as well.
      if (!isGood(outcome.status) && outcome.status !== NOT_FOUND) return { failure: failureOf(outcome) };
      return { held: null };
    }
    const revise = (result: unknown) => {
      if (entry) entry.revised = readSubscriptionResult(result) ?? entry.revised;
    };
    if (held === null) {
      const outcome = await this.port.operation('CreateSubscription', createSubscriptionFields(handle, wanted));
      const revised = isGood(outcome.status) ? readSubscriptionResult(outcome.result) : null;
      if (!revised) return { failure: isGood(outcome.status) ? INTERNAL : failureOf(outcome) };
      if (entry) entry.revised = revised;
      return { held: wanted };
    }
    if (JSON.stringify(modifySubscriptionFields(handle, wanted)) !== JSON.stringify(modifySubscriptionFields(handle, held))) {
      const outcome = await this.port.operation('ModifySubscription', modifySubscriptionFields(handle, wanted));
      if (!isGood(outcome.status)) return { failure: failureOf(outcome) };
      revise(outcome.result);
      return { held: { ...wanted, publishingEnabled: held.publishingEnabled } };
    }
    const outcome = await this.port.operation('SetPublishingMode', { publishingEnabled: wanted.publishingEnabled, subscription: handle });
    if (!isGood(outcome.status)) return { failure: failureOf(outcome) };
    revise(outcome.result);
    return { held: { ...held, publishingEnabled: wanted.publishingEnabled } };
  }

  /** One step of a data item toward what is wanted. */
  private async sendItem(handle: number, wanted: ItemWanted | null, held: ItemWanted | null): Promise<SendOutcome<ItemWanted>> {
    const entry = this.items.get(handle);
    const subscription = entry?.subscription ?? 0;
    if (wanted === null || (held !== null && held.nodeId !== wanted.nodeId)) {
      const outcome = await this.port.operation('DeleteMonitoredItems', { subscription, monitoredItem: handle });
      if (!isGood(outcome.status) && outcome.status !== NOT_FOUND) return { failure: failureOf(outcome) };
      return { held: null };
    }
    const revise = (result: unknown) => {
      if (entry) entry.revised = readItemResult(result) ?? entry.revised;
    };
    if (held === null) {
      const outcome = await this.port.operation('CreateMonitoredItems', createItemFields(subscription, handle, wanted.nodeId, wanted.settings));
      const revised = isGood(outcome.status) ? readItemResult(outcome.result) : null;
      if (!revised) return { failure: isGood(outcome.status) ? INTERNAL : failureOf(outcome) };
      if (entry) entry.revised = revised;
      return { held: wanted };
    }
    if (!sameItemParameters(wanted.settings, held.settings)) {
      const outcome = await this.port.operation('ModifyMonitoredItems', modifyItemFields(subscription, handle, wanted.settings));
      if (!isGood(outcome.status)) return { failure: failureOf(outcome) };
      revise(outcome.result);
      return { held: { nodeId: held.nodeId, settings: { ...wanted.settings, monitoringMode: held.settings.monitoringMode } } };
    }
    const mode = wanted.settings.monitoringMode;
    const outcome = await this.port.operation('SetMonitoringMode', { subscription, monitoringMode: mode, monitoredItem: handle });
    if (!isGood(outcome.status)) return { failure: failureOf(outcome) };
    revise(outcome.result);
    return { held: { nodeId: held.nodeId, settings: { ...held.settings, monitoringMode: mode } } };
  }

  /** The subscription's entry as the pane shows it, from what is wanted and held. */
  private subscriptionChanged(handle: number): void {
    const entry = this.subscriptions.get(handle);
    const state = this.subscriptionState.get(handle);
    if (!entry) return;
    if (!state || state.wanted === null) {
      if (!state) this.forgetSubscription(handle);
      this.changed();
      return;
    }
    entry.settings = state.wanted;
    const online = this.subscriptionState.isOnline;
    const failed = state.failure !== null && state.failedFor === state.wanted && state.held === null;
    if (this.lostHandles.has(handle) && state.held === null && online) entry.state = 'lost';
    else if (failed && (online || state.refusedByServer)) entry.state = 'failed';
    else if (!online) entry.state = 'restoring';
    else if (state.held === null) entry.state = state.restoring ? 'restoring' : 'creating';
    else entry.state = 'ready';
    entry.error = state.failure;
    if (state.held === null && entry.state !== 'lost') entry.revised = null;
    // Its items wait for it, or can be sent now.
    const items = this.itemsOf(handle);
    for (const item of items) this.itemState.reconcile(item);
    for (const item of items) this.itemChanged(item);
    this.changed();
  }

  /** Subscriptions the server ended; they stay lost until the connection ends. */
  private readonly lostHandles = new Set<number>();

  private itemChanged(handle: number): void {
    const entry = this.items.get(handle);
    if (!entry) return;
    const state = this.itemState.get(handle);
    if (!state) {
      this.forgetItem(handle);
      this.changed();
      return;
    }
    if (state.wanted === null) return this.changed();
    entry.settings = state.wanted.settings;
    entry.nodeId = state.wanted.nodeId;
    const subscription = this.subscriptions.get(entry.subscription);
    const online = this.itemState.isOnline;
    const failed = state.failure !== null && state.failedFor === state.wanted && state.held === null;
    if (failed && (online || state.refusedByServer)) Object.assign(entry, { state: 'failed', error: state.failure });
    else if (subscription?.state === 'failed' && online) Object.assign(entry, { state: 'failed', error: subscription.error });
    else if (subscription?.state === 'lost' && state.held === null && online) Object.assign(entry, { state: 'lost', error: subscription.error });
    else if (!online) Object.assign(entry, { state: 'restoring', error: null });
    else if (state.held === null) Object.assign(entry, { state: state.restoring || subscription?.state === 'restoring' ? 'restoring' : 'creating', error: null });
    else Object.assign(entry, { state: 'ready', error: state.failure });
    if (state.held === null) entry.revised = null;
    entry.busy = state.held === null ? entry.state !== 'failed' && entry.state !== 'lost' : this.itemState.pending(handle);
    this.changed();
  }

  private refreshAll(): void {
    for (const handle of this.subscriptions.keys()) this.subscriptionChanged(handle);
  }

  /** Names the item by its node's DisplayName; a node that cannot be read keeps its node id. */
  private async readDisplayName(entry: ItemEntry): Promise<void> {
    let name: string | null = null;
    try {
      name = displayNameOfRead(await this.port.operation<{ valueText?: string }>('Read', readAttribute(entry.nodeId, DISPLAY_NAME_ATTRIBUTE)));
    } catch {
      return;
    }
    if (!name || this.items.get(entry.handle) !== entry) return;
    entry.displayName = name;
    this.changed();
  }

  /** The handles of the subscription's items, as they are now. */
  private itemsOf(subscription: number): number[] {
    return [...(this.itemsBySubscription.get(subscription) ?? [])];
  }

  private forgetItem(handle: number): void {
    const entry = this.items.get(handle);
    if (entry) this.itemsBySubscription.get(entry.subscription)?.delete(handle);
    this.items.delete(handle);
    this.live.drop(handle);
  }

  private forgetSubscription(handle: number): void {
    this.subscriptions.delete(handle);
    this.lostHandles.delete(handle);
    this.subscriptionState.forget(handle);
    for (const item of this.itemsOf(handle)) {
      this.itemState.forget(item);
      this.forgetItem(item);
    }
    this.itemsBySubscription.delete(handle);
  }

  /** Marks the lists changed; the rebuild and the listeners run in the next frame. */
  private changed(): void {
    if (this.structureDirty) return;
    this.structureDirty = true;
    this.live.requestFrame(() => {
      this.structureDirty = false;
      this.structureVersion += 1;
      this.itemList = [...this.items.values()];
      this.subscriptionList = [...this.subscriptions.values()];
    });
  }
}
