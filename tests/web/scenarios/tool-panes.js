// The tool panes against the server: Discovery, Namespaces, SecureChannel Info, Session Info, the Value
// Editor's encodings, Settings with the application settings and the PKI section, node shortcuts, and a bad
// endpoint URL in the Connection dialog; a screenshot of each.

const openTool = (name) => [
  once(`Tools menu for ${name}`, () => clickOn($('.zenk-tools-button')), () => Boolean($('.zenk-tools-menu [role=menuitem]'))),
  once(`open ${name}`, () => {
    const item = $$('.zenk-tools-menu [role=menuitem]').find((entry) => entry.textContent === name);
    if (!item) return false;
    clickOn(item);
  }, () => selectedTab().startsWith(name) && !$('.zenk-tools-menu [role=menuitem]')),
];
const pressIn = (container, label) => once(`${label}`, () => {
  const button = byText(`${container} button`, label);
  if (!button || button.disabled) return false;
  clickOn(button);
}, () => true);
const visible = (selector) => $$(selector).find((element) => element.offsetParent !== null);
const encodedField = () => visible('.zenk-encoded-value textarea:not([readonly])') ?? visible('.zenk-encoded-value textarea');

runScenario([
  ...connectStages(),
  // Connection dialog: a URL that is no endpoint URL is refused before anything is sent.
  once('dialog again', () => clickOn($('.zenk-connection-settings')), () => Boolean($('.zenk-connection-dialog input'))),
  ['bad endpoint URL', () => {
    const input = fieldInput('.zenk-connection-dialog', 'Endpoint URL');
    typeInto(input, 'http://127.0.0.1:4840');
    const connect = byText('.zenk-connection-dialog button', 'Connect');
    return ($('.zenk-connection-dialog').textContent.includes('An endpoint URL has the form opc.tcp://host:port') && connect.disabled) || false;
  }],
  shot('scenario-connection-bad-url'),
  once('dialog closed', () => clickOn(byText('.zenk-connection-dialog button', 'Cancel') ?? byText('.zenk-connection-dialog button', 'Close')),
    () => !$('.zenk-connection-dialog')),
  ...openTool('Discovery'),
  // Opened while connected, the Discovery URL is the connected endpoint's.
  ['Discovery URL', () => {
    const input = visible('.zenk-discovery input');
    if (!input) return false;
    return input.value === endpointUrl || `the Discovery URL starts as ${input.value}, not ${endpointUrl}`;
  }],
  pressIn('.zenk-discovery', 'Get endpoints'),
  pressIn('.zenk-discovery', 'Find servers'),
  ['endpoints listed', () => $$('.zenk-discovery [role=row]').length >= 3 &&
    ($('.zenk-discovery').textContent.includes('None') || $('.zenk-discovery').textContent.includes('Sign'))],
  shot('scenario-discovery'),
  ...openTool('Namespaces'),
  pressIn('.zenk-namespaces', 'Read the namespace array'),
  ['namespaces listed', () => ($('.zenk-namespaces')?.textContent ?? '').includes('0: http://opcfoundation.org/UA/')],
  shot('scenario-namespaces'),
  ...openTool('SecureChannel Info'),
  once('SecureChannel refresh', () => clickOn(byText('button', 'Refresh')), () => $$('table td').length > 2),
  shot('scenario-securechannel-info'),
  ...openTool('Session Info'),
  once('Session refresh', () => {
    const button = $$('button').filter((b) => b.textContent === 'Refresh' && b.offsetParent !== null)[0];
    if (!button) return false;
    clickOn(button);
  }, () => $$('table').some((table) => table.offsetParent !== null && table.querySelectorAll('td').length > 2)),
  shot('scenario-session-info'),
  ...openTool('Value Editor'),
  ['Value Editor: Int32 7', () => {
    const input = visible('.zenk-value-editor-tool input[data-type-id]');
    if (!input) return false;
    typeInto(input, '7');
    return ($('.zenk-variant-json')?.textContent ?? '') === '{"UaType":6,"Value":7}';
  }],
  once('encode', () => clickOn($('.zenk-encode-button')), () => encodedField()?.value === 'BwAAAA=='),
  ['spoil the value', () => {
    typeInto($('.zenk-value-editor-tool input[data-type-id]'), '1');
    return $('.zenk-variant-json').textContent === '{"UaType":6,"Value":1}';
  }],
  once('decode', () => clickOn($('.zenk-decode-button')), () => $('.zenk-variant-json').textContent === '{"UaType":6,"Value":7}'),
  ['text that is no number', () => {
    typeInto($('.zenk-value-editor-tool input[data-type-id]'), 'seven');
    return $('.zenk-value-editor-tool').textContent.includes('Int32 needs a whole number') && $('.zenk-encode-button').disabled;
  }],
  ['encoded text that is cut short', () => {
    typeInto(encodedField(), 'BwA=');
    return encodedField().value === 'BwA=';
  }],
  once('decode refused', () => clickOn($('.zenk-decode-button')), () => statusIn('.zenk-encoding-error', 'Bad')),
  shot('scenario-value-editor-encodings'),
  // Settings: the application settings checked as typed and saved; the PKI lists.
  once('open Settings', () => clickOn($('.zenk-settings-button')), () => Boolean($('.zenk-settings-pane .zenk-pki-section'))),
  ['history limit 0 refused', () => {
    const input = $('.zenk-app-settings input[data-field=historyLimit]');
    if (!input) return false;
    typeInto(input, '0');
    return $('.zenk-app-settings').textContent.includes('A whole number from 1 to 20') && $('.zenk-app-settings-save').disabled;
  }],
  ['history limit 7', () => {
    typeInto($('.zenk-app-settings input[data-field=historyLimit]'), '7');
    return !$('.zenk-app-settings-save').disabled;
  }],
  once('save settings', () => clickOn($('.zenk-app-settings-save')), () => {
    const text = $('.zenk-app-settings-outcome')?.textContent ?? '';
    if (/Bad\w+/.test(text)) return `save failed: ${text}`;
    return text === 'Saved' || (/Good/.test(text) && `a bare status after Save: ${text}`);
  }),
  ['PKI lists', () => Boolean($('.zenk-pki-own')) && Boolean($('.zenk-pki-trusted')) && Boolean($('.zenk-pki-rejected'))],
  shot('scenario-settings-pki'),
  once('close Settings', () => clickOn($('[aria-label="Close Settings"]')), () => !$('.zenk-settings-pane')),
  // Node shortcuts: the star of the selected node.
  once('Explore', () => clickOn(tabs()[0]), () => selectedTab() === 'Explore'),
  expandNode(';s=Interop'),
  selectNode(';s=Counter'),
  once('add a shortcut', () => clickOn($('.zenk-shortcut-toggle')), () => $('.zenk-shortcut-toggle')?.getAttribute('aria-pressed') === 'true'),
  shot('scenario-node-shortcut'),
], 'Discovery, Namespaces, SecureChannel and Session Info, Value Editor encodings, Settings and shortcuts');
