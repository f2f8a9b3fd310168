import { describe, expect, it, vi } from 'vitest';
import { LiveValues, Ring, SPARK_POINTS } from '../src/lib/live-values';
import {
  DEFAULT_ITEM,
  DEFAULT_SUBSCRIPTION,
  checkItemSettings,
  checkSubscriptionSettings,
  createItemFields,
  decodeSample,
  readItemResult,
  sampleNumber,
  type ItemSettings,
} from '../src/lib/monitoring';
import { MonitoringModel, encodeWorkspaceState, readWorkspaceState, type OperationPort, type WorkspaceItem } from '../src/lib/monitoring-model';

describe('settings checks', () => {
  it.each([
    [{}, []],
    [{ samplingInterval: Number.NaN }, ['samplingInterval']],
    [{ samplingInterval: -1 }, []],
    [{ queueSize: -1 }, ['queueSize']],
    [{ queueSize: 1.5 }, ['queueSize']],
    [{ queueSize: 2 ** 32 }, ['queueSize']],
    [{ deadbandType: 1, deadbandValue: -0.1 }, ['deadbandValue']],
    [{ deadbandType: 2, deadbandValue: 100 }, []],
    [{ deadbandType: 2, deadbandValue: 100.5 }, ['deadbandValue']],
    [{ deadbandType: 1, deadbandValue: 1000 }, []],
    [{ deadbandType: 3 }, ['deadbandType']],
    [{ monitoringMode: 3 }, ['monitoringMode']],
  ] as [Partial<ItemSettings>, string[]][])('item %j: errors in %j', (change, fields) => {
    expect(Object.keys(checkItemSettings({ ...DEFAULT_ITEM, ...change } as ItemSettings)).sort()).toEqual(fields);
  });

  it.each([
    [{}, []],
    [{ publishingInterval: -5 }, ['publishingInterval']],
    [{ priority: 256 }, ['priority']],
    [{ lifetimeCount: 2 ** 32 }, ['lifetimeCount']],
    [{ maxKeepAliveCount: 0.5 }, ['maxKeepAliveCount']],
  ])('subscription %j: errors in %j', (change, fields) => {
    expect(Object.keys(checkSubscriptionSettings({ ...DEFAULT_SUBSCRIPTION, ...change })).sort()).toEqual(fields);
  });

  it('sends no deadband value without a deadband and always the trigger StatusValue', () => {
    const fields = createItemFields(1, 2, 'ns=1;s=A', { ...DEFAULT_ITEM, deadbandType: 0, deadbandValue: 5 });
    expect(fields).toMatchObject({
      subscription: 1,
      monitoredItem: 2,
      timestampsToReturn: 2,
      itemToMonitor: { nodeId: 'ns=1;s=A', attributeId: 13 },
      requestedParameters: { filter: { trigger: 1, deadbandType: 0, deadbandValue: 0 } },
    });
  });
});

