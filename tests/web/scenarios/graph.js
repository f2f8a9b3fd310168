// Draws the reference graph of the fixture's Interop folder, checks its routed edges and legend, and
// exports it as SVG, PNG and PDF, then cancels a large graph; with-folder.sh checks the files afterwards.
const row = (suffix) => $$('.zenk-tree-row').find((r) => r.dataset.nodeId.endsWith(suffix));
const expand = (suffix) => () => {
  const r = row(suffix);
  if (!r) return false;
  if (r.getAttribute('aria-expanded') === 'false') clickOn(r.firstElementChild);
  return r.getAttribute('aria-expanded') === 'true';
};
const exported = (format) => () => {
  const status = $('.zenk-graph-export-status')?.textContent ?? '';
  if (status.includes('failed') || status.includes('too large')) return status;
  return status === `${format} export finished.`;
};
const exportAs = (format) => () => {
  const button = byText('.zenk-graph-export button', format);
  if (!button || button.disabled) return false;
  clickOn(button);
  return true;
};
// Picks an entry of a select field of the pane.
const choose = (selector, value) => () => chooseIn(selector, value);
runScenario([
  ...connectStages(),
  ['Objects expanded', expand('i=85')],
  ['Interop selected', () => {
    const r = row(';s=Interop');
    if (!r) return false;
    clickOn(r);
    return r.getAttribute('aria-selected') === 'true';
  }],
  ['Graph tab', () => {
    const tab = tabs().find((t) => t.textContent === 'Graph');
    if (!tab) return 'no Graph tab';
    clickOn(tab);
    return selectedTab() === 'Graph';
  }],
  ['graph drawn and routed', () => {
    if ($('.zenk-graph-progress') || !$('.zenk-graph-status')) return false;
    const notes = $('.zenk-graph-status').textContent;
    if (notes.includes('without routing')) return `edges not routed: ${notes}`;
    const ids = $$('.zenk-graph-node').map((n) => n.dataset.nodeId);
    if (!ids.some((id) => id.endsWith(';s=Methods')) || !ids.includes('ns=0;i=85')) return false;
    if ($$('.zenk-graph-edge').length < 4) return 'too few edges';
    return $$('.zenk-graph-legend').some((l) => l.textContent.includes('HasComponent'));
  }],
  shot('web-graph-pane'),
  ['SVG export sent', exportAs('SVG')],
  ['SVG exported', exported('SVG')],
  ['PNG export sent', exportAs('PNG')],
  ['PNG exported', exported('PNG')],
  ['PDF export sent', exportAs('PDF')],
  ['PDF exported', exported('PDF')],
  // A large graph shows its progress and can be cancelled while it is browsed or routed.
  ['depth 4 chosen', choose('.zenk-graph-depth', '4')],
  ['1000 nodes allowed', choose('.zenk-graph-max-nodes', '1000')],
  ['large graph in progress', () => Boolean($('.zenk-graph-progress'))],
  shot('web-graph-progress'),
  ['cancelled', () => {
    const cancel = $('.zenk-graph-cancel');
    if (cancel) clickOn(cancel);
    return cancel ? true : 'the graph was done before it could be cancelled';
  }],
  ['partial graph kept', () => {
    const cancel = $('.zenk-graph-cancel'); // routing what browsing found before its cancel
    if (cancel) clickOn(cancel);
    if ($('.zenk-graph-progress')) return false;
    const status = $('.zenk-graph-status').textContent;
    return /(Browsing|Routing) cancelled/.test(status) && $$('.zenk-graph-node').length > 0 ? true : `status ${status}`;
  }],
], 'drew, routed and exported the reference graph of Interop as SVG, PNG and PDF, and cancelled a large graph');
