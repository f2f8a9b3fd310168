// The Data Changes window as a user keeps it open: ReadOnly (a constant 7, so one value only) added while the
// window shows shows its value there at once; the window closed (hidden), the appearance switched to dark in
// Settings, and the window shown again takes it.
const rowNamed = (name) => $$('.zenk-tree-row').find((row) => row.textContent.trim() === name);
const expandRow = (name) => {
  const row = rowNamed(name);
  if (!row) return false;
  if (row.getAttribute('aria-expanded') !== 'true') row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  return true;
};
const readOnly = { id: '' };
// The Data Changes window's row of the node: its value cell, or '' while there is no such row.
const detachedValue = (nodeId) => inView('datachange', `(() => {
  const row = [...document.querySelectorAll('.zenk-monitored-item')].find((r) => r.children[1]?.textContent === ${JSON.stringify(nodeId)});
  return row ? 'row:' + row.children[2].textContent : '';
})()`);
const detachedAppearance = () => inView('datachange', 'document.documentElement.dataset.zenkAppearance || ""');
const appearanceSelect = () => {
  const label = $$('.zenk-app-settings .MuiInputLabel-root').find((l) => l.textContent.startsWith('Appearance'));
  return label && label.parentElement.querySelector('[role=combobox]');
};

runScenario([
  ...connectStages(),
  ['Interop expanded', () => expandRow('Interop') && Boolean(rowNamed('ReadOnly'))],
  ['Monitoring tab', () => {
    clickOn(byText('[role=tab]', 'Monitoring'));
    return selectedTab() === 'Monitoring' && Boolean($('.zenk-monitoring-pane'));
  }],
  ['Data Changes window', () => (zenkWindow.postMessage('open-datachange'), true)],
  ['the window shows no items', async () => {
    const { ok, text } = await inView('datachange', "document.querySelector('.zenk-data-changes .zenk-empty-pane')?.textContent ?? ''");
    return ok && text !== '';
  }],
  ['ReadOnly added', () => {
    readOnly.id = rowNamed('ReadOnly').dataset.nodeId;
    const input = fieldInput('.zenk-monitoring-pane', 'Node ids');
    if (!input) return false;
    typeInto(input, readOnly.id);
    const add = $('.zenk-add-items');
    if (input.value !== readOnly.id || add.disabled) return false;
    clickOn(add);
    return true;
  }],
  ['its value in the main window', () => $$('.zenk-monitoring-pane .zenk-monitored-item').some((row) => row.children[1].textContent === readOnly.id && row.children[2].textContent === '7')],
  ['its value in the Data Changes window', async () => {
    const { ok, text } = await detachedValue(readOnly.id);
    return ok && text === 'row:7';
  }],
  shot('data-changes-new-item@datachange'),
  ['the window starts light', async () => (await detachedAppearance()).text === 'light'],
  ['the window closed', async () => (await inView('datachange', "zenkWindow.postMessage('close'), 'closed'")).text === 'closed'],
  ['the window hidden', async () => !(await askHost('windows')).windows.some((w) => w.visible && w.title.startsWith('Data Changes'))],
  once('open Settings', () => clickOn($('.zenk-settings-button')), () => Boolean(appearanceSelect())),
  once('appearance list', () => appearanceSelect().dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 })), () => Boolean($('[role=option][data-value=dark]'))),
  once('dark', () => clickOn($('[role=option][data-value=dark]')), () => !$('[role=option]') && !$('.zenk-app-settings-save').disabled),
  once('saved', () => clickOn($('.zenk-app-settings-save')), () => document.documentElement.dataset.zenkAppearance === 'dark'),
  ['Data Changes window again', () => (zenkWindow.postMessage('open-datachange'), true)],
  ['the window shown dark', async () => {
    const { ok, text } = await detachedAppearance();
    return ok && text === 'dark';
  }],
  ['its value still there', async () => (await detachedValue(readOnly.id)).text === 'row:7'],
  shot('data-changes-dark@datachange'),
  once('light again', () => appearanceSelect().dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 })), () => Boolean($('[role=option][data-value=light]'))),
  once('light', () => clickOn($('[role=option][data-value=light]')), () => !$('[role=option]') && !$('.zenk-app-settings-save').disabled),
  once('light saved', () => clickOn($('.zenk-app-settings-save')), () => document.documentElement.dataset.zenkAppearance === 'light'),
], 'an item added while Data Changes shows has its value there; the window shown again takes the dark appearance');
