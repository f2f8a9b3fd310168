// Connection faults as a user meets them: a click beside the Connection dialog keeps it and what was typed;
// an address where nothing listens is named as unreachable, SecureChannel Info then shows the channel closed;
// the next good session clears the failure from the top bar; a refused certificate is explained in the top bar,
// Explore and the connection dialog.

const unreachableUrl = 'opc.tcp://127.0.0.1:1';
const buttonLabel = () => $('.zenk-connection-button')?.textContent ?? '';
const openTool = (name) => [
  once(`Tools menu for ${name}`, () => clickOn($('.zenk-tools-button')), () => Boolean($('.zenk-tools-menu [role=menuitem]'))),
  once(`open ${name}`, () => {
    const item = $$('.zenk-tools-menu [role=menuitem]').find((entry) => entry.textContent === name);
    if (!item) return false;
    clickOn(item);
  }, () => selectedTab().startsWith(name) && !$('.zenk-tools-menu [role=menuitem]')),
];
const showTab = (name) => once(`${name} tab`, () => clickOn(tabs().find((tab) => tab.textContent.startsWith(name))), () => selectedTab().startsWith(name));
// The rows of the shown SecureChannel Info table, by label.
const channelInfo = () => {
  const rows = $$('table tr').filter((row) => row.offsetParent !== null).map((row) => [...row.cells].map((cell) => cell.textContent));
  return Object.fromEntries(rows.filter((cells) => cells.length === 2));
};
const typeEndpoint = (url) => [`endpoint ${url}`, () => {
  const input = fieldInput('.zenk-connection-dialog', 'Endpoint URL');
  if (!input) return false;
  typeInto(input, url);
  return input.value === url;
}];
const pressConnect = (name, done) => once(name, () => {
  const button = byText('.zenk-connection-dialog button', 'Connect');
  if (!button || button.disabled) return false;
  clickOn(button);
}, done);

runScenario([
  ...connectStages(),
  ...openTool('SecureChannel Info'),
  ['channel open', () => channelInfo().State === 'Open' || false],
  once('disconnect', () => clickOn($('.zenk-connection-button')), () => buttonLabel() === 'Connect'),

  // A click beside the dialog (a press and release on its backdrop) leaves it open with the typed URL.
  once('dialog', () => clickOn($('.zenk-connection-settings')), () => Boolean($('.zenk-connection-dialog input'))),
  typeEndpoint(unreachableUrl),
  ['click beside the dialog', async () => {
    const container = $('.zenk-connection-dialog .MuiDialog-container');
    if (!container) return 'no dialog container';
    container.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    container.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
    clickOn(container);
    await new Promise((resolve) => setTimeout(resolve, 500));
    if (!$('.zenk-connection-dialog input')) return 'the dialog closed';
    const value = fieldInput('.zenk-connection-dialog', 'Endpoint URL')?.value;
    return value === unreachableUrl || `the URL reads ${value}`;
  }],

  // Nothing listens at the address: the top bar and the Explore tab say so; the channel shows closed.
  pressConnect('connect to nothing', () => ($('.zenk-connection-problem')?.textContent ?? '').includes(`not reachable at ${unreachableUrl}`)),
  ['status chip beside it', () => /^Bad\w+ 0x[0-9A-F]{8}$/.test($('.zenk-connection-status')?.textContent.trim() ?? '') || false],
  ['status chip on one line', () => {
    const chip = $('.zenk-connection-status');
    return chip.getBoundingClientRect().height <= 24 || `the chip is ${chip.getBoundingClientRect().height} px high`;
  }],
  showTab('SecureChannel Info'),
  ['channel shown closed', () => {
    const state = channelInfo().State;
    if (state === 'Open') return false; // read again after the state change
    return state === 'Closed' || `channel state ${state}`;
  }],
  shot('scenario-connection-unreachable'),
  showTab('Explore'),
  ['Explore says it too', () => ($('.zenk-connection-problem-text')?.textContent ?? '').includes('not reachable')],
  shot('scenario-connection-unreachable-explore'),

  // Stop the retries, connect to the server again: the failure goes.
  once('stop retrying', () => clickOn($('.zenk-connection-button')), () => buttonLabel() === 'Connect'),
  once('dialog again', () => clickOn($('.zenk-connection-settings')), () => Boolean($('.zenk-connection-dialog input'))),
  typeEndpoint(endpointUrl),
  pressConnect('connect to the server', () => buttonLabel() === 'Disconnect' && !$('.zenk-connection-dialog')),
  ['failure cleared', () => !$('.zenk-connection-status') && !$('.zenk-connection-problem')],
  showTab('SecureChannel Info'),
  ['channel open again', () => channelInfo().State === 'Open' || false],
  once('disconnect at last', () => clickOn($('.zenk-connection-button')), () => buttonLabel() === 'Connect'),
  ['no failure after a good session', () => !$('.zenk-connection-status') || `chip ${$('.zenk-connection-status').textContent}`],
  shot('scenario-connection-recovered'),
  // A server that refuses the workbench's certificate, or the user's password: the page says who must act.
  showTab('Explore'),
  once('certificate refused by the server', () => window.__zenkNativeReceive(JSON.stringify({ kind: 'notification', payload: [
    { type: 'clientState', state: 'error', resourcesInvalidated: false, status: 0x80130000, statusCodeName: 'BadSecurityChecksFailed' },
  ] })), () => ($('.zenk-connection-problem')?.textContent ?? '').includes('the server must trust it') &&
    ($('.zenk-connection-problem-text')?.textContent ?? '').includes('the server must trust it')),
  shot('scenario-connection-own-certificate-refused'),
  // Where the user connects again, the dialog says it too.
  once('dialog after the refusal', () => clickOn($('.zenk-connection-settings')),
    () => ($('.zenk-dialog-connection-problem')?.textContent ?? '').includes('the server must trust it')),
  shot('scenario-connection-own-certificate-refused-dialog'),
  once('dialog closed', () => clickOn(byText('.zenk-connection-dialog button', 'Cancel')), () => !$('.zenk-connection-dialog')),
  once('password refused', () => window.__zenkNativeReceive(JSON.stringify({ kind: 'notification', payload: [
    { type: 'clientState', state: 'error', resourcesInvalidated: false, status: 0x801f0000, statusCodeName: 'BadUserAccessDenied' },
  ] })), () => /refused the user (name or password|identity)/.test($('.zenk-connection-problem-text')?.textContent ?? '')),
  shot('scenario-connection-password-refused'),
], 'dialog kept on a click beside it, unreachable address named, channel closed, failure cleared');