describe('samples', () => {
  it.each([
    [{ UaType: 11, Value: 2.5, Status: { Code: 0 } }, '2.5', 'Double', 2.5],
    [{ UaType: 8, Value: '-9007199254740993' }, '-9007199254740993', 'Int64', -9007199254740992],
    [{ UaType: 1, Value: true }, 'true', 'Boolean', 1],
    [{ UaType: 12, Value: 'text' }, 'text', 'String', Number.NaN],
    [{ UaType: 21, Value: { Locale: 'en', Text: 'Hello' } }, 'Hello', 'LocalizedText', Number.NaN],
    [{ UaType: 6, Value: [1, 2, 3, 4, 5, 6, 7, 8, 9] }, '[9] 1, 2, 3, 4, 5, 6, 7, 8, …', 'Int32[]', Number.NaN],
    [{ Status: { Code: 0x80340000, Symbol: 'BadNodeIdUnknown' } }, '', '', Number.NaN],
  ])('%j shows %s of %s', (json, text, typeName, number) => {
    const sample = decodeSample(json);
    expect(sample.text).toBe(text);
    expect(sample.typeName).toBe(typeName);
    expect(sampleNumber(json)).toBe(number);
  });

  it('reads the status and both timestamps', () => {
    const sample = decodeSample({
      UaType: 7,
      Value: 3,
      Status: { Code: 0x40000000 },
      SourceTimestamp: '2026-01-02T03:04:05.678Z',
      ServerTimestamp: '2026-01-02T03:04:05.999Z',
    });
    expect(sample).toMatchObject({ status: 0x40000000, statusName: 'Uncertain', sourceTimestamp: '2026-01-02T03:04:05.678Z', serverTimestamp: '2026-01-02T03:04:05.999Z' });
  });

  it('clips long values', () => {
    expect(decodeSample({ UaType: 12, Value: 'x'.repeat(1000) }).text.length).toBe(160);
  });

  it('reads the revised item; the number 0 of a delete is no item', () => {
    expect(readItemResult(0)).toBeNull();
    expect(readItemResult({ monitoredItemId: 4, samplingInterval: 100, queueSize: 10, discardOldest: false, deadbandType: 2, deadbandValue: 1.5, timestampsToReturn: 2, monitoringMode: 1 }))
      .toEqual({ monitoredItemId: 4, samplingInterval: 100, queueSize: 10, discardOldest: false, deadbandType: 2, deadbandValue: 1.5, monitoringMode: 1 });
  });
});

describe('live values', () => {
  function manual() {
    const frames: (() => void)[] = [];
    const live = new LiveValues((run) => void frames.push(run));
    return { live, frames, runFrame: () => frames.splice(0).forEach((run) => run()) };
  }

  it('holds the latest sample per item and applies a burst in one frame', () => {
    const { live, frames, runFrame } = manual();
    let notified = 0;
    live.subscribe(() => (notified += 1));
    live.receive(1, { UaType: 11, Value: 1 });
    live.receive(1, { UaType: 11, Value: 2 });
    live.receive(2, { UaType: 11, Value: 7 });
    expect(frames).toHaveLength(1);
    expect(live.rows.size).toBe(0);
    runFrame();
    expect(notified).toBe(1);
    expect(live.rows.get(1)?.sample).toEqual({ UaType: 11, Value: 2 });
    expect(live.rows.get(1)?.updates).toBe(1);
    expect(live.rows.get(2)?.sample).toEqual({ UaType: 11, Value: 7 });
    live.receive(1, { UaType: 11, Value: 3 });
    expect(frames).toHaveLength(1);
  });

  it('a frame past its time budget leaves the rest for the next frame, oldest first', () => {
    const frames: (() => void)[] = [];
    let time = 0;
    const live = new LiveValues((run) => void frames.push(run), () => true, () => (time += 1));
    for (let handle = 0; handle < 3000; ++handle) live.receive(handle, { UaType: 6, Value: handle });
    frames.splice(0).forEach((run) => run());
    const first = live.rows.size;
    expect(first).toBeGreaterThan(0);
    expect(first).toBeLessThan(3000);
    expect(live.rows.has(0)).toBe(true);
    live.receive(0, { UaType: 6, Value: -1 });
    while (frames.length > 0) frames.splice(0).forEach((run) => run());
    expect(live.rows.size).toBe(3000);
    expect(live.rows.get(0)!.sample).toEqual({ UaType: 6, Value: -1 });
  });

  it('keeps the last sparkline points in order and a timed trend only for trended items', () => {
    const { live, runFrame } = manual();
    live.setTrended([2]);
    for (let i = 0; i < SPARK_POINTS + 5; ++i) {
      live.receive(1, { UaType: 6, Value: i });
      live.receive(2, { UaType: 6, Value: i });
      runFrame();
    }
    const seen: number[] = [];
    live.rows.get(1)!.spark!.forEach((value) => seen.push(value));
    expect(seen).toEqual(Array.from({ length: SPARK_POINTS }, (_, i) => i + 5));
    expect(live.rows.get(1)!.trend).toBeNull();
    expect(live.rows.get(2)!.trend!.size).toBe(SPARK_POINTS + 5);
  });

  it('a ring with fewer points than its capacity reads from its first point', () => {
    const ring = new Ring(4, true);
    ring.push(1, 10);
    ring.push(2, 20);
    const seen: [number, number][] = [];
    ring.forEach((value, time) => seen.push([value, time]));
    expect(seen).toEqual([[1, 10], [2, 20]]);
  });
});

