// Discovery against the program's own simulation server, which is a discovery server too: a server registered
// with RegisterServer2 and its mDNS configuration shows among the servers on the network with its record id and
// capabilities; a capability filter it does not match leaves it out; RegisterServer answers Good in place.
const visible = (selector) => $$(selector).find((element) => element.offsetParent !== null);
const openTool = (name) => [
  once(`Tools menu for ${name}`, () => clickOn($('.zenk-tools-button')), () => Boolean($('.zenk-tools-menu [role=menuitem]'))),
  once(`open ${name}`, () => {
    const item = $$('.zenk-tools-menu [role=menuitem]').find((entry) => entry.textContent === name);
    if (!item) return false;
    clickOn(item);
  }, () => selectedTab().startsWith(name) && !$('.zenk-tools-menu [role=menuitem]')),
];
const field = (selector, text) => [`${selector} ${text}`, () => {
  const input = $(selector);
  if (!input) return false;
  typeInto(input, text);
  return input.value === text;
}];
const press = (selector, done) => once(`press ${selector}`, () => {
  const button = visible(selector);
  if (!button || button.disabled) return false;
  clickOn(button);
}, done);
const settled = () => !visible('.zenk-discovery-progress');
const networkRows = () => $$('.zenk-discovery-network .MuiDataGrid-row').map((row) => row.textContent);

runScenario([
  ...connectStages(),
  ...openTool('Discovery'),
  ['Discovery URL', () => {
    const input = visible('.zenk-discovery input');
    if (!input) return false;
    typeInto(input, endpointUrl);
    return input.value === endpointUrl;
  }],
  field('.zenk-registration-serverUri', 'urn:zenk-orvel:scenario:registered'),
  field('.zenk-registration-productUri', 'urn:zenk-orvel:scenario'),
  field('.zenk-registration-serverName', 'Scenario pump station'),
  field('.zenk-registration-discoveryUrls', 'opc.tcp://127.0.0.1:4999'),
  field('.zenk-registration-mdnsServerName', 'ScenarioPumps'),
  field('.zenk-registration-capabilities', 'DA, HD'),
  press('.zenk-register-server2', () => {
    const text = $('.zenk-registration-outcome')?.textContent ?? '';
    if (!text || !settled()) return false;
    return (text.includes('RegisterServer2') && text.includes('registered') && !/Bad\w+/.test(text)) || `registration: ${text}`;
  }),
  press('.zenk-find-on-network', () => {
    if (!settled()) return false;
    const rows = networkRows();
    const ours = rows.find((row) => row.includes('Scenario pump station'));
    if (!ours) return rows.length > 0 ? `records: ${rows.join(' | ')}` : false;
    return (/^\d+Scenario pump station/.test(ours.trim()) && ours.includes('DA, HD')) || `record: ${ours}`;
  }),
  shot('web-scenario-discovery-network'),
  field('.zenk-discovery-network input[placeholder="DA, HD"]', 'PLC'),
  press('.zenk-find-on-network', () => settled() && !networkRows().some((row) => row.includes('Scenario pump station')) && /record/.test($('.zenk-network-outcome')?.textContent ?? '')),
  press('.zenk-register-server', () => {
    const text = $('.zenk-registration-outcome')?.textContent ?? '';
    if (!text || !settled() || text.includes('RegisterServer2')) return false;
    return (text.startsWith('Good') && text.includes('RegisterServer:')) || `registration: ${text}`;
  }),
  shot('web-scenario-discovery-registered'),
], 'registered a server and found it on the network with its record id and capabilities');
