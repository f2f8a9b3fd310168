// Controls stay under the mouse while the user works: resolving a browse path does not push the node details
// down, subscribing to events moves none of the Events controls (while the item is made and once it reports),
// and the Monitoring item editor keeps its fields in place whichever item, short or long named, is selected.

const rect = (element) => {
  const box = element.getBoundingClientRect();
  return `${Math.round(box.left)},${Math.round(box.top)} ${Math.round(box.width)}x${Math.round(box.height)}`;
};
const seen = { details: '', controls: null, controlStates: [], editor: '' };
const detailsTop = () => {
  const details = $('.zenk-node-details');
  return details ? Math.round(details.getBoundingClientRect().top) : null;
};
const eventControls = () => ['.zenk-events-apply', '.zenk-events-stop', '.zenk-events-pause-mode', '.zenk-events-mode-toggle', '.zenk-events-history', '.zenk-events-notifier']
  .map((selector) => ($(selector) ? `${selector} ${rect($(selector))}` : `${selector} missing`)).join('; ');
const editorFields = () => ['.zenk-edit-settings', '.zenk-apply-settings'].map((selector) => ($(selector) ? rect($(selector)) : 'missing')).join('; ');
const monitoredRow = (name) => $$('.zenk-monitored-item').find((row) => row.firstElementChild?.textContent === name);
// Types into the field; the text may be a function, asked when the stage runs.
const field = (selector, text) => [`type into ${selector}`, () => {
  const input = $(selector);
  const value = typeof text === 'function' ? text() : text;
  if (!input || !value) return false;
  typeInto(input, value);
  return input.value === value;
}];

runScenario([
  ...connectStages(),
  once('Interop expanded', () => clickOn(treeRow(';s=Interop').firstElementChild), () => Boolean(treeRow(';s=HistoryLarge'))),
  selectNode(';i=2253'),
  ['node details placed', () => {
    seen.details = detailsTop();
    return seen.details !== null;
  }],
  field('.zenk-browse-path-start input', 'ns=0;i=2253'),
  field('.zenk-browse-path-text input', '/0:ServerStatus'),
  once('resolve', () => clickOn($('.zenk-browse-path-resolve')), () => ($('.zenk-browse-path-outcome')?.textContent ?? '').startsWith('Target')),
  ['node details not pushed down by the target line', () => {
    if (!($('.zenk-node-details')?.textContent ?? '').includes('i=2256')) return false;
    return detailsTop() === seen.details || `the node details moved from ${seen.details} to ${detailsTop()}`;
  }],
  shot('scenario-steady-browse-path'),

  once('Events tab', () => clickOn(byText('[role=tab]', 'Events')), () => selectedTab() === 'Events' && Boolean($('.zenk-events-apply'))),
  ['Events controls placed', () => {
    seen.controls = eventControls();
    return !seen.controls.includes('missing') || seen.controls;
  }],
  shot('scenario-steady-events-idle'),
  // Each poll while the item is made and once it reports sees the controls where they were.
  once('subscribe', () => clickOn($('.zenk-events-apply')), () => {
    seen.controlStates.push(eventControls());
    return ($('.zenk-events-state')?.textContent ?? '').startsWith('Monitoring');
  }),
  ['Events controls where they were', () => {
    const moved = [...seen.controlStates, eventControls()].find((state) => state !== seen.controls);
    return !moved || `the controls moved from ${seen.controls} to ${moved}`;
  }],
  shot('scenario-steady-events-subscribed'),
  once('stop', () => clickOn($('.zenk-events-stop')), () => ($('.zenk-events-state')?.textContent ?? '') === 'Not subscribed'),
  ['Events controls still where they were', () => eventControls() === seen.controls || `the controls moved to ${eventControls()}`],

  once('Monitoring tab', () => clickOn(byText('[role=tab]', 'Monitoring')), () => selectedTab() === 'Monitoring' && Boolean($('.zenk-monitoring-pane'))),
  field('.zenk-monitoring-pane textarea:not([aria-hidden])', () => [';s=Counter', ';s=HistoryLarge'].map((id) => treeRow(id)?.dataset.nodeId).join('\n')),
  once('add', () => clickOn($('.zenk-add-items')), () => Boolean(monitoredRow('Counter') && monitoredRow('HistoryLarge'))),
  once('select Counter', () => clickOn(monitoredRow('Counter')), () => ($('.zenk-item-settings')?.textContent ?? '').startsWith('Counter')),
  ['item editor placed', () => {
    seen.editor = editorFields();
    return !seen.editor.includes('missing') || seen.editor;
  }],
  shot('scenario-steady-editor-short'),
  once('select HistoryLarge', () => clickOn(monitoredRow('HistoryLarge')), () => ($('.zenk-item-settings')?.textContent ?? '').startsWith('HistoryLarge')),
  ['item editor fields where they were', () => editorFields() === seen.editor || `the editor moved from ${seen.editor} to ${editorFields()}`],
  shot('scenario-steady-editor-long'),
], 'browse path, events and item editor controls stay in place');
