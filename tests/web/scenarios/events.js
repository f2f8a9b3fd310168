// Events against the shared node-opcua server: its periodic events (severities 100, 300, 500, 700, 900) on the
// Server object, filtered with a Where clause that only 500 and above pass; the Where text with an error
// underlined, the same condition as blocks and back as text, the Event History view fed by the pane, and the
// event types by name.
const severityCells = () => {
  const header = $$('.zenk-events-table .MuiDataGrid-columnHeader').find((h) => /(^|\/)Severity$/.test(h.textContent.trim()));
  if (!header) return [];
  const field = header.getAttribute('data-field');
  return $$(`.zenk-events-table .MuiDataGrid-cell[data-field="${field}"]`).map((cell) => Number(cell.textContent.trim()));
};
const whereText = () => $('.zenk-where-text');
// The editor renders a key after it (its underline layer then holds the text typed): what it says of a text is
// read once it shows that text.
const editorShows = (text) => (whereText()?.previousElementSibling?.textContent ?? '').replace(/\u00a0$/, '') === text;
const canonical = '(/Severity GREATERTHAN {"UaType":5,"Value":400})';
const wait = (ms) => new Promise((resolve) => setTimeout(() => resolve(true), ms));

runScenario([
  ...connectStages(),
  ['Events tab', () => {
    const tab = byText('[role=tab]', 'Events');
    if (!tab) return 'no Events tab';
    clickOn(tab);
    return selectedTab() === 'Events' && Boolean(whereText());
  }],
  ['syntax error underlined at its position', () => {
    typeInto(whereText(), '/Severity GREATERTHAN');
    const error = $('.zenk-where-error');
    if (!error || !$('.zenk-where-underline')) return false;
    return error.textContent === 'Column 22: expected an operand' ? true : `error text: ${error.textContent}`;
  }],
  ['Subscribe refused while the condition is wrong', () => ($('.zenk-events-apply').disabled ? true : 'Subscribe is enabled')],
  shot('web-scenario-events-where-error'),
  ['a comparison symbol and a plain number are accepted', () => {
    typeInto(whereText(), '/Severity > 400');
    if (!editorShows('/Severity > 400')) return false;
    return !$('.zenk-where-underline') && !$('.zenk-where-error') ? true : `error text: ${$('.zenk-where-error')?.textContent}`;
  }],
  ['an operand that is none names the accepted forms', () => {
    typeInto(whereText(), '/Severity > high');
    if (!editorShows('/Severity > high')) return false;
    const error = $('.zenk-where-error')?.textContent ?? '';
    return error.includes('a number such as 500') ? true : `error text: ${error}`;
  }],
  ['valid condition', () => {
    typeInto(whereText(), '/Severity GREATERTHAN {"UaType":5,"Value":400}');
    return !$('.zenk-where-underline') && !$('.zenk-where-error');
  }],
  ['visual builder', () => {
    if (!$('.zenk-where-visual')) clickOn($('.zenk-where-mode-visual'));
    const block = $('.zenk-where-block');
    if (!block) return false;
    const operator = block.querySelector('.zenk-where-operator')?.textContent ?? '';
    const literal = block.querySelector('.zenk-where-literal input')?.value;
    return operator.includes('GreaterThan') && literal === '400' ? true : `block shows ${operator} ${literal}`;
  }],
  ['a field of the event type added as a column', () => {
    if ($$('.zenk-events-fields .MuiChip-label').some((chip) => chip.textContent === '/ReceiveTime')) return true;
    const item = byText('[role=menuitem]', '/ReceiveTime');
    if (item) clickOn(item);
    else if ($$('[role=menuitem]').length > 0) return `the menu offers ${$$('[role=menuitem]').map((i) => i.textContent).join(', ')}`;
    else if ($('[role=menu]')) return false;
    else clickOn($('.zenk-events-type-fields'));
    return false;
  }],
  ['subscribe', () => {
    const button = $('.zenk-events-apply');
    if (button.disabled) return false;
    clickOn(button);
    return true;
  }],
  ['monitoring', () => {
    const text = $('.zenk-events-state')?.textContent ?? '';
    if (/Bad|not created/.test(text)) return `item refused: ${text}`;
    return text.startsWith('Monitoring');
  }],
  ['only events of severity 500 and above', () => {
    const severities = severityCells();
    if (severities.some((s) => !(s > 400))) return `an excluded event is shown: ${severities.join(', ')}`;
    return [500, 700, 900].every((s) => severities.includes(s));
  }],
  shot('web-scenario-events-visual'),
  ['back to text keeps the condition', () => {
    if (!whereText()) clickOn($('.zenk-where-mode-text'));
    const text = whereText();
    if (!text) return false;
    return text.value === canonical ? true : `text is ${text.value}`;
  }],
  shot('web-scenario-events-text'),
  ['nested condition as blocks', () => {
    if (!$('.zenk-where-visual')) {
      typeInto(whereText(), '(/Severity GREATERTHAN {"UaType":5,"Value":400}) AND ((/Message LIKE {"UaType":21,"Value":{"Text":"Periodic%"}}) OR (NOT (ISNULL /SourceNode)))');
      clickOn($('.zenk-where-mode-visual'));
    }
    const refused = $('.zenk-where-switch-error');
    if (refused) return `not shown as blocks: ${refused.textContent}`;
    const blocks = $$('.zenk-where-block').map((block) => block.getAttribute('data-block-id'));
    if (blocks.length === 0) return false;
    return blocks.join(' ') === 'q0 q1 q2 q3 q4 q5' ? true : `blocks ${blocks.join(' ')}`;
  }],
  shot('web-scenario-events-visual-nested'),
  ['Event History opened', () => {
    if (!window.__eventsHistoryAsked) {
      window.__eventsHistoryAsked = true;
      clickOn($('.zenk-events-history'));
    }
    return Boolean($('.zenk-events-history-live'));
  }],
  ['Event History rendered', () => wait(1000)],
  shot('web-scenario-event-history@event-history'),
  ['events still filtered', () => {
    const severities = severityCells();
    return severities.length > 0 && severities.every((s) => s > 400) ? true : `severities ${severities.join(', ')}`;
  }],
  // The EventType column names the server's event type, with its node id beside the name.
  ['event types by name', () => {
    const header = $$('.zenk-events-table .MuiDataGrid-columnHeader').find((h) => /(^|\/)EventType$/.test(h.textContent.trim()));
    if (!header) return 'no EventType column';
    const field = header.getAttribute('data-field');
    const types = $$(`.zenk-events-table .MuiDataGrid-cell[data-field="${field}"]`).map((cell) => cell.textContent.trim());
    if (types.length === 0) return false;
    if (types.some((text) => !text.includes('('))) return false; // the name is still being read
    return types.every((text) => /^InteropEventType \(ns=\d+;[isgb]=.+\)$/.test(text)) || `event types ${types.join(', ')}`;
  }],
  shot('web-scenario-events-types'),
], 'events filtered by the Where clause, shown as text, blocks and in Event History');
