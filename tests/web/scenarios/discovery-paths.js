// Discovery and paths against the shared node-opcua server: a browse path resolved from the Objects folder selects
// its target in the tree, a path to nothing answers in place; node-opcua offers no address-space editing and the
// Add node dialog says so; a pasted value is normalised into the editor and written; the event item pauses (no
// events arrive) and resumes (they come back) without being deleted; the Discovery tab asks the server for the
// servers on its network and to register a server, answers in place, and stops waiting on Cancel.
const wait = (ms) => new Promise((resolve) => setTimeout(() => resolve(true), ms));
const visible = (selector) => $$(selector).find((element) => element.offsetParent !== null);
const eventCount = () => Number(/^(\d+) events/.exec($('.zenk-events-count')?.textContent ?? '')?.[1] ?? -1);
const chooseNative = (select, value) => {
  if (!select) return false;
  select.value = value;
  select.dispatchEvent(new Event('change', { bubbles: true }));
  return select.value === value;
};
const press = (selector, done) => once(`press ${selector}`, () => {
  const button = visible(selector);
  if (!button || button.disabled) return false;
  clickOn(button);
}, done);
const typePath = (path) => [`path ${path}`, () => {
  const input = $('.zenk-browse-path-text input');
  if (!input) return false;
  typeInto(input, path);
  return input.value === path;
}];
const openTool = (name) => [
  once(`Tools menu for ${name}`, () => clickOn($('.zenk-tools-button')), () => Boolean($('.zenk-tools-menu [role=menuitem]'))),
  once(`open ${name}`, () => {
    const item = $$('.zenk-tools-menu [role=menuitem]').find((entry) => entry.textContent === name);
    if (!item) return false;
    clickOn(item);
  }, () => selectedTab().startsWith(name) && !$('.zenk-tools-menu [role=menuitem]')),
];
const registrationField = (key, text) => [`registration ${key}`, () => {
  const input = $(`.zenk-registration-${key}`);
  if (!input) return false;
  typeInto(input, text);
  return input.value === text;
}];
// A discovery answer in place once the progress is gone: the service unsupported, else the text fails the run.
const answered = (selector, service) => {
  if (visible('.zenk-discovery-progress')) return false;
  const text = $$(selector).map((element) => element.textContent).join(' ');
  if (!text) return false;
  return (text.includes('BadServiceUnsupported') && text.includes(`offer ${service}.`)) || `${service} answered: ${text}`;
};
let pausedCount = -1;

