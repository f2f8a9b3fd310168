// The address-space tree across a server restart: Interop, Scalars and BigFolder are expanded, Scalars/Double is
// selected and a browse path resolved. The server then ends and comes back on the same port
// (with-restarted-server.sh stops it when the first screenshot appears): once the automatic retry brings the
// session back, the same nodes are expanded, Double is still selected with its details, and the browse path box
// holds its path. Then the keyboard: the focused row is the tree's active descendant, and Shift+F10 on it
// after the tree was scrolled far away brings it back into view with its menu.
const state = {};
const tree = () => $('.zenk-address-space-tree');
const expandedRow = (suffix) => treeRow(suffix)?.getAttribute('aria-expanded') === 'true';
const doubleRow = () => treeRow(';s=Scalar.Double');
const details = () => $('.zenk-node-details')?.textContent ?? '';
const browsePath = () => fieldInput('.zenk-browse-path', 'Browse path');
const buttonText = () => $('.zenk-connection-button')?.textContent ?? '';
const active = () => document.getElementById(tree()?.getAttribute('aria-activedescendant') ?? '');
const key = (init) => void tree().dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));

runScenario([
  ...connectStages(),
  expandNode(';s=Interop'),
  expandNode(';s=Scalars'),
  expandNode(';s=BigFolder'),
  ['a browse path typed', () => {
    if (!browsePath()) return false;
    typeInto(browsePath(), '/2:Interop/2:Counter');
    return browsePath().value === '/2:Interop/2:Counter';
  }],
  once('resolve', () => clickOn($('.zenk-browse-path-resolve')), () => ($('.zenk-browse-path-outcome')?.textContent ?? '').includes(';s=Counter')),
  selectNode(';s=Scalar.Double'),
  ['the details show Double', () => details().includes('Scalar.Double')],
  shot('web-scenario-tree-reconnect-1-before'),

  // The server ends now; the tree waits for the session.
  ['connection lost', () => buttonText() === 'Automatic Retry'],
  shot('web-scenario-tree-reconnect-2-lost'),

  // The automatic retry brings the session back: what was open is open again.
  ['session back', () => buttonText() === 'Disconnect'],
  ['the expanded nodes are expanded again', () => [';i=85', ';s=Interop', ';s=Scalars', ';s=BigFolder'].every(expandedRow) && Boolean(treeRow(';s=BigFolder.Child0000'))],
  ['Double is still selected', () => doubleRow()?.getAttribute('aria-selected') === 'true'],
  ['its details are shown again', () => details().includes('Scalar.Double') && /Good/.test(details())],
  // Its target line went when Double was viewed (it names Counter): it must not come back with the session.
  ['the browse path box holds its path', () => {
    if (browsePath()?.value !== '/2:Interop/2:Counter') return `the browse path is ${JSON.stringify(browsePath()?.value)}`;
    return !$('.zenk-browse-path-outcome') || `an outcome of another node: ${$('.zenk-browse-path-outcome').textContent}`;
  }],
  shot('web-scenario-tree-reconnect-3-restored'),

  // The keyboard: the focused row is announced as the tree's active descendant.
  ['focus the tree', () => {
    tree().focus();
    return document.activeElement === tree();
  }],
  once('ArrowDown', () => key({ key: 'ArrowDown' }), () => Boolean(active()) && active().getAttribute('aria-selected') === 'true' && active() !== doubleRow()),
  ['the active row has its level', () => {
    state.activeId = active().id;
    state.activeNode = active().dataset.nodeId;
    return active().getAttribute('aria-level') === '5' || `aria-level ${active().getAttribute('aria-level')}`;
  }],
  ['scrolled far away', () => {
    tree().scrollTop = 8000;
    return !document.getElementById(state.activeId) && !tree().hasAttribute('aria-activedescendant');
  }],
  once('Shift+F10', () => key({ key: 'F10', shiftKey: true }), () => Boolean($('.zenk-tree-menu [role=menuitem]'))),
  ['the row is back in view beside its menu', () => {
    const row = document.getElementById(state.activeId);
    if (!row) return 'the focused row is not on screen';
    const box = row.getBoundingClientRect();
    const area = tree().getBoundingClientRect();
    return (box.top >= area.top && box.bottom <= area.bottom && row.dataset.nodeId === state.activeNode) || 'the row is outside the tree';
  }],
  shot('web-scenario-tree-reconnect-4-menu'),
], 'the tree, its selection and the browse path came back after the server restarted; Shift+F10 opened the menu of a scrolled-away row', { triesPerStage: 800 });