/** A native side that answers each operation with the given outcome. */
function modelWith(answer: (name: string, fields: Record<string, unknown>) => { status: number; result?: unknown }) {
  const frames: (() => void)[] = [];
  const sent: { name: string; fields: Record<string, unknown> }[] = [];
  const port: OperationPort = {
    operation: async <T,>(name: string, fields: Record<string, unknown> = {}) => {
      sent.push({ name, fields });
      const { status, result } = answer(name, fields);
      return { status, statusName: status === 0 ? 'Good' : 'Bad', result: result as T };
    },
  };
  let next = 100;
  const model = new MonitoringModel(port, () => ++next, (run) => void frames.push(run));
  const runFrame = () => frames.splice(0).forEach((run) => run());
  return { model, sent, runFrame };
}

const subscriptionResult = { subscriptionId: 7, publishingEnabled: true, publishingInterval: 500, lifetimeCount: 600, maxKeepAliveCount: 10, maxNotificationsPerPublish: 0, priority: 0 };
const itemResult = (mode = 2) => ({ monitoredItemId: 1, samplingInterval: 100, queueSize: 1, discardOldest: true, deadbandType: 0, deadbandValue: 0, timestampsToReturn: 2, monitoringMode: mode });

function okNative(name: string, fields: Record<string, unknown>) {
  if (name === 'CreateSubscription' || name === 'ModifySubscription' || name === 'SetPublishingMode') return { status: 0, result: subscriptionResult };
  if (name === 'CreateMonitoredItems') return String((fields.itemToMonitor as { nodeId: string }).nodeId).includes('Bad') ? { status: 0x80340000, result: {} } : { status: 0, result: itemResult(fields.monitoringMode as number) };
  if (name === 'SetMonitoringMode') return { status: 0, result: itemResult(fields.monitoringMode as number) };
  if (name === 'ModifyMonitoredItems') return { status: 0, result: itemResult() };
  return { status: 0, result: 0 };
}

