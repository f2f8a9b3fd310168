// Benchmark: frame time of the Monitoring tab while 10,000 items update at 10 Hz. The native side stays
// disconnected and the script plays the server at the page's native receiver, the path of every native
// message: it reports the connection up, accepts the monitoring operations that the native side answers
// BadNotConnected, and hands the page batches of 10,000 data changes ten times a second.
const BENCH = {
  items: 10000,
  rateHz: 10,
  warmupMs: 2000,
  measureMs: 10000,
  /** Distinct prepared batches, cycled so that building them costs nothing while measuring. */
  batches: 8,
  budgetMs: 16,
};
// Columns of the live table read here.
const COLUMN_VALUE = 2;
const COLUMN_UPDATES = 12;
/** BadNotConnected: the native side's answer to every monitoring operation while it is disconnected. */
const BAD_NOT_CONNECTED = 0x808a0000;
/** One result object that reads as a created subscription and as a created item. */
const ACCEPTED = {
  subscriptionId: 1, publishingEnabled: true, publishingInterval: 100, lifetimeCount: 600, maxKeepAliveCount: 10,
  maxNotificationsPerPublish: 0, priority: 0, monitoredItemId: 1, samplingInterval: 100, queueSize: 1,
  discardOldest: true, deadbandType: 0, deadbandValue: 0, timestampsToReturn: 2, monitoringMode: 2,
};
const bench = { accepting: false, receive: null, first: 0, last: 0, texts: [], frames: [], works: [], deliveries: [], idle: [] };
const field = (container, label) => {
  const found = $$(`${container} label`).find((l) => l.textContent.startsWith(label));
  return found && document.getElementById(found.htmlFor);
};
const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN;
};
const ms = (value) => value.toFixed(2);

function prepareBatches() {
  for (let b = 0; b < BENCH.batches; ++b) {
    const time = new Date(Date.UTC(2026, 0, 1, 12, 0, 0, b * 100)).toISOString();
    const items = [];
    for (let i = 0; i < BENCH.items; ++i)
      items.push(`{"type":"dataChange","monitoredItem":${bench.first + i},"value":{"UaType":11,"Value":${(Math.sin((i + b) / 7) * 100).toFixed(3)},"SourceTimestamp":"${time}","ServerTimestamp":"${time}"}}`);
    bench.texts.push(`{"kind":"notification","payload":[${items.join(',')}]}`);
  }
}

/** rAF deltas, and per frame the time from its rAF callback to the next task (scripts, style, layout). */
function measureFrames(durationMs, deltas, works) {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    let start = 0;
    let frameStart = 0;
    let last = 0;
    channel.port1.onmessage = () => works && works.push(performance.now() - frameStart);
    const frame = (now) => {
      if (!start) start = now;
      if (last) deltas.push(now - last);
      last = now;
      frameStart = performance.now();
      channel.port2.postMessage(0);
      if (now - start < durationMs) requestAnimationFrame(frame);
      else resolve();
    };
    requestAnimationFrame(frame);
  });
}

async function feedAndMeasure() {
  const receive = bench.receive;
  let next = 0;
  const feed = () => {
    const t0 = performance.now();
    receive(bench.texts[next++ % bench.texts.length]);
    // The bridge decodes and dispatches in a microtask queued before this one.
    queueMicrotask(() => bench.deliveries.push(performance.now() - t0));
  };
  // The floor the protocol sets: parsing one batch's text alone, in this engine, now.
  const parses = [];
  for (let i = 0; i < 5; ++i) {
    const t0 = performance.now();
    JSON.parse(bench.texts[i % bench.texts.length]);
    parses.push(performance.now() - t0);
  }
  const timer = setInterval(feed, 1000 / BENCH.rateHz);
  try {
    await measureFrames(BENCH.warmupMs, [], null);
    bench.deliveries.length = 0;
    await measureFrames(BENCH.measureMs, bench.frames, bench.works);
  } finally {
    clearInterval(timer);
  }
  // Samples that arrive faster than frames can apply them coalesce (the latest per item wins): the first
  // row shows how many of the batches reached the screen.
  const updates = Number(document.querySelector('.zenk-monitored-item')?.children[COLUMN_UPDATES].textContent ?? 0);
  if (!(updates >= next * 0.25)) return `the first row applied ${updates} of ${next} batches`;
  const median = quantile(bench.frames, 0.5);
  const p95 = quantile(bench.frames, 0.95);
  const idle = quantile(bench.idle, 0.5);
  const workMedian = quantile(bench.works, 0.5);
  const figures =
    `frame time median ${ms(median)} ms p95 ${ms(p95)} ms (${bench.frames.length} frames; idle median ${ms(idle)} ms); ` +
    `work per frame median ${ms(workMedian)} ms p95 ${ms(quantile(bench.works, 0.95))} ms; ` +
    `batch delivery median ${ms(quantile(bench.deliveries, 0.5))} ms p95 ${ms(quantile(bench.deliveries, 0.95))} ms ` +
    `(JSON.parse of one batch alone: median ${ms(quantile(parses, 0.5))} ms); ` +
    `${BENCH.items} items at ${BENCH.rateHz} Hz, ${updates} of ${next} batches applied to the first row. ` +
    'Limits: frames come at the display refresh of the window (Xvfb), so the frame time cannot fall below the idle ' +
    'interval; the work per frame (rAF to the next task: applying values, at most 4 ms a frame, React, style, ' +
    'layout) and the batch delivery (JSON.parse of 1.7 MB and dispatch, in its own task) show the page cost; the ' +
    'JavaScript engine\'s JSON.parse of the notification text bounds it; painting and compositing run in WebKit ' +
    'processes outside these figures; a loaded machine stretches every figure';
  // The verdict on the target is printed, not enforced: timing figures say what the machine allowed. Frames
  // come no faster than the display (timer granularity 1 ms), and the page's work must fit inside one frame.
  const atDisplayRate = median <= Math.max(BENCH.budgetMs, idle) + 1;
  const met = atDisplayRate && workMedian < BENCH.budgetMs;
  return `${figures}. Target (frames at the display rate, page work per frame under ${BENCH.budgetMs} ms): ${met ? 'met' : 'NOT met'}`;
}