runScenario([
  ...connectStages(),
  // Browse path: Objects/Server/ServerStatus/State, expanded in the tree and selected.
  typePath('/0:Server/0:ServerStatus/0:State'),
  press('.zenk-browse-path-resolve', () => {
    const outcome = $('.zenk-browse-path-outcome')?.textContent ?? '';
    if (/Bad\w+/.test(outcome)) return `resolve failed: ${outcome}`;
    return treeRow(';i=2259')?.getAttribute('aria-selected') === 'true' && ($('.zenk-node-details')?.textContent ?? '').includes('i=2259');
  }),
  ['the way expanded', () => ['i=2253', 'i=2256'].every((id) => treeRow(`;${id}`)?.getAttribute('aria-expanded') === 'true')],
  shot('web-scenario-browse-path'),
  typePath('/0:Server/0:NoSuchNode'),
  press('.zenk-browse-path-resolve', () => {
    const outcome = $('.zenk-browse-path-outcome')?.textContent ?? '';
    return /Bad\w+/.test(outcome) && !outcome.includes('Target');
  }),
  ['the selection stays', () => treeRow(';i=2259')?.getAttribute('aria-selected') === 'true'],
  shot('web-scenario-browse-path-no-match'),
  // node-opcua refuses address-space editing: the dialog says so and stays open.
  once('Add node from the Objects menu', () => {
    const row = treeRow(';i=85');
    if (!row) return false;
    const box = row.getBoundingClientRect();
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: box.left + 40, clientY: box.top + 10 }));
  }, () => {
    if ($('.zenk-add-node-dialog')) return true;
    const entry = byText('.zenk-tree-menu [role=menuitem]', 'Add node…');
    if (entry) clickOn(entry);
    return false;
  }),
  ['browse name', () => {
    const input = fieldInput('.zenk-add-node-dialog', 'Browse name');
    if (!input) return false;
    typeInto(input, '1:Added');
    return [...($('.zenk-add-node-attributes')?.querySelectorAll('input') ?? [])].some((field) => field.value === 'Added');
  }],
  press('.zenk-add-node-submit', () => {
    const text = $('.zenk-edit-outcome')?.textContent ?? '';
    if (!text) return false;
    return text.includes('BadServiceUnsupported') || `refused with ${text}`;
  }),
  shot('web-scenario-edit-unsupported'),
  once('dialog closed', () => clickOn(byText('.zenk-node-edit-dialog button', 'Cancel')), () => !$('.zenk-node-edit-dialog')),
  // A pasted Variant normalised into the Double's editor and written; a string refused in place.
  expandNode(';s=Interop'),
  expandNode(';s=Scenario'),
  selectNode(';s=Scenario.Double'),
  detailTab('Value'),
  ['paste a Variant', () => {
    const text = $('.zenk-paste-value-text');
    if (!text) return false;
    typeInto(text, '{"UaType":11,"Value":7.5}');
    return chooseNative($('.zenk-paste-value select'), 'variant');
  }],
  press('.zenk-paste-value-normalise', () => {
    const outcome = $('.zenk-paste-value-outcome');
    if (outcome) return `refused: ${outcome.textContent}`;
    return $('.zenk-value-editor input')?.value === '7.5';
  }),
  press('.zenk-value-editor button.MuiButton-contained', () => statusIn('.zenk-write-outcome')),
  ['paste a string as a bare value', () => {
    typeInto($('.zenk-paste-value-text'), '"not a number"');
    return chooseNative($('.zenk-paste-value select'), 'raw');
  }],
  press('.zenk-paste-value-normalise', () => /Bad\w+/.test($('.zenk-paste-value-outcome')?.textContent ?? '')),
  ['the editor kept the value', () => $('.zenk-value-editor input')?.value === '7.5'],
  shot('web-scenario-paste-value'),
  // Events: paused as Disabled, none arrive; resumed, they come back.
  once('Events tab', () => clickOn(byText('[role=tab]', 'Events')), () => selectedTab() === 'Events'),
  press('.zenk-events-apply', () => ($('.zenk-events-state')?.textContent ?? '').startsWith('Monitoring')),
  ['events arrive', () => eventCount() >= 2],
  ['pause as Disabled', () => chooseNative($('.zenk-events-pause-mode'), '0')],
  press('.zenk-events-pause-item', () => ($('.zenk-events-state')?.textContent ?? '').startsWith('Paused (Disabled)')),
  ['late notifications settle', () => wait(1500)],
  ['count while paused', () => {
    pausedCount = eventCount();
    return pausedCount >= 0;
  }],
  ['no events while paused', () => wait(3000)],
  ['count unchanged', () => (eventCount() === pausedCount ? true : `${eventCount() - pausedCount} events arrived while paused`)],
  shot('web-scenario-events-paused'),
  press('.zenk-events-resume-item', () => ($('.zenk-events-state')?.textContent ?? '').startsWith('Monitoring')),
  ['events come back', () => eventCount() >= pausedCount + 2],
  shot('web-scenario-events-resumed'),
  // Discovery: the network records and a registration, each answered in place; Cancel stops waiting.
  ...openTool('Discovery'),
  ['Discovery URL', () => {
    const input = visible('.zenk-discovery input');
    if (!input) return false;
    typeInto(input, endpointUrl);
    return input.value === endpointUrl;
  }],
  // node-opcua's server is no discovery server: it answers the three discovery services BadServiceUnsupported.
  press('.zenk-find-on-network', () => answered('.zenk-network-outcome', 'FindServersOnNetwork')),
  registrationField('serverUri', 'urn:zenk-orvel:scenario:registered'),
  registrationField('productUri', 'urn:zenk-orvel:scenario'),
  registrationField('serverName', 'Scenario server'),
  registrationField('discoveryUrls', 'opc.tcp://127.0.0.1:4999'),
  press('.zenk-register-server', () => answered('.zenk-registration-outcome', 'RegisterServer')),
  shot('web-scenario-discovery'),
  // Cancel right after the request leaves: the progress shows until the page re-renders, before any answer.
  ['RegisterServer2, then Cancel', async () => {
    const button = visible('.zenk-register-server2');
    if (!button || button.disabled) return false;
    clickOn(button);
    for (let i = 0; i < 3; i++) await new Promise((resolve) => queueMicrotask(resolve));
    const cancel = visible('.zenk-discovery-registration .zenk-discovery-cancel');
    if (!cancel) return 'no Cancel while registering';
    clickOn(cancel);
    return true;
  }],
  ['stopped waiting', () => ($('.zenk-registration-outcome')?.textContent ?? '').includes('BadRequestCancelledByClient')],
  ['RegisterServer2 again', () => wait(200)],
  press('.zenk-register-server2', () => {
    const text = $('.zenk-registration-outcome')?.textContent ?? '';
    return !text.includes('BadRequestCancelledByClient') && answered('.zenk-registration-outcome', 'RegisterServer2');
  }),
  shot('web-scenario-discovery-registration'),
], () => `resolved a browse path, paused and resumed events, normalised a pasted value, discovery answered in place (network: ${$$('.zenk-network-outcome').map((e) => e.textContent).join(' ')}; registration: ${$('.zenk-registration-outcome')?.textContent})`);
