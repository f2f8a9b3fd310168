// Benchmark: the program's web processes with every detached window open (Data Changes, Simulation, Log History
// and a second workbench), and how this workbench's windows paint while the second workbench's page runs a 5 s
// script. detached-windows-bench.sh reads the processes when the screenshots appear.
// The script runs in every main window of the run: the second workbench waits for the busy mark (the pages share
// their storage) and runs the task.
const BUSY_MARK = 'zenk-detached-bench-busy';
const BUSY_MS = 5000;
const opened = { at: 0, busyAt: 0, gaps: { main: '', datachange: '' } };
const waited = (ms) => Date.now() - opened.at >= ms;
const openAll = () => {
  localStorage.removeItem(BUSY_MARK);
  for (const action of ['open-datachange', 'open-simulation', 'open-log', 'new-window']) window.zenkWindow.postMessage(action);
  opened.at = Date.now();
  return true;
};
// Records the longest time between two frames of the page from now on, as window.__zenkLongestFrameGap.
const recordFrames = () => {
  window.__zenkLongestFrameGap = 0;
  let last = performance.now();
  const frame = (now) => {
    window.__zenkLongestFrameGap = Math.max(window.__zenkLongestFrameGap, now - last);
    last = now;
    requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  return 'recording';
};

const busyWhenAsked = () => {
  const started = Date.now();
  const waitForBusy = setInterval(() => {
    if (Date.now() - started > 110_000) return clearInterval(waitForBusy);
    if (!localStorage.getItem(BUSY_MARK)) return;
    clearInterval(waitForBusy);
    const end = performance.now() + BUSY_MS;
    while (performance.now() < end) {
      // a long task: the page's script thread is taken for BUSY_MS
    }
  }, 50);
};
askHost('windows').then(({ firstWorkbench }) => (firstWorkbench ? runScenario : busyWhenAsked)([
  ['page mounted', () => Boolean($('.zenk-bar'))],
  ['welcome closed', () => {
    const start = $('.zenk-startup-flow button');
    if (start) clickOn(start);
    return !$('.zenk-startup-flow');
  }],
  ['settled alone', () => {
    opened.at ||= Date.now();
    return waited(5_000);
  }],
  shot('detached-bench-main'),
  ['open the detached windows', openAll],
  // Long enough for every view to load and mount its page.
  ['detached views loaded', () => waited(12_000)],
  shot('detached-bench-open'),
  // The script keeps the program up while the figures are read.
  ['figures read', () => waited(15_000)],
  ['frames recorded', async () => {
    const main = recordFrames();
    const detached = await inView('datachange', `(${recordFrames.toString()})()`);
    return (main === 'recording' && detached.text === 'recording') || `frames not recorded: ${detached.text}`;
  }],
  ['the second workbench busy', () => {
    localStorage.setItem(BUSY_MARK, String(Date.now()));
    opened.busyAt = Date.now();
    return true;
  }],
  ['its task over', () => Date.now() - opened.busyAt > BUSY_MS + 2000],
  ['longest frame gaps read', async () => {
    opened.gaps.main = window.__zenkLongestFrameGap.toFixed(0);
    const detached = await inView('datachange', 'String(Math.round(window.__zenkLongestFrameGap))');
    opened.gaps.datachange = detached.ok ? detached.text : 'not answered';
    return true;
  }],
  ['clear the mark', () => (localStorage.removeItem(BUSY_MARK), true)],
], () => `four detached windows opened; while the second workbench ran a ${BUSY_MS} ms script, the longest frame gap of this workbench's main window was ${opened.gaps.main} ms, of its Data Changes window ${opened.gaps.datachange} ms`, { triesPerStage: 1000 }));
'running'; // the script's answer while the check above starts
