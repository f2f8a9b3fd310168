// The script-mode actions: a delayed tick event with its id, and a synthetic wheel gesture over the page.
(() => {
  if (window.__zenkActionsStarted) return 'running';
  window.__zenkActionsStarted = true;
  let tick = null;
  let wheel = null;
  window.addEventListener('zenk-self-test-tick', (event) => { tick = event.detail; });
  document.addEventListener('wheel', (event) => { wheel = { dy: event.deltaY, x: event.clientX }; }, { passive: true });
  const started = Date.now();
  zenkWindow.postMessage('self-test-delay:' + JSON.stringify({ id: 3, milliseconds: 20 }));
  zenkWindow.postMessage('self-test-wheel:' + JSON.stringify({ x: 400, y: 300, dx: 0, dy: 2, phase: 0 }));
  const check = () => {
    if (tick !== null && wheel !== null) {
      window.__zenkSelfTestResult = tick === 3 && wheel.dy > 0 && wheel.x === 400
        ? `PASS: tick ${tick} and wheel ${JSON.stringify(wheel)}`
        : `FAIL: tick ${tick}, wheel ${JSON.stringify(wheel)}`;
    } else if (Date.now() - started > 5000) {
      window.__zenkSelfTestResult = `FAIL: tick ${tick}, wheel ${JSON.stringify(wheel)} after 5 s`;
    } else {
      setTimeout(check, 20);
    }
  };
  check();
  return 'running';
})();
