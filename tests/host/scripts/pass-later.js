// Answers "running" first, then passes once the page's shell is on screen.
setTimeout(() => {
  const bar = document.querySelector('.zenk-bar');
  window.__zenkSelfTestResult = bar ? 'PASS: shell bar shown' : 'FAIL: no shell bar';
}, 200);
'running';