/** The scripted server in front of the page's native receiver. */
function playServer() {
  const receive = window.__zenkNativeReceive;
  bench.receive = receive;
  window.__zenkNativeReceive = (text) => {
    if (bench.accepting && text.startsWith('{"kind":"result"')) {
      const message = JSON.parse(text);
      if (message.payload.serviceResult === BAD_NOT_CONNECTED) {
        message.payload.serviceResult = 0;
        message.payload.result = ACCEPTED;
        return receive(JSON.stringify(message));
      }
    }
    return receive(text);
  };
  const state = (name) => receive(JSON.stringify({ kind: 'notification', payload: [{ type: 'clientState', state: name, resourcesInvalidated: name !== 'connected' }] }));
  return state;
}

runScenario([
  ['page mounted', () => Boolean($('.zenk-bar'))],
  ['welcome closed', () => {
    const start = $('.zenk-startup-flow button');
    if (start) clickOn(start);
    return !$('.zenk-startup-flow');
  }],
  ['connection played', () => {
    bench.state = playServer();
    bench.state('connected');
    return true;
  }],
  ['Monitoring tab', () => {
    clickOn(byText('[role=tab]', 'Monitoring'));
    return selectedTab() === 'Monitoring' && Boolean($('.zenk-monitoring-pane')) && !$('.zenk-add-node-ids textarea').disabled;
  }],
  ['idle frames', async () => {
    await measureFrames(1500, bench.idle, null);
    return true;
  }],
  ['10,000 node ids added', () => {
    typeInto(field('.zenk-monitoring-pane', 'Node ids'), Array.from({ length: BENCH.items }, (_, i) => `ns=2;s=Bench.${i}`).join('\n'));
    const add = $('.zenk-add-items');
    if (add.disabled) return false;
    bench.accepting = true;
    bench.createStart = performance.now();
    clickOn(add);
    return true;
  }],
  ['10,000 items created', () => {
    const error = $('.zenk-monitoring-error');
    if (error) return `items refused: ${error.textContent}`;
    const rows = $$('.zenk-monitoring-pane .zenk-monitored-item');
    if ($('.zenk-monitoring-count')?.textContent !== `${BENCH.items} items` || rows.length === 0) return false;
    // Answers come in order: the last item answered when the last row is no longer pending.
    const table = $('.zenk-live-table');
    table.scrollTop = table.scrollHeight;
    const last = $$('.zenk-monitoring-pane .zenk-monitored-item').at(-1);
    if (!last || last.children[1].textContent !== `ns=2;s=Bench.${BENCH.items - 1}` || last.children[COLUMN_VALUE].textContent === '…') return false;
    bench.createMs = performance.now() - bench.createStart;
    bench.accepting = false;
    bench.last = Number(last.dataset.item);
    table.scrollTop = 0;
    return true;
  }],
  ['handles read', () => {
    const firstRow = $('.zenk-monitoring-pane .zenk-monitored-item');
    if (!firstRow || firstRow.style.top !== '0px') return false;
    bench.first = Number(firstRow.dataset.item);
    if (bench.last !== bench.first + BENCH.items - 1) return `item handles ${bench.first}..${bench.last} are not consecutive`;
    prepareBatches();
    return true;
  }],
  ['frames measured', async () => {
    const answer = await feedAndMeasure();
    if (!answer.startsWith('frame time median')) return answer;
    bench.verdict = `${answer}; 10,000 items created in ${(bench.createMs / 1000).toFixed(1)} s`;
    return true;
  }],
  shot('web-monitoring-bench'),
  ['disconnect played', () => {
    bench.state('disconnected');
    window.__zenkNativeReceive = bench.receive;
    return true;
  }],
  ['items gone', () => $('.zenk-monitoring-count')?.textContent === '0 items'],
], () => bench.verdict, { triesPerStage: 1200 });