describe('monitoring model', () => {
  it('creates a subscription and items; failed items keep their status', async () => {
    const { model, runFrame } = modelWith(okNative);
    const sub = await model.createSubscription();
    expect(sub.state).toBe('ready');
    expect(sub.revised?.subscriptionId).toBe(7);
    const items = await model.addItems(sub.handle, [{ nodeId: 'ns=1;s=Good', displayName: 'Good' }, { nodeId: 'ns=1;s=Bad' }]);
    runFrame();
    expect(items.map((i) => i.state)).toEqual(['ready', 'failed']);
    expect(items[1].error).toEqual({ code: 0x80340000, name: 'Bad' });
    expect(model.getItems().map((i) => i.displayName)).toEqual(['Good', 'ns=1;s=Bad']);
  });

  it('takes values only for its items and forgets an item with its values when it is removed', async () => {
    const { model, sent, runFrame } = modelWith(okNative);
    const sub = await model.createSubscription();
    const [item] = await model.addItems(sub.handle, [{ nodeId: 'ns=1;s=A' }]);
    model.onDataChanges([
      { monitoredItem: item.handle, value: { UaType: 11, Value: 1 } },
      { monitoredItem: 99999, value: { UaType: 11, Value: 1 } },
    ]);
    runFrame();
    expect([...model.live.rows.keys()]).toEqual([item.handle]);
    await model.removeItems([item.handle]);
    runFrame();
    expect(sent.at(-1)).toEqual({ name: 'DeleteMonitoredItems', fields: { subscription: sub.handle, monitoredItem: item.handle } });
    expect(model.getItems()).toEqual([]);
    expect(model.live.rows.size).toBe(0);
  });

  it('a change of settings and mode sends Modify then SetMonitoringMode', async () => {
    const { model, sent } = modelWith(okNative);
    const sub = await model.createSubscription();
    const [item] = await model.addItems(sub.handle, [{ nodeId: 'ns=1;s=A' }]);
    const failure = await model.modifyItem(item.handle, { ...DEFAULT_ITEM, samplingInterval: 1000, deadbandType: 1, deadbandValue: 0.5, monitoringMode: 0 });
    expect(failure).toBeNull();
    expect(sent.slice(-2).map((s) => s.name)).toEqual(['ModifyMonitoredItems', 'SetMonitoringMode']);
    expect(sent.at(-2)!.fields.requestedParameters).toMatchObject({ samplingInterval: 1000, filter: { deadbandType: 1, deadbandValue: 0.5 } });
    expect(model.items.get(item.handle)!.revised?.monitoringMode).toBe(0);
  });

  it('a refused change keeps the entry and shows the status on it', async () => {
    const { model } = modelWith((name, fields) => (name === 'ModifyMonitoredItems' ? { status: 0x80ab0000 } : okNative(name, fields)));
    const sub = await model.createSubscription();
    const [item] = await model.addItems(sub.handle, [{ nodeId: 'ns=1;s=A' }]);
    expect(await model.modifyItem(item.handle, { ...DEFAULT_ITEM, samplingInterval: 500 })).toEqual({ code: 0x80ab0000, name: 'Bad' });
    expect(model.items.get(item.handle)).toMatchObject({ state: 'ready', busy: false, error: { code: 0x80ab0000 } });
    // The server keeps what it held, and so does the page: the editor shows it again.
    expect(model.items.get(item.handle)!.settings).toEqual(DEFAULT_ITEM);
  });

  it.each([
    ['an item', 'DeleteMonitoredItems'],
    ['a subscription', 'DeleteSubscriptions'],
  ])('%s whose delete the server refused stays as the server holds it, says why and can be changed', async (_, refused) => {
    const { model, sent, runFrame } = modelWith((name, fields) => (name === refused ? { status: 0x801f0000 } : okNative(name, fields)));
    const sub = await model.createSubscription();
    const [item] = await model.addItems(sub.handle, [{ nodeId: 'ns=1;s=A' }]);
    const failure = refused === 'DeleteMonitoredItems' ? await model.removeItems([item.handle]) : await model.deleteSubscription(sub.handle);
    expect(failure).toEqual({ code: 0x801f0000, name: 'Bad' });
    runFrame();
    const entry = refused === 'DeleteMonitoredItems' ? model.getItems()[0] : model.getSubscriptions()[0];
    expect(entry).toMatchObject({ state: 'ready', error: { code: 0x801f0000 } });
    expect(model.getItems().map((i) => i.handle)).toEqual([item.handle]);
    sent.length = 0;
    expect(await model.modifyItem(item.handle, { ...DEFAULT_ITEM, samplingInterval: 500 })).toBeNull();
    expect(await model.setPublishing(sub.handle, false)).toBeNull();
    expect(sent.map((s) => s.name)).toEqual(['ModifyMonitoredItems', 'SetPublishingMode']);
  });

  it('deleting a subscription forgets its items; a lost one stays with its status', async () => {
    const { model, runFrame } = modelWith(okNative);
    const a = await model.createSubscription();
    const b = await model.createSubscription();
    await model.addItems(a.handle, [{ nodeId: 'ns=1;s=A' }]);
    await model.addItems(b.handle, [{ nodeId: 'ns=1;s=B' }]);
    await model.deleteSubscription(a.handle);
    model.onResourceLost(b.handle, 0x80280000);
    runFrame();
    expect(model.getItems().map((i) => i.nodeId)).toEqual(['ns=1;s=B']);
    expect(model.getSubscriptions()).toMatchObject([{ handle: b.handle, state: 'lost', error: { code: 0x80280000 } }]);
  });

  it('a subscription the server ended on its own (no status) is lost with a status that says so, not Good', async () => {
    const { model, runFrame } = modelWith(okNative);
    const sub = await model.createSubscription();
    model.onResourceLost(sub.handle, 0);
    runFrame();
    expect(model.getSubscriptions()).toMatchObject([{ state: 'lost', error: { code: 0x80280000, name: 'BadSubscriptionIdInvalid' } }]);
  });

  it('the items of a subscription the server ended are lost with it and come back when it is made again', async () => {
    const { model, sent, runFrame } = modelWith(okNative);
    const sub = await model.createSubscription();
    const items = await model.addItems(sub.handle, [{ nodeId: 'ns=1;s=A' }, { nodeId: 'ns=1;s=B' }]);
    model.onResourceLost(sub.handle, 0);
    runFrame();
    expect(model.getItems().map((i) => [i.state, i.error?.code, i.busy])).toEqual([
      ['lost', 0x80280000, false],
      ['lost', 0x80280000, false],
    ]);
    sent.length = 0;
    expect(await model.modifySubscription(sub.handle, { ...sub.settings, publishingInterval: 250 })).toBeNull();
    await vi.waitFor(() => expect(items.map((i) => model.items.get(i.handle)?.state)).toEqual(['ready', 'ready']));
    expect(sent.map((s) => [s.name, s.fields.monitoredItem])).toEqual([
      ['CreateSubscription', undefined],
      ['CreateMonitoredItems', items[0].handle],
      ['CreateMonitoredItems', items[1].handle],
    ]);
  });

  it('a refused subscription is not kept; a reset forgets everything', async () => {
    const { model, runFrame } = modelWith((name, fields) => (name === 'CreateSubscription' && model.subscriptions.size > 1 ? { status: 0x808a0000 } : okNative(name, fields)));
    await model.createSubscription();
    const refused = await model.createSubscription();
    expect(refused).toMatchObject({ state: 'failed', error: { code: 0x808a0000 } });
    runFrame();
    expect(model.getSubscriptions()).toHaveLength(1);
    model.reset();
    runFrame();
    expect(model.getSubscriptions()).toHaveLength(0);
  });

  it('many answers rebuild the lists once per frame', async () => {
    const { model, runFrame } = modelWith(okNative);
    const sub = await model.createSubscription();
    runFrame();
    const before = model.structureVersion;
    await model.addItems(sub.handle, Array.from({ length: 500 }, (_, i) => ({ nodeId: `ns=1;i=${i}` })));
    runFrame();
    expect(model.structureVersion).toBe(before + 1);
    expect(model.getItems()).toHaveLength(500);
  });
});

