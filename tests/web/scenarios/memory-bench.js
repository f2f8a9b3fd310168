// Benchmark: the page's memory while 1,000 items update at 10 Hz for MEMORY_BENCH_SECONDS (10 minutes unless
// memory-bench.sh is told otherwise), with the Monitoring, Events and Graph tabs open and visited in turn. The
// script plays the server at the page's native receiver, as monitoring-bench.js does; memory-bench.sh reads the
// web processes' memory when the start and end screenshots appear.
const MEMORY = {
  items: 1000,
  rateHz: 10,
  warmupMs: 15_000,
  seconds: typeof MEMORY_BENCH_SECONDS === 'number' ? MEMORY_BENCH_SECONDS : 600,
  batches: 8,
  /** How often the shown tab changes among Monitoring, Events and Graph. */
  tabMs: 20_000,
};
const BAD_NOT_CONNECTED_ANSWER = 0x808a0000;
const ACCEPTED_ANSWER = {
  subscriptionId: 1, publishingEnabled: true, publishingInterval: 100, lifetimeCount: 600, maxKeepAliveCount: 10,
  maxNotificationsPerPublish: 0, priority: 0, monitoredItemId: 1, samplingInterval: 100, queueSize: 1,
  discardOldest: true, deadbandType: 0, deadbandValue: 0, timestampsToReturn: 2, monitoringMode: 2,
};
const run = { accepting: false, receive: null, first: 0, texts: [], fed: 0, timer: 0 };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const inputOf = (container, label) => {
  const found = $$(`${container} label`).find((l) => l.textContent.startsWith(label));
  return found && document.getElementById(found.htmlFor);
};
const openTab = (name) => {
  const tab = byText('[role=tab]', name);
  if (tab) clickOn(tab);
  return selectedTab() === name;
};

function playServer() {
  const receive = window.__zenkNativeReceive;
  run.receive = receive;
  window.__zenkNativeReceive = (text) => {
    if (run.accepting && text.startsWith('{"kind":"result"')) {
      const message = JSON.parse(text);
      if (message.payload.serviceResult === BAD_NOT_CONNECTED_ANSWER) {
        message.payload.serviceResult = 0;
        message.payload.result = ACCEPTED_ANSWER;
        return receive(JSON.stringify(message));
      }
    }
    return receive(text);
  };
  return (name) => receive(JSON.stringify({ kind: 'notification', payload: [{ type: 'clientState', state: name, resourcesInvalidated: name !== 'connected' }] }));
}

function prepareBatches() {
  for (let b = 0; b < MEMORY.batches; ++b) {
    const items = [];
    for (let i = 0; i < MEMORY.items; ++i) {
      const time = new Date(Date.UTC(2026, 0, 1, 12, 0, 0, b * 100)).toISOString();
      items.push(`{"type":"dataChange","monitoredItem":${run.first + i},"value":{"UaType":11,"Value":${(Math.sin((i + b) / 7) * 100).toFixed(3)},"SourceTimestamp":"${time}","ServerTimestamp":"${time}"}}`);
    }
    run.texts.push(`{"kind":"notification","payload":[${items.join(',')}]}`);
  }
}

runScenario([
  ['page mounted', () => Boolean($('.zenk-bar'))],
  ['welcome closed', () => {
    const start = $('.zenk-startup-flow button');
    if (start) clickOn(start);
    return !$('.zenk-startup-flow');
  }],
  ['connection played', () => ((run.state = playServer()), run.state('connected'), true)],
  ['Events tab', () => openTab('Events')],
  ['Graph tab', () => openTab('Graph')],
  ['Monitoring tab', () => openTab('Monitoring') && Boolean($('.zenk-monitoring-pane')) && !$('.zenk-add-node-ids textarea').disabled],
  ['1,000 node ids added', () => {
    typeInto(inputOf('.zenk-monitoring-pane', 'Node ids'), Array.from({ length: MEMORY.items }, (_, i) => `ns=2;s=Memory.${i}`).join('\n'));
    const add = $('.zenk-add-items');
    if (add.disabled) return false;
    run.accepting = true;
    clickOn(add);
    return true;
  }],
  ['1,000 items created', () => {
    const error = $('.zenk-monitoring-error');
    if (error) return `items refused: ${error.textContent}`;
    if ($('.zenk-monitoring-count')?.textContent !== `${MEMORY.items} items`) return false;
    const firstRow = $('.zenk-monitoring-pane .zenk-monitored-item');
    if (!firstRow || firstRow.children[2].textContent === '…') return false;
    run.accepting = false;
    run.first = Number(firstRow.dataset.item);
    prepareBatches();
    run.timer = setInterval(() => run.receive(run.texts[run.fed++ % run.texts.length]), 1000 / MEMORY.rateHz);
    return true;
  }],
  ['warm-up', async () => (await sleep(MEMORY.warmupMs), true)],
  shot('memory-bench-start'),
  ['monitored with the tabs visited in turn', async () => {
    const names = ['Events', 'Graph', 'Monitoring'];
    const end = performance.now() + MEMORY.seconds * 1000;
    for (let i = 0; performance.now() < end; ++i) {
      await sleep(Math.min(MEMORY.tabMs, Math.max(0, end - performance.now())));
      openTab(names[i % names.length]);
    }
    openTab('Monitoring');
    await sleep(1000);
    return true;
  }],
  shot('memory-bench-end'),
  ['memory read outside', async () => (await sleep(3000), true)],
  ['feed stopped', () => {
    clearInterval(run.timer);
    run.state('disconnected');
    window.__zenkNativeReceive = run.receive;
    return true;
  }],
], () => `memory run of ${MEMORY.seconds} s: ${run.fed} batches of ${MEMORY.items} values fed at ${MEMORY.rateHz} Hz`, { triesPerStage: Math.ceil((MEMORY.seconds * 1000) / 50) + 2000 });
