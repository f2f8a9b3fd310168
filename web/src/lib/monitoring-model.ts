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
import { changedSince, RestoreRuns } from './restore-run';
import { isGood, statusName } from './status-code';

export interface OperationPort {
  operation<T = unknown>(name: string, fields?: Record<string, unknown>): Promise<{ status: number; statusName: string; result: T | undefined }>;
}

export interface Failure {
  code: number;
  name: string;
}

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
const thrown = (error: unknown): Failure => ({ code: 0x80020000, name: `BadInternalError: ${error instanceof Error ? error.message : String(error)}` });

export class MonitoringModel {
  readonly subscriptions = new Map<number, SubscriptionEntry>();
  readonly items = new Map<number, ItemEntry>();
  readonly live: LiveValues;
  /** Bumped when the lists or an entry changed; read by the panes to rebuild their rows. */
  structureVersion = 0;
  private structureDirty = false;
  private itemList: ItemEntry[] = [];
  /** Bumped when the connection ends. */
  private epoch = 0;
  /** The restore after a reconnect: answers of an earlier one, or from before the connection ended, are ignored. */
  private readonly runs = new RestoreRuns();
  /** What the last restore could not re-create; empty again when the connection ends. */
  restoreProblems: RestoreProblem[] = [];
  private subscriptionList: SubscriptionEntry[] = [];

  constructor(
    private readonly port: OperationPort,
    private readonly allocate: () => number,
    schedule: FrameScheduler = animationFrame,
  ) {
    this.live = new LiveValues(schedule, (handle) => this.items.has(handle));
  }

  getItems = (): ItemEntry[] => this.itemList;
  getSubscriptions = (): SubscriptionEntry[] => this.subscriptionList;

  /** The "dataChange" items of one notification; samples of unknown items are dropped when applied. */
  onDataChanges(items: readonly Record<string, unknown>[]): void {
    this.live.receiveMany(items);
  }

  /** A subscription the server or the library ended: its entry stays, marked lost with the status. */
  onResourceLost(handle: number, status: number): void {
    const entry = this.subscriptions.get(handle);
    if (!entry || entry.state === 'restoring') return;
    entry.state = 'lost';
    entry.error = { code: status, name: statusName(status) };
    this.changed();
  }

