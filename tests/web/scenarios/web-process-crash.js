// One workbench's web process ends: this workbench monitors the Counter and the count of sessions of a server of its
// own with its Data Changes window open and opens a second workbench, which connects; web-process-kill.sh sends SIGKILL to the
// newest web process (the second workbench's). Only the second workbench shows "Unable to load Zenk\Orvel", its
// window says that its page has ended and the server counts its session no more; a click on its OK closes the box,
// and this workbench, its Data Changes window included, goes on showing new values.
const crash = { counterId: '', values: [], settleFrom: 0, detached: [], sessions: 0 };
const SESSION_COUNT = 'ns=0;i=2277'; // Server.ServerDiagnostics.ServerDiagnosticsSummary.CurrentSessionCount
const rowNamed = (name) => $$('.zenk-tree-row').find((row) => row.textContent.trim() === name);
const expandRow = (name) => {
  const row = rowNamed(name);
  if (!row) return false;
  if (row.getAttribute('aria-expanded') !== 'true') row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  return true;
};
const counterRow = () => $$('.zenk-monitoring-pane .zenk-monitored-item').find((row) => row.children[1].textContent === crash.counterId);
const counterValue = () => counterRow()?.children[2].textContent ?? '';
const sessionCount = () => {
  const row = $$('.zenk-monitoring-pane .zenk-monitored-item').find((r) => r.children[1].textContent === SESSION_COUNT);
  const text = row?.children[2].textContent ?? '';
  return text === '' ? NaN : Number(text);
};
// The stages of a workbench this one opens, run without a result of their own (the run's result is this one's).
const quietly = (stages) => {
  let at = 0;
  const step = () => {
    if (at === stages.length) return;
    if (stages[at][1]() === true) ++at;
    setTimeout(step, 100);
  };
  step();
};
// True once the Counter showed `count` more values than when asked first.
const newValues = (count) => {
  let seen = null;
  return () => {
    const value = counterValue();
    if (seen === null) seen = [value];
    else if (value && value !== seen[seen.length - 1]) seen.push(value);
    return seen.length > count;
  };
};
const boxTitle = 'Unable to load Zenk\\Orvel';
const shownBoxes = async () => (await askHost('windows')).windows.filter((w) => w.visible && w.title === boxTitle);
// The Counter's value in the Data Changes window.
const detachedCounter = () => inView('datachange', `(() => {
  const row = [...document.querySelectorAll('.zenk-monitored-item')].find((r) => r.children[1]?.textContent === ${JSON.stringify(crash.counterId)});
  return row ? row.children[2].textContent : '';
})()`);
const detachedValues = (count) => {
  const seen = [];
  return async () => {
    const { ok, text } = await detachedCounter();
    if (!ok) return 'the Data Changes window does not answer';
    if (text && text !== seen[seen.length - 1]) seen.push(text);
    return seen.length > count;
  };
};

// The script runs in every main window of the run; a workbench it opens only shows its page.
askHost('windows').then(({ firstWorkbench }) => firstWorkbench && runScenario([
  ...connectStages(),
  ['Interop expanded', () => expandRow('Interop') && Boolean(rowNamed('Counter'))],
  ['Monitoring tab', () => {
    clickOn(byText('[role=tab]', 'Monitoring'));
    return selectedTab() === 'Monitoring' && Boolean($('.zenk-monitoring-pane'));
  }],
  ['Counter added', () => {
    crash.counterId = rowNamed('Counter').dataset.nodeId;
    const input = fieldInput('.zenk-monitoring-pane', 'Node ids');
    if (!input) return false;
    const ids = `${crash.counterId} ${SESSION_COUNT}`;
    typeInto(input, ids);
    const add = $('.zenk-add-items');
    if (input.value !== ids || add.disabled) return false;
    clickOn(add);
    return true;
  }],
  ['Counter values arrive', newValues(2)],
  ['the server counts this session alone', () => {
    crash.sessions = sessionCount();
    return crash.sessions === 1;
  }],
  ['Data Changes window', () => (zenkWindow.postMessage('open-datachange'), true)],
  ['Counter values in the Data Changes window', detachedValues(2)],
  once('a second workbench', () => {
    zenkWindow.postMessage('new-window');
  }, async () => {
    const shown = (await askHost('windows')).windows.filter((w) => w.visible && w.workbench === 'other');
    if (shown.length === 0) return false;
    crash.settleFrom ||= Date.now();
    return true;
  }),
  // Its page loads, mounts and connects; nothing of it is seen from here but its session on the server.
  ['the second workbench settled', () => Date.now() - crash.settleFrom > 7000],
  ['the server counts its session too', () => {
    if (sessionCount() <= crash.sessions) return false;
    crash.sessions = sessionCount();
    return true;
  }],
  ['the web process end announced', () => (zenkWindow.postMessage('self-test-web-process-end:{}'), true)],
  shot('web-process-kill'),
  ['the second workbench shows the box, this one none', async () => {
    const boxes = await shownBoxes();
    const own = boxes.filter((box) => box.workbench !== 'other');
    if (own.length > 0) return `a box in this workbench: ${JSON.stringify(own)}`;
    return boxes.length === 1 && /web content process/.test(boxes[0].text);
  }],
  ['its window says that its page ended', async () => {
    const windows = (await askHost('windows')).windows.filter((w) => w.visible && w.workbench === 'other' && w.title !== boxTitle);
    return windows.some((w) => /page of this workbench has ended/.test(w.text) && /page ended/.test(w.title));
  }],
  ['its session ended on the server', () => sessionCount() === crash.sessions - 1],
  ['this workbench goes on monitoring', newValues(2)],
  ['its Data Changes window too', detachedValues(2)],
  shot('web-process-box'),
  ['the box closed by its OK', async () => (await shownBoxes()).length === 0],
  ['this workbench still monitors', newValues(2)],
  shot('web-process-after'),
  shot('web-process-after-data-changes@datachange'),
], 'the second workbench alone lost its page, said so and ended its session, its box closed on OK, this workbench kept monitoring'));
askHost('windows').then(({ firstWorkbench }) => firstWorkbench || quietly(connectStages()));
'running'; // the script's answer while the check above starts
