import { describe, expect, it } from 'vitest';
import { isConnectionLoss } from '../src/lib/events';
import { DEFAULT_ITEM, DEFAULT_SUBSCRIPTION, createItemFields, createSubscriptionFields } from '../src/lib/monitoring';
import { MonitoringModel, resourceTransition, restoreProblemText, type OperationPort, type RestoreProblem } from '../src/lib/monitoring-model';

type Answer = (name: string, fields: Record<string, unknown>) => { status: number; result?: unknown };

function portWith(answer: Answer) {
  const sent: { name: string; fields: Record<string, unknown> }[] = [];
  const port: OperationPort = {
    operation: async <T,>(name: string, fields: Record<string, unknown> = {}) => {
      sent.push({ name, fields });
      const { status, result } = answer(name, fields);
      return { status, statusName: status === 0 ? 'Good' : `Bad_${status.toString(16)}`, result: result as T };
    },
  };
  return { port, sent };
}

function modelWith(answer: Answer) {
  const frames: (() => void)[] = [];
  const { port, sent } = portWith((name, fields) => answer(name, fields));
  let next = 100;
  const model = new MonitoringModel(port, () => ++next, (run) => void frames.push(run));
  const runFrame = () => frames.splice(0).forEach((run) => run());
  return { model, sent, runFrame };
}

const subscriptionResult = (fields: Record<string, unknown>) => ({
  subscriptionId: 7,
  publishingEnabled: fields.publishingEnabled === true,
  publishingInterval: fields.requestedPublishingInterval,
  lifetimeCount: 600,
  maxKeepAliveCount: 10,
  maxNotificationsPerPublish: 0,
  priority: 0,
});
const itemResult = (fields: Record<string, unknown>) => ({
  monitoredItemId: 1,
  samplingInterval: (fields.requestedParameters as { samplingInterval?: number } | undefined)?.samplingInterval ?? 100,
  queueSize: 1,
  discardOldest: true,
  deadbandType: 0,
  deadbandValue: 0,
  monitoringMode: fields.monitoringMode ?? 2,
});

/** A server that answers everything; node ids with "Bad" are refused, and so is anything in `refuse`. */
function native(refuse: Set<string> = new Set()): Answer {
  return (name, fields) => {
    if (refuse.has(name)) return { status: 0x80850000 };
    if (name === 'CreateSubscription' || name === 'ModifySubscription' || name === 'SetPublishingMode') return { status: 0, result: subscriptionResult(fields) };
    if (name === 'CreateMonitoredItems')
      return String((fields.itemToMonitor as { nodeId: string }).nodeId).includes('Bad') ? { status: 0x80340000 } : { status: 0, result: itemResult(fields) };
    if (name === 'ModifyMonitoredItems' || name === 'SetMonitoringMode') return { status: 0, result: itemResult(fields) };
    return { status: 0, result: 0 };
  };
}

const state = (connection: string, resourcesGeneration = 0) => ({ connection, resourcesGeneration });

describe('what a change of the connection means for subscriptions and items', () => {
  it.each([
    ['the connection was lost and the retry follows', state('connected', 0), state('reconnecting', 1), 'suspend'],
    ['a retry attempt starts', state('reconnecting', 1), state('reconnecting', 1), null],
    ['a retry attempt failed and the next follows', state('reconnecting', 1), state('reconnecting', 2), 'suspend'],
    ['the session is back', state('reconnecting', 2), state('connected', 2), 'restore'],
    ['the user disconnected', state('connected', 0), state('disconnected', 1), 'drop'],
    ['the user stopped the retry', state('reconnecting', 1), state('disconnected', 2), 'drop'],
    ['the connection ended without retry', state('connected', 0), state('error', 1), 'drop'],
    ['a retry ended with a failure that is not retried', state('reconnecting', 1), state('error', 2), 'drop'],
    ['the user connects', state('disconnected', 1), state('connecting', 1), null],
    ['the first session comes up', state('connecting', 1), state('connected', 1), 'restore'],
    ['nothing changed', state('connected', 3), state('connected', 3), null],
  ])('%s', (_, previous, next, expected) => {
    expect(resourceTransition(previous, next)).toBe(expected);
  });
});

