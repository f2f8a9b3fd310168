// Monitors the fixture's Counter (read only, changes every 100 ms), made a node shortcut first: its node id typed
// into the Monitoring tab before any subscription exists makes one with the default settings, the row is named
// by the node's DisplayName, values arrive and its trend is drawn; Writable is dragged from the tree, ReadOnly
// monitored from the tree's menu and History from its node details; an unknown node id is refused in its row; sampling, deadband and
// mode change; the Data Changes window opens; the Counter item is removed.
const monitoring = { counterId: '', values: [], updates: 0 };
const rowNamed = (name) => $$('.zenk-tree-row').find((row) => row.textContent.trim() === name);
const expand = (name) => {
  const row = rowNamed(name);
  if (!row) return false;
  if (row.getAttribute('aria-expanded') !== 'true')
    row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
  return true;
};
const itemRows = () => $$('.zenk-monitoring-pane .zenk-monitored-item');
const counterRow = () => itemRows().find((row) => row.children[1].textContent === monitoring.counterId);
const cells = (row) => [...row.children].map((cell) => cell.textContent);
// Columns of the live table, in order.
const COLUMN = { name: 0, node: 1, value: 2, type: 3, status: 4, sampling: 8, queue: 9, deadband: 10, mode: 11, updates: 12 };
const field = (container, label) => {
  const found = $$(`${container} label`).find((l) => l.textContent.startsWith(label));
  return found && document.getElementById(found.htmlFor);
};
// A select opens with a mouse down on its box; a later call picks the option by its text.
const choose = (container, label, option) => {
  const item = byText('[role=option]', option);
  if (item) {
    clickOn(item);
    return true;
  }
  if ($('[role=listbox]')) return false;
  const labelOf = (box) => document.getElementById((box.getAttribute('aria-labelledby') || '').split(' ')[0])?.textContent || '';
  const button = $$(`${container} [role=combobox]`).find((box) => labelOf(box).startsWith(label));
  if (button) button.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
  return false;
};
// The row of the item named so has the data type and a Good status.
const monitoredAs = (name, type) => {
  const row = itemRows().find((r) => cells(r)[COLUMN.name] === name);
  if (!row) return false;
  const c = cells(row);
  if (c[COLUMN.status].startsWith('Bad')) return `the ${name} item failed: ${c[COLUMN.status]}`;
  return c[COLUMN.type] === type && c[COLUMN.status].startsWith('Good');
};
const valueChanges = (minimum) => () => {
  const row = counterRow();
  if (!row) return 'the Counter row is gone';
  const value = cells(row)[COLUMN.value];
  if (value && value !== monitoring.values[monitoring.values.length - 1]) monitoring.values.push(value);
  return monitoring.values.length >= minimum;
};

