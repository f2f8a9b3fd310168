// A restart that renumbers the server's namespaces: urn:world's Double is monitored and selected in the tree
// under index 3; the server comes back with urn:world at 4 and another namespace's Double (-7.25) at 3
// (with-restarted-server.sh restarts it with --moved when the first screenshot appears). The item, the tree's
// selection and the details follow the node by its namespace URI: nothing shows or watches the other namespace's
// node. The event
// item's Where clause names urn:world's event type by index (OFTYPE of the NodeId ns=3;s=EventType): after the
// restart it runs on urn:world's type at 4, so only urn:world's events arrive, and the Where box says 4.
const itemRows = () => $$('.zenk-monitoring-pane .zenk-monitored-item');
const cells = (row) => [...row.children].map((cell) => cell.textContent);
const COLUMN = { node: 1, value: 2, status: 4, updates: 12 };
const field = (container, label) => {
  const found = $$(`${container} label`).find((l) => l.textContent.startsWith(label));
  return found && document.getElementById(found.htmlFor);
};
const worldRow = () => $$('.zenk-tree-row').find((row) => row.textContent.trim() === 'Double (urn:world)');
const details = () => $('.zenk-node-details')?.textContent ?? '';
const messages = () => {
  const header = $$('.zenk-events-table .MuiDataGrid-columnHeader').find((h) => /(^|\/)Message$/.test(h.textContent.trim()));
  if (!header) return [];
  return $$(`.zenk-events-table .MuiDataGrid-cell[data-field="${header.getAttribute('data-field')}"]`).map((cell) => cell.textContent.trim());
};
const eventsState = () => $('.zenk-events-state')?.textContent ?? '';
const onlyWorldEvents = (count) => {
  const seen = messages();
  const other = seen.find((m) => m !== 'urn:world event');
  if (other) return `an event of another type is shown: ${other}`;
  return seen.length >= count;
};
const state = { eventsBefore: 0 };
const onlyItem = (node) => {
  const rows = itemRows();
  if (rows.length !== 1) return rows.length > 1 ? `${rows.length} item rows` : false;
  const c = cells(rows[0]);
  if (c[COLUMN.value].includes('-7.25')) return `the item shows the other namespace's value: ${c.join(' | ')}`;
  return c[COLUMN.node] === node && c[COLUMN.status].startsWith('Good') && c[COLUMN.value].includes('1.5');
};

runScenario([
  ...connectStages(),
  once('select Double (urn:world)', () => {
    if (!worldRow()) return false;
    clickOn(worldRow());
  }, () => details().includes('ns=3;s=Double')),
  ['Monitoring tab', () => openTab('Monitoring')],
  ['node id typed', () => {
    const box = field('.zenk-monitoring-pane', 'Node ids');
    if (!box) return false;
    typeInto(box, 'ns=3;s=Double');
    return box.value === 'ns=3;s=Double';
  }],
  once('add', () => clickOn($('.zenk-add-items')), () => itemRows().length === 1),
  ['urn:world Double monitored at index 3', () => onlyItem('ns=3;s=Double')],
  ['Events tab', () => openTab('Events')],
  ['Where typed', () => {
    const box = $('.zenk-where-text');
    if (!box) return false;
    typeInto(box, 'OFTYPE {"UaType":17,"Value":"ns=3;s=EventType"}');
    return !$('.zenk-where-error');
  }],
  once('subscribe', () => {
    const button = $('.zenk-events-apply');
    if (!button || button.disabled) return false;
    clickOn(button);
  }, () => {
    if (/Bad|not created/.test(eventsState())) return `item refused: ${eventsState()}`;
    return eventsState().startsWith('Monitoring');
  }),
  ['urn:world events only', () => onlyWorldEvents(3)],
  ['Monitoring tab again', () => openTab('Monitoring')],
  shot('web-scenario-namespaces-1-before'),

  // The server restarts with urn:world at index 4.
  ['connection lost', () => ($('.zenk-connection-button')?.textContent ?? '') === 'Automatic Retry'],
  ['session back', () => ($('.zenk-connection-button')?.textContent ?? '') === 'Disconnect'],
  ['the item follows urn:world to index 4', () => onlyItem('ns=4;s=Double')],
  ['the tree row carries the new index', () => worldRow()?.dataset.nodeId === 'ns=4;s=Double' || false],
  ['the details show the node under its new index', () => {
    const text = details();
    if (text.includes('-7.25')) return `the details show the other namespace's value: ${text}`;
    return text.includes('ns=4;s=Double');
  }],
  ['Events tab after the restart', () => openTab('Events')],
  ['the event item restored', () => {
    if (/Bad|not restored/.test(eventsState())) return `the pane says: ${eventsState()}`;
    return eventsState().includes('restored after the connection was lost');
  }],
  ['the Where box names urn:world at index 4', () => {
    const text = $('.zenk-where-text')?.value ?? '';
    return text.includes('ns=4;s=EventType') || (text.includes('ns=3;') ? `the Where box still says ${text}` : false);
  }],
  ['event count before', () => ((state.eventsBefore = messages().length), true)],
  ['urn:world events arrive again, and no others', () => onlyWorldEvents(state.eventsBefore + 3)],
  shot('web-scenario-namespaces-3-events'),
  ['Monitoring tab once more', () => openTab('Monitoring')],
  ['no row of the other namespace', () => !itemRows().some((row) => cells(row)[COLUMN.value].includes('-7.25')) || 'a row shows -7.25'],
  shot('web-scenario-namespaces-2-after'),
], 'the item, the selection, the details and the event filter followed urn:world to its new index');
