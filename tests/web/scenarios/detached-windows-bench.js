// Benchmark: the program's web processes with every detached window open (Data Changes, Simulation, Log History
// and a second workbench). detached-windows-bench.sh reads the processes when the screenshots appear.
const opened = { at: 0 };
const waited = (ms) => Date.now() - opened.at >= ms;
const openAll = () => {
  for (const action of ['open-datachange', 'open-simulation', 'open-log', 'new-window']) window.zenkWindow.postMessage(action);
  opened.at = Date.now();
  return true;
};

runScenario([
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
], () => 'four detached windows opened', { triesPerStage: 1000 });