describe('workspace state for the Data Changes window', () => {
  const item = (handle: number, displayName = `Item ${handle}`): WorkspaceItem => ({
    handle, subscription: 1, nodeId: `ns=2;s=${displayName}`, displayName, samplingInterval: 100, queueSize: 1, monitoringMode: 2, state: 'ready', error: null,
  });

  it('reads back what it writes, failures included', () => {
    const items = [item(1), { ...item(2, 'Grüße "quoted"'), state: 'failed' as const, error: { code: 0x80340000, name: 'BadNodeIdUnknown' } }];
    expect(readWorkspaceState(JSON.parse(JSON.stringify(encodeWorkspaceState(items))))).toEqual({ items, total: 2 });
  });

  it('keeps the text the host receives under the budget and counts the rows left out', () => {
    const items = Array.from({ length: 3000 }, (_, i) => item(i, `Temperätur ${i}`));
    const state = encodeWorkspaceState(items, 64 * 1024);
    const bytes = new TextEncoder().encode(JSON.stringify(JSON.stringify(state.rows))).length;
    expect(bytes).toBeLessThanOrEqual(64 * 1024);
    expect(state.rows.length).toBeGreaterThan(500);
    expect(readWorkspaceState(state)).toMatchObject({ total: 3000 });
  });

  it('drops rows of the wrong form', () => {
    expect(readWorkspaceState({ rows: [[1], 'x', [null, 1, 'n', 'd', 1, 1, 2, 'ready', 0, '']], total: 'many' })).toEqual({ items: [], total: 0 });
  });
});