describe('subscriptions and items across a reconnect', () => {
  async function monitored(answer: Answer = native()) {
    const setup = modelWith(answer);
    const { model } = setup;
    const fast = await model.createSubscription({ ...DEFAULT_SUBSCRIPTION, publishingInterval: 100, priority: 9, publishingEnabled: false });
    const slow = await model.createSubscription({ ...DEFAULT_SUBSCRIPTION, publishingInterval: 2000 });
    const settings = { ...DEFAULT_ITEM, samplingInterval: 50, queueSize: 5, discardOldest: false, deadbandType: 1 as const, deadbandValue: 0.5, monitoringMode: 1 as const };
    const items = await model.addItems(fast.handle, [{ nodeId: 'ns=1;s=A', displayName: 'A' }, { nodeId: 'ns=1;s=Bad' }], settings);
    const [c] = await model.addItems(slow.handle, [{ nodeId: 'ns=1;s=C', displayName: 'C' }]);
    await model.modifyItem(c.handle, { ...DEFAULT_ITEM, samplingInterval: 750 });
    return { ...setup, fast, slow, settings, a: items[0], refused: items[1], c };
  }

  it('keeps the entries with their settings and re-sends them with the same handles when the session is back', async () => {
    const { model, sent, runFrame, fast, slow, settings, a, refused, c } = await monitored();
    model.suspend(1000);
    runFrame();
    expect(model.getSubscriptions().map((s) => s.state)).toEqual(['restoring', 'restoring']);
    expect(model.getItems().map((i) => [i.displayName, i.state])).toEqual([['A', 'restoring'], ['ns=1;s=Bad', 'failed'], ['C', 'restoring']]);
    expect(model.restoring).toBe(true);

    sent.length = 0;
    const problems = await model.restore(() => 5000);
    runFrame();
    expect(problems).toEqual([]);
    expect(sent.filter((s) => s.name === 'CreateSubscription').map((s) => s.fields)).toEqual([
      createSubscriptionFields(fast.handle, { ...DEFAULT_SUBSCRIPTION, publishingInterval: 100, priority: 9, publishingEnabled: false }),
      createSubscriptionFields(slow.handle, { ...DEFAULT_SUBSCRIPTION, publishingInterval: 2000 }),
    ]);
    // The refused item was never on the server and is not sent again; the changed one goes with its change.
    expect(sent.filter((s) => s.name === 'CreateMonitoredItems').map((s) => s.fields)).toEqual([
      createItemFields(fast.handle, a.handle, 'ns=1;s=A', settings),
      createItemFields(slow.handle, c.handle, 'ns=1;s=C', { ...DEFAULT_ITEM, samplingInterval: 750 }),
    ]);
    expect(model.getSubscriptions().map((s) => s.state)).toEqual(['ready', 'ready']);
    expect(model.getItems().map((i) => i.state)).toEqual(['ready', 'failed', 'ready']);
    expect(model.items.get(refused.handle)?.error?.code).toBe(0x80340000);
    expect(model.live.gaps).toEqual([{ from: 1000, to: 5000 }]);
    expect(model.restoring).toBe(false);
  });

  it('values of a restored item go on in the same row and trend', async () => {
    const { model, runFrame, a } = await monitored();
    model.live.setTrended([a.handle]);
    model.onDataChanges([{ monitoredItem: a.handle, value: { UaType: 11, Value: 1 } }]);
    runFrame();
    model.suspend();
    await model.restore();
    model.onDataChanges([{ monitoredItem: a.handle, value: { UaType: 11, Value: 2 } }]);
    runFrame();
    expect(model.live.rows.get(a.handle)?.updates).toBe(2);
    expect(model.live.rows.get(a.handle)?.trend?.size).toBe(2);
  });

  it.each([
    [
      'a refused subscription fails with its items',
      'CreateSubscription',
      [
        ['subscription', '100 ms'],
        ['item', 'A'],
        ['subscription', '2000 ms'],
        ['item', 'C'],
      ],
      ['failed', 'failed', 'failed'],
    ],
    ['refused items fail alone', 'CreateMonitoredItems', [['item', 'A'], ['item', 'C']], ['failed', 'failed', 'failed']],
  ])('%s, and the restore says so', async (_, refusedOperation, expected, itemStates) => {
    const refuse = new Set<string>();
    const { model, runFrame } = await monitored((name, fields) => native(refuse)(name, fields));
    model.suspend();
    refuse.add(refusedOperation);
    const problems = await model.restore();
    runFrame();
    expect(problems.map((p) => [p.kind, p.name])).toEqual(expected);
    expect(problems.every((p) => p.failure.code === 0x80850000)).toBe(true);
    expect(model.restoreProblems).toEqual(problems);
    expect(model.getItems().map((i) => i.state)).toEqual(itemStates);
    expect(restoreProblemText(problems)).toContain('Not restored after the reconnect: ');
    expect(restoreProblemText(problems)).toContain('A: Bad_80850000');
  });

  it('names at most five entries in the banner and says nothing when all came back', () => {
    const problem = (i: number): RestoreProblem => ({ kind: 'item', handle: i, name: `N${i}`, failure: { code: 1, name: 'BadX' } });
    expect(restoreProblemText([])).toBe('');
    expect(restoreProblemText(Array.from({ length: 7 }, (_, i) => problem(i)))).toBe(
      'Not restored after the reconnect: N0: BadX, N1: BadX, N2: BadX, N3: BadX, N4: BadX, and 2 more',
    );
  });

  it('answers of a restore are ignored when the connection ended again meanwhile', async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const answer = native();
    const setup = await monitored(answer);
    const { model, runFrame } = setup;
    model.suspend();
    // The restore's CreateSubscription answers only after the connection was lost again.
    const port = (model as unknown as { port: OperationPort }).port;
    const original = port.operation.bind(port);
    port.operation = async <T,>(name: string, fields?: Record<string, unknown>) => {
      await held;
      return original<T>(name, fields);
    };
    const restoring = model.restore();
    model.suspend();
    release();
    expect(await restoring).toEqual([]);
    runFrame();
    expect(model.getSubscriptions().map((s) => s.state)).toEqual(['restoring', 'restoring']);
    expect(model.live.gaps.at(-1)?.to).toBeNull();
  });

  it('a drop forgets what was kept and the problems; each end of the connection starts a new epoch', async () => {
    const refuse = new Set<string>();
    const { model, runFrame } = await monitored((name, fields) => native(refuse)(name, fields));
    const epochs = [model.connectionEpoch];
    model.suspend();
    refuse.add('CreateSubscription');
    epochs.push(model.connectionEpoch);
    await model.restore();
    expect(model.restoreProblems).not.toEqual([]);
    model.reset();
    epochs.push(model.connectionEpoch);
    runFrame();
    expect(new Set(epochs).size).toBe(3);
    expect(model.getSubscriptions()).toEqual([]);
    expect(model.getItems()).toEqual([]);
    expect(model.restoreProblems).toEqual([]);
    expect(model.live.gaps).toEqual([]);
  });

  // What the user changes during the automatic retry is what the restore makes; nothing the page forgets stays on the server.
  it('removing an item, deleting a subscription and changing settings during the retry', async () => {
    const { model, sent, runFrame, fast, slow, a, c } = await monitored();
    model.suspend();
    sent.length = 0;
    expect(await model.removeItems([a.handle])).toBeNull();
    expect(await model.deleteSubscription(slow.handle)).toBeNull();
    expect(await model.modifySubscription(fast.handle, { ...fast.settings, publishingInterval: 250 })).toBeNull();
    expect(sent).toEqual([]); // nothing goes to a session that is not there
    runFrame();
    expect(model.getItems().map((i) => i.displayName)).toEqual(['ns=1;s=Bad']);
    expect(model.getSubscriptions().map((s) => s.handle)).toEqual([fast.handle]);
    expect(model.getSubscriptions()[0].error).toBeNull();

    await model.restore();
    runFrame();
    expect(sent.map((s) => s.name)).toEqual(['CreateSubscription']);
    expect(sent[0].fields).toEqual(createSubscriptionFields(fast.handle, { ...fast.settings, publishingInterval: 250 }));
    expect(model.items.has(c.handle)).toBe(false);
  });

  it('a subscription deleted and an item removed while the restore re-creates them are deleted on the server', async () => {
    // A server that holds what was created; a delete of what it does not hold is refused.
    const server = { subscriptions: new Set<unknown>(), items: new Set<unknown>() };
    let hold = false;
    const held: { name: string; fields: Record<string, unknown>; release: () => void }[] = [];
    const sent: { name: string; fields: Record<string, unknown> }[] = [];
    const apply = (name: string, fields: Record<string, unknown>) => {
      const [set, key] = name.includes('Subscription') ? [server.subscriptions, fields.subscription] : [server.items, fields.monitoredItem];
      if (name.startsWith('Create')) set.add(key);
      if (name.startsWith('Delete') && !set.delete(key)) return { status: 0x80280000 };
      return native()(name, fields);
    };
    const port: OperationPort = {
      operation: <T,>(name: string, fields: Record<string, unknown> = {}) => {
        sent.push({ name, fields });
        const settle = () => {
          const reply = apply(name, fields);
          return { status: reply.status, statusName: reply.status === 0 ? 'Good' : 'Bad', result: reply.result as T };
        };
        if (!hold || !name.startsWith('Create')) return Promise.resolve(settle());
        return new Promise((resolve) => held.push({ name, fields, release: () => resolve(settle() as never) }));
      },
    };
    let next = 100;
    const model = new MonitoringModel(port, () => ++next, (run) => run());
    const keep = await model.createSubscription();
    const gone = await model.createSubscription();
    const [kept, removed] = await model.addItems(keep.handle, [{ nodeId: 'ns=1;s=K' }, { nodeId: 'ns=1;s=R' }]);
    await model.addItems(gone.handle, [{ nodeId: 'ns=1;s=G' }]);
    model.suspend();
    server.subscriptions.clear(); // a new session: the server holds nothing of the old one
    server.items.clear();
    hold = true;
    const restored = model.restore();
    const release = async (name: string, handle: number, key: string) => {
      const entry = held.find((h) => h.name === name && h.fields[key] === handle)!;
      held.splice(held.indexOf(entry), 1);
      entry.release();
      await new Promise((resolve) => setTimeout(resolve, 0));
    };
    await model.deleteSubscription(gone.handle); // its CreateSubscription is out
    await release('CreateSubscription', gone.handle, 'subscription');
    await release('CreateSubscription', keep.handle, 'subscription');
    await model.removeItems([removed.handle]); // its CreateMonitoredItems is out
    for (const item of [kept, removed]) await release('CreateMonitoredItems', item.handle, 'monitoredItem');
    await restored;
    expect([...server.subscriptions]).toEqual([keep.handle]);
    expect([...server.items]).toEqual([kept.handle]);
    expect([...model.subscriptions.keys()]).toEqual([keep.handle]);
    expect([...model.items.values()].map((i) => [i.handle, i.state])).toEqual([[kept.handle, 'ready']]);
  });

  // A server that records what it was told, and holds the restore's creates until the test releases them.
  function heldServer() {
    const server = { publishing: new Map<unknown, boolean>(), interval: new Map<unknown, unknown>(), mode: new Map<unknown, unknown>(), sampling: new Map<unknown, unknown>(), items: new Set<unknown>() };
    let hold = false;
    const held: { name: string; release: () => Promise<void> }[] = [];
    const sent: { name: string; fields: Record<string, unknown> }[] = [];
    const apply = (name: string, fields: Record<string, unknown>) => {
      if (name === 'CreateMonitoredItems' && !server.publishing.has(fields.subscription)) return { status: 0x80ab0000 };
      if (name === 'CreateSubscription' || name === 'ModifySubscription') server.interval.set(fields.subscription, fields.requestedPublishingInterval);
      if (name === 'CreateSubscription' || name === 'SetPublishingMode') server.publishing.set(fields.subscription, fields.publishingEnabled === true);
      if (name === 'CreateMonitoredItems') server.items.add(fields.monitoredItem);
      if (name === 'CreateMonitoredItems' || name === 'SetMonitoringMode') server.mode.set(fields.monitoredItem, fields.monitoringMode);
      if (name === 'CreateMonitoredItems' || name === 'ModifyMonitoredItems')
        server.sampling.set(fields.monitoredItem, (fields.requestedParameters as { samplingInterval?: number }).samplingInterval);
      return native()(name, fields);
    };
    const port: OperationPort = {
      operation: <T,>(name: string, fields: Record<string, unknown> = {}) => {
        sent.push({ name, fields });
        const settle = () => {
          const reply = apply(name, fields);
          return { status: reply.status, statusName: reply.status === 0 ? 'Good' : 'Bad', result: reply.result as T };
        };
        if (!hold || !name.startsWith('Create')) return Promise.resolve(settle());
        return new Promise((resolve) =>
          held.push({ name, release: async () => (resolve(settle() as never), await new Promise((done) => setTimeout(done, 0))) }),
        );
      },
    };
    let next = 100;
    const model = new MonitoringModel(port, () => ++next, (run) => run());
    const release = (name: string) => {
      const entry = held.find((h) => h.name === name)!;
      held.splice(held.indexOf(entry), 1);
      return entry.release();
    };
    return { server, model, sent, release, holdCreates: () => void (hold = true) };
  }

  it.each([
    ['publishing switched off', 'CreateSubscription', async (m: MonitoringModel, s: number) => void (await m.setPublishing(s, false)), (srv: ReturnType<typeof heldServer>['server'], s: number) => expect(srv.publishing.get(s)).toBe(false)],
    ['publishing interval changed', 'CreateSubscription', async (m: MonitoringModel, s: number) => void (await m.modifySubscription(s, { ...m.subscriptions.get(s)!.settings, publishingInterval: 250 })), (srv: ReturnType<typeof heldServer>['server'], s: number) => expect(srv.interval.get(s)).toBe(250)],
    ['an item paused', 'CreateMonitoredItems', async (m: MonitoringModel) => void (await m.setMonitoringMode([...m.items.keys()], 0)), (srv: ReturnType<typeof heldServer>['server']) => expect([...srv.mode.values()]).toEqual([0])],
    ["an item's sampling changed", 'CreateMonitoredItems', async (m: MonitoringModel) => void (await m.modifyItem([...m.items.keys()][0], { ...DEFAULT_ITEM, samplingInterval: 2000 })), (srv: ReturnType<typeof heldServer>['server']) => expect([...srv.sampling.values()]).toEqual([2000])],
  ])('%s while the restore re-creates it is what the server gets', async (_, heldCreate, change, check) => {
    const setup = heldServer();
    const { model, server } = setup;
    const subscription = await model.createSubscription();
    await model.addItems(subscription.handle, [{ nodeId: 'ns=1;s=A', displayName: 'A' }]);
    model.suspend();
    server.publishing.clear();
    server.items.clear();
    setup.holdCreates();
    const restored = model.restore();
    if (heldCreate === 'CreateMonitoredItems') await setup.release('CreateSubscription');
    await change(model, subscription.handle);
    await setup.release(heldCreate);
    if (heldCreate === 'CreateSubscription') await setup.release('CreateMonitoredItems');
    await restored;
    await new Promise((resolve) => setTimeout(resolve, 0));
    check(server, subscription.handle);
  });

  it('an item added while its subscription is being re-created waits for it and is created, not refused', async () => {
    const setup = heldServer();
    const { model, server, sent } = setup;
    const subscription = await model.createSubscription();
    model.suspend();
    server.publishing.clear();
    setup.holdCreates();
    const restored = model.restore();
    const [added] = await model.addItems(subscription.handle, [{ nodeId: 'ns=1;s=New', displayName: 'New' }]);
    expect(sent.filter((s) => s.name === 'CreateMonitoredItems')).toHaveLength(0);
    await setup.release('CreateSubscription');
    await setup.release('CreateMonitoredItems');
    await restored;
    expect(model.items.get(added.handle)?.state).toBe('ready');
    expect([...server.items]).toEqual([added.handle]);
  });

  it('a subscription the server reported lost while restoring is not marked lost', async () => {
    const { model, runFrame, fast } = await monitored();
    model.suspend();
    model.onResourceLost(fast.handle, 0x80ae0000);
    runFrame();
    expect(model.subscriptions.get(fast.handle)?.state).toBe('restoring');
  });
});

describe('event item across a reconnect', () => {
  it.each([
    [0, false],
    [0x80ac0000, true],
    [0x80ab0000, true],
    [undefined, false],
  ])('a resourceLost with status %s is a connection loss: %s', (status, expected) => {
    expect(isConnectionLoss(status)).toBe(expected);
  });
});