runScenario([
  ...connectStages(),
  ['Objects expanded', () => expand('Objects') && Boolean(rowNamed('Interop'))],
  ['Interop expanded', () => expand('Interop') && Boolean(rowNamed('Counter'))],
  ['Counter selected', () => {
    clickOn(rowNamed('Counter'));
    return Boolean($('.zenk-shortcut-toggle'));
  }],
  ['Counter made a shortcut', () => {
    clickOn($('.zenk-shortcut-toggle'));
    return true;
  }],
  ['Counter is a shortcut', () => $('.zenk-shortcut-toggle').getAttribute('aria-pressed') === 'true'],
  ['Monitoring tab', () => {
    clickOn(byText('[role=tab]', 'Monitoring'));
    return selectedTab() === 'Monitoring' && Boolean($('.zenk-monitoring-pane'));
  }],
  ['no subscription yet', () => itemRows().length === 0 && !/Subscription \d/.test($('.zenk-subscription-select [role=combobox]').textContent)],
  ['the Counter node id typed with no subscription', () => {
    monitoring.counterId = rowNamed('Counter').dataset.nodeId;
    const input = field('.zenk-monitoring-pane', 'Node ids');
    typeInto(input, monitoring.counterId);
    const add = $('.zenk-add-items');
    if (input.value !== monitoring.counterId || add.disabled) return false;
    clickOn(add);
    return true;
  }],
  ['Counter monitored under its DisplayName', () => {
    const row = counterRow();
    if (!row) return false;
    const c = cells(row);
    if (c[COLUMN.status].startsWith('Bad')) return `the Counter item failed: ${c[COLUMN.status]}`;
    return c[COLUMN.type] === 'UInt32' && c[COLUMN.status].startsWith('Good') && c[COLUMN.name] === 'Counter';
  }],
  ['the new subscription shown', () => /^Subscription 1 · 500 ms · id \d+$/.test($('.zenk-subscription-select [role=combobox]').textContent)],
  ['Counter values change', valueChanges(3)],
  ['Writable dragged into the pane', () => {
    const row = rowNamed('Writable');
    const data = new DataTransfer();
    row.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: data }));
    const pane = $('.zenk-monitoring-pane');
    pane.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data }));
    pane.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
    return true;
  }],
  ['Writable monitored', () => monitoredAs('Writable', 'Double')],
  ['ReadOnly: the tree menu', () => {
    const row = rowNamed('ReadOnly');
    const box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 10 }));
    return Boolean(byText('.zenk-tree-menu [role=menuitem]', 'Monitor'));
  }],
  shot('web-monitoring-tree-menu'),
  ['ReadOnly: Monitor', () => {
    clickOn(byText('.zenk-tree-menu [role=menuitem]', 'Monitor'));
    return true;
  }],
  ['ReadOnly monitored', () => selectedTab() === 'Monitoring' && !$('.zenk-tree-menu') && monitoredAs('ReadOnly', 'Int32')],
  ['History shown in Explore', () => {
    clickOn(byText('[role=tab]', 'Explore'));
    clickOn(rowNamed('History'));
    return selectedTab() === 'Explore' && ($('.zenk-node-details')?.textContent ?? '').includes('s=History') && Boolean($('.zenk-details-monitor'));
  }],
  shot('web-monitoring-details-monitor'),
  ['History: Monitor in its details', () => {
    clickOn($('.zenk-details-monitor'));
    return true;
  }],
  ['History monitored', () => selectedTab() === 'Monitoring' && monitoredAs('History', 'Double')],
  ['all in the first subscription', () => /^Subscription 1 · /.test($('.zenk-subscription-select [role=combobox]').textContent) && $('.zenk-monitoring-count').textContent === '4 items'],
  ['the trend of the Counter shortcut', () => Boolean($('.zenk-monitoring-pane .zenk-trend canvas')) && $('.zenk-trend').textContent.includes('Counter')],
  ['an unknown node id typed', () => {
    const input = field('.zenk-monitoring-pane', 'Node ids');
    typeInto(input, 'ns=1;s=NoSuchNode.Monitoring');
    const add = $('.zenk-add-items');
    if (add.disabled) return false;
    clickOn(add);
    return true;
  }],
  ['the unknown node refused in its row', () => {
    const row = itemRows().find((r) => r.children[1].textContent === 'ns=1;s=NoSuchNode.Monitoring');
    return Boolean(row) && cells(row)[COLUMN.status].startsWith('BadNodeIdUnknown 0x80340000') && Boolean($('.zenk-monitoring-error'));
  }],
  ['the Counter selected', () => {
    clickOn(counterRow());
    return Boolean($('.zenk-item-settings'));
  }],
  ['sampling 1000 ms, absolute deadband 3', () => {
    typeInto(field('.zenk-item-settings', 'Sampling ms'), '1000');
    if (!choose('.zenk-item-settings', 'Deadband', 'Absolute')) return false;
    return true;
  }],
  ['deadband value typed', () => {
    const box = field('.zenk-item-settings', 'Deadband');
    if (!box || box.disabled) return false;
    typeInto(box, '3');
    return box.value === '3';
  }],
  ['settings applied', () => {
    const apply = $('.zenk-apply-settings');
    if (apply.disabled) return false;
    clickOn(apply);
    return true;
  }],
  ['the row shows the revised settings', () => {
    const c = cells(counterRow());
    return c[COLUMN.sampling] === '1000' && c[COLUMN.deadband] === 'Absolute 3';
  }],
  ['values still arrive', () => {
    monitoring.values = monitoring.values.slice(-1);
    return true;
  }],
  ['Counter values change under the deadband', valueChanges(2)],
  ['Data Changes window opened', () => {
    clickOn($('.zenk-detach-datachange'));
    monitoring.openedAt = Date.now();
    return true;
  }],
  // The window loads its page and fonts, asks for the item list and receives values: nothing here tells when.
  ['Data Changes window shown', () => Date.now() - monitoring.openedAt > 6000],
  ['the table fits its pane', () => {
    const pane = $('.zenk-monitoring-pane').getBoundingClientRect();
    const table = $('.zenk-monitoring-pane .zenk-live-table').getBoundingClientRect();
    return table.left >= pane.left && table.right <= pane.right + 0.5 || `the table spans ${table.left}..${table.right}, the pane ${pane.left}..${pane.right}`;
  }],
  shot('web-monitoring-pane'),
  ['the table scrolled to its last column', () => {
    const table = $('.zenk-monitoring-pane .zenk-live-table');
    table.scrollLeft = table.scrollWidth;
    return table.scrollLeft > 0;
  }],
  ['the last column in view, the names beside it', () => {
    const table = $('.zenk-monitoring-pane .zenk-live-table').getBoundingClientRect();
    const row = counterRow();
    const name = row.children[COLUMN.name].getBoundingClientRect();
    const updates = row.children[COLUMN.updates].getBoundingClientRect();
    if (updates.right > table.right + 0.5) return false;
    return Math.abs(name.left - table.left) < 1 && cells(row)[COLUMN.name] === 'Counter' || `the name cell is at ${name.left}, the table at ${table.left}`;
  }],
  shot('web-monitoring-scrolled'),
  ['the table scrolled back', () => {
    $('.zenk-monitoring-pane .zenk-live-table').scrollLeft = 0;
    return true;
  }],
  shot('web-data-changes@datachange'),
  ['mode Disabled', () => choose('.zenk-item-settings', 'Mode', 'Disabled')],
  ['mode applied', () => {
    const apply = $('.zenk-apply-settings');
    if (apply.disabled) return false;
    clickOn(apply);
    return true;
  }],
  ['the row shows Disabled', () => cells(counterRow())[COLUMN.mode] === 'Disabled'],
  ['Counter removed', () => {
    clickOn(counterRow());
    clickOn($('.zenk-remove-items'));
    return true;
  }],
  ['the Counter row is gone', () => !counterRow() && itemRows().length === 4],
], 'monitored the Counter, changed its settings and removed it');