  /** The connection's resources are gone (disconnect, reconnect with a new session): forget them all. */
  reset(): void {
    this.epoch += 1;
    this.runs.end();
    this.restoreProblems = [];
    this.subscriptions.clear();
    this.items.clear();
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
   * restoring, and the trends show a gap from now. Items whose create had failed stay as they are.
   */
  suspend(now = Date.now()): void {
    this.epoch += 1;
    this.runs.end();
    this.restoreProblems = [];
    if (this.subscriptions.size === 0) return this.changed();
    for (const entry of this.subscriptions.values()) Object.assign(entry, { state: 'restoring', revised: null, error: null });
    for (const entry of this.items.values())
      if (entry.state !== 'failed') Object.assign(entry, { state: 'restoring', revised: null, error: null, busy: true });
    this.live.beginGap(now);
    this.changed();
  }

  /**
   * Re-creates the suspended subscriptions and their items with their own handles and settings, so their live
   * values and trends go on. Returns what could not be re-created; those entries stay, failed, with the status.
   */
  async restore(now: () => number = Date.now): Promise<RestoreProblem[]> {
    const problems: RestoreProblem[] = [];
    const subscriptions = [...this.subscriptions.values()].filter((entry) => entry.state === 'restoring');
    if (subscriptions.length === 0) return problems;
    const restoreRun = this.runs.begin();
    const current = restoreRun.live;
    const attempt = async (name: string, fields: Record<string, unknown>): Promise<{ result: unknown; failure: Failure | null }> => {
      try {
        const outcome = await this.port.operation(name, fields);
        return { result: outcome.result, failure: isGood(outcome.status) ? null : failureOf(outcome) };
      } catch (error) {
        return { result: undefined, failure: thrown(error) };
      }
    };
    await Promise.all(
      subscriptions.map(async (subscription) => {
        const sentSettings = subscription.settings;
        const created = await attempt('CreateSubscription', createSubscriptionFields(subscription.handle, sentSettings));
        if (!current()) return;
        const revised = created.failure ? null : readSubscriptionResult(created.result);
        // Deleted by the user while it was being re-created: it must not stay on the server.
        if (this.subscriptions.get(subscription.handle) !== subscription) {
          if (revised) await attempt('DeleteSubscriptions', { subscription: subscription.handle });
          return;
        }
        const items = [...this.items.values()].filter((item) => item.subscription === subscription.handle && item.state === 'restoring');
        if (!revised) {
          const failure = created.failure ?? { code: 0x80020000, name: 'BadInternalError' };
          Object.assign(subscription, { state: 'failed', error: failure });
          problems.push({ kind: 'subscription', handle: subscription.handle, name: `${subscription.settings.publishingInterval} ms`, failure });
          for (const item of items) {
            Object.assign(item, { state: 'failed', error: failure, busy: false });
            problems.push({ kind: 'item', handle: item.handle, name: item.displayName, failure });
          }
          this.changed();
          return;
        }
        Object.assign(subscription, { state: 'ready', revised, error: null });
        this.changed();
        // Settings changed while the create was out (publishing included) follow it.
        if (changedSince(restoreRun, sentSettings, subscription.settings)) void this.followSubscription(subscription, sentSettings);
        await Promise.all(
          items.map(async (item) => {
            const itemSettings = item.settings;
            const answer = await attempt('CreateMonitoredItems', createItemFields(subscription.handle, item.handle, item.nodeId, itemSettings));
            if (!current()) return;
            const revisedItem = answer.failure ? null : readItemResult(answer.result);
            // Removed by the user while it was being re-created: it goes from the server too.
            if (this.items.get(item.handle) !== item) {
              if (revisedItem) await attempt('DeleteMonitoredItems', { subscription: subscription.handle, monitoredItem: item.handle });
              return;
            }
            if (revisedItem) Object.assign(item, { state: 'ready', revised: revisedItem, error: null, busy: false });
            else {
              const failure = answer.failure ?? { code: 0x80020000, name: 'BadInternalError' };
              Object.assign(item, { state: 'failed', error: failure, busy: false });
              problems.push({ kind: 'item', handle: item.handle, name: item.displayName, failure });
            }
            this.changed();
            if (revisedItem && changedSince(restoreRun, itemSettings, item.settings)) void this.followItem(item, itemSettings);
          }),
        );
      }),
    );
    if (!current()) return problems;
    this.live.endGap(now());
    this.restoreProblems = problems;
    this.changed();
    return problems;
  }

  async createSubscription(settings: SubscriptionSettings = DEFAULT_SUBSCRIPTION): Promise<SubscriptionEntry> {
    const handle = this.allocate();
    const entry: SubscriptionEntry = { handle, settings: { ...settings }, revised: null, state: 'creating', error: null };
    this.subscriptions.set(handle, entry);
    this.changed();
    try {
      const outcome = await this.port.operation('CreateSubscription', createSubscriptionFields(handle, settings));
      const revised = isGood(outcome.status) ? readSubscriptionResult(outcome.result) : null;
      if (revised) Object.assign(entry, { revised, state: 'ready', error: null });
      else Object.assign(entry, { state: 'failed', error: failureOf(outcome) });
    } catch (error) {
      Object.assign(entry, { state: 'failed', error: thrown(error) });
    }
    if (entry.state === 'failed') this.subscriptions.delete(handle);
    this.changed();
    return entry;
  }

  /** Changes the subscription's parameters, and its publishing mode when that changed; null or the failure. */
  async modifySubscription(handle: number, settings: SubscriptionSettings): Promise<Failure | null> {
    const entry = this.subscriptions.get(handle);
    if (!entry) return { code: 0x803e0000, name: 'BadNotFound' };
    // Waiting for the session: the restore creates it with these settings.
    if (entry.state === 'restoring') return this.keepForRestore(entry, { ...settings });
    const failure = await this.run(entry, async () => {
      const outcome = await this.port.operation('ModifySubscription', modifySubscriptionFields(handle, settings));
      if (!isGood(outcome.status)) return failureOf(outcome);
      entry.revised = readSubscriptionResult(outcome.result) ?? entry.revised;
      entry.settings = { ...settings, publishingEnabled: entry.settings.publishingEnabled };
      if (settings.publishingEnabled !== entry.settings.publishingEnabled) return this.setPublishingNow(entry, settings.publishingEnabled);
      return null;
    });
    return failure;
  }

  async setPublishing(handle: number, enabled: boolean): Promise<Failure | null> {
    const entry = this.subscriptions.get(handle);
    if (!entry) return { code: 0x803e0000, name: 'BadNotFound' };
    if (entry.state === 'restoring') return this.keepForRestore(entry, { ...entry.settings, publishingEnabled: enabled });
    return this.run(entry, () => this.setPublishingNow(entry, enabled));
  }

  async deleteSubscription(handle: number): Promise<Failure | null> {
    const entry = this.subscriptions.get(handle);
    if (!entry) return null;
    // Not on the server while it waits for the session: forgotten, the restore leaves it out (or deletes it
    // when its create is out already).
    if (entry.state === 'restoring') {
      this.forgetSubscription(handle);
      this.changed();
      return null;
    }
    return this.run(entry, async () => {
      const outcome = await this.port.operation('DeleteSubscriptions', { subscription: handle });
      // Not found: the native side no longer holds it (a new session); the page forgets it as well.
      if (!isGood(outcome.status) && outcome.status !== 0x803e0000) return failureOf(outcome);
      this.forgetSubscription(handle);
      return null;
    });
  }

  /** Creates one item per node in the subscription; refused as a whole above ITEM_LIMIT. A node given without
   * its name shows its node id until the server's DisplayName of it is read. */
  addItems(subscription: number, nodes: readonly NodeToMonitor[], settings: ItemSettings = DEFAULT_ITEM): Promise<ItemEntry[]> {
    const target = this.subscriptions.get(subscription);
    if (!target) return Promise.reject(new Error('Choose or create a subscription first'));
    if (this.items.size + nodes.length > ITEM_LIMIT)
      return Promise.reject(new Error(`The pane holds at most ${ITEM_LIMIT} items`));
    // The subscription waits for the session or is being re-created: the items wait with it, and its restore
    // creates them.
    const queued = target.state === 'restoring';
    const created = nodes.map((node) => {
      const entry: ItemEntry = {
        handle: this.allocate(),
        subscription,
        nodeId: node.nodeId,
        displayName: node.displayName || node.nodeId,
        settings: { ...settings },
        revised: null,
        state: queued ? 'restoring' : 'creating',
        error: null,
        busy: true,
      };
      this.items.set(entry.handle, entry);
      return entry;
    });
    // Names are read once every item has its handle: the items of one add keep consecutive handles.
    created.forEach((entry, i) => {
      if (!nodes[i].displayName) void this.readDisplayName(entry);
    });
    this.changed();
    if (queued) return Promise.resolve(created);
    return Promise.all(
      created.map(async (entry) => {
        try {
          const outcome = await this.port.operation('CreateMonitoredItems', createItemFields(subscription, entry.handle, entry.nodeId, settings));
          const revised = isGood(outcome.status) ? readItemResult(outcome.result) : null;
          if (revised) Object.assign(entry, { revised, state: 'ready', error: null });
          else Object.assign(entry, { state: 'failed', error: failureOf(outcome) });
        } catch (error) {
          Object.assign(entry, { state: 'failed', error: thrown(error) });
        }
        entry.busy = false;
        this.changed();
        return entry;
      }),
    );
  }

  /** Sends the changed parameters and the mode when it changed; null or the first failure. */
  async modifyItem(handle: number, settings: ItemSettings): Promise<Failure | null> {
    const entry = this.items.get(handle);
    if (!entry) return { code: 0x803e0000, name: 'BadNotFound' };
    if (entry.state === 'restoring') return this.keepForRestore(entry, { ...settings });
    return this.run(entry, async () => {
      const outcome = await this.port.operation('ModifyMonitoredItems', modifyItemFields(entry.subscription, handle, settings));
      if (!isGood(outcome.status)) return failureOf(outcome);
      entry.revised = readItemResult(outcome.result) ?? entry.revised;
      const mode = entry.revised?.monitoringMode ?? entry.settings.monitoringMode;
      entry.settings = { ...settings, monitoringMode: mode };
      if (settings.monitoringMode !== mode) return this.setModeNow(entry, settings.monitoringMode);
      return null;
    });
  }

  async setMonitoringMode(handles: readonly number[], mode: MonitoringMode): Promise<Failure | null> {
    const results = await Promise.all(
      handles.map((handle) => {
        const entry = this.items.get(handle);
        if (entry?.state === 'restoring') return Promise.resolve(this.keepForRestore(entry, { ...entry.settings, monitoringMode: mode }));
        return entry ? this.run(entry, () => this.setModeNow(entry, mode)) : Promise.resolve(null);
      }),
    );
    return results.find((failure) => failure !== null) ?? null;
  }

  /** Deletes the items; an item whose create failed is only forgotten. */
  async removeItems(handles: readonly number[]): Promise<Failure | null> {
    const results = await Promise.all(
      handles.map((handle) => {
        const entry = this.items.get(handle);
        if (!entry) return Promise.resolve(null);
        // Never created, or waiting for the session: forgotten here, so the restore does not bring it back.
        if (entry.state === 'failed' || entry.state === 'restoring') {
          this.forgetItem(handle);
          this.changed();
          return Promise.resolve(null);
        }
        return this.run(entry, async () => {
          const outcome = await this.port.operation('DeleteMonitoredItems', { subscription: entry.subscription, monitoredItem: handle });
          if (!isGood(outcome.status) && outcome.status !== 0x803e0000) return failureOf(outcome);
          this.forgetItem(handle);
          return null;
        });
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

  /** After a restore's create sent with `sent`: the parameters and the publishing the user set since go to the server. */
  private followSubscription(entry: SubscriptionEntry, sent: SubscriptionSettings): Promise<Failure | null> {
    return this.run(entry, async () => {
      const wanted = entry.settings;
      const fields = (s: SubscriptionSettings) => JSON.stringify(modifySubscriptionFields(entry.handle, s));
      if (fields(sent) !== fields(wanted)) {
        const outcome = await this.port.operation('ModifySubscription', modifySubscriptionFields(entry.handle, wanted));
        if (!isGood(outcome.status)) return failureOf(outcome);
        entry.revised = readSubscriptionResult(outcome.result) ?? entry.revised;
      }
      if (sent.publishingEnabled !== wanted.publishingEnabled) return this.setPublishingNow(entry, wanted.publishingEnabled);
      return null;
    });
  }

  /** After a restore's create sent with `sent`: the parameters and the mode the user set since go to the server. */
  private followItem(entry: ItemEntry, sent: ItemSettings): Promise<Failure | null> {
    return this.run(entry, async () => {
      const wanted = entry.settings;
      const fields = (s: ItemSettings) => JSON.stringify(modifyItemFields(entry.subscription, entry.handle, s));
      if (fields(sent) !== fields(wanted)) {
        const outcome = await this.port.operation('ModifyMonitoredItems', modifyItemFields(entry.subscription, entry.handle, wanted));
        if (!isGood(outcome.status)) return failureOf(outcome);
        entry.revised = readItemResult(outcome.result) ?? entry.revised;
      }
      if (sent.monitoringMode !== wanted.monitoringMode) return this.setModeNow(entry, wanted.monitoringMode);
      return null;
    });
  }

  private async setPublishingNow(entry: SubscriptionEntry, enabled: boolean): Promise<Failure | null> {
    const outcome = await this.port.operation('SetPublishingMode', { publishingEnabled: enabled, subscription: entry.handle });
    if (!isGood(outcome.status)) return failureOf(outcome);
    entry.revised = readSubscriptionResult(outcome.result) ?? entry.revised;
    entry.settings = { ...entry.settings, publishingEnabled: enabled };
    return null;
  }

  private async setModeNow(entry: ItemEntry, mode: MonitoringMode): Promise<Failure | null> {
    const outcome = await this.port.operation('SetMonitoringMode', { subscription: entry.subscription, monitoringMode: mode, monitoredItem: entry.handle });
    if (!isGood(outcome.status)) return failureOf(outcome);
    entry.revised = readItemResult(outcome.result) ?? entry.revised;
    entry.settings = { ...entry.settings, monitoringMode: mode };
    return null;
  }

  /** Runs one change of an entry: busy while it runs, its failure kept on the entry. */
  /** New settings of an entry that waits for the session: kept for the restore, which sends them. */
  private keepForRestore<E extends { settings: unknown; error: Failure | null }>(entry: E, settings: E['settings']): null {
    entry.settings = settings;
    entry.error = null;
    this.changed();
    return null;
  }

  private async run<E extends { error: Failure | null } & Partial<{ busy: boolean }>>(
    entry: E,
    work: () => Promise<Failure | null>,
  ): Promise<Failure | null> {
    if ('busy' in entry) entry.busy = true;
    this.changed();
    let failure: Failure | null;
    try {
      failure = await work();
    } catch (error) {
      failure = thrown(error);
    }
    if ('busy' in entry) entry.busy = false;
    entry.error = failure;
    this.changed();
    return failure;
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

  private forgetItem(handle: number): void {
    this.items.delete(handle);
    this.live.drop(handle);
  }

  private forgetSubscription(handle: number): void {
    this.subscriptions.delete(handle);
    for (const [item, entry] of this.items) if (entry.subscription === handle) this.forgetItem(item);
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
