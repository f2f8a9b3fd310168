// From an empty PKI folder to a Basic256Sha256 SignAndEncrypt session with a user name: the connection dialog
// says that the endpoint needs an application certificate and creates it; the refused server certificate is
// shown and trusted from the prompt, which connects. Then Settings > PKI shows an entry's details, and the
// History view reads 2,500 stored values of HistoryLarge across pages.

const LARGE_START = Date.UTC(2024, 1, 1);
const LARGE_COUNT = 2500;
const largeValue = (n) => Math.round((50 + 40 * Math.sin(n / 100)) * 1000) / 1000;
const pad = (n) => String(n).padStart(2, '0');
// The History form takes local times.
const localText = (ms) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};
const press = (container, label) => once(`press ${label}`, () => {
  const button = byText(`${container} button`, label);
  if (!button || button.disabled) return false;
  clickOn(button);
}, () => true);
// A select opens with a mouse down on its box; a later call picks the first option whose text starts so.
const choose = (container, label, optionStart) => [`choose ${label}: ${optionStart}`, () => {
  const item = $$('[role=option]').find((option) => option.textContent.startsWith(optionStart));
  if (item) {
    clickOn(item);
    return true;
  }
  if ($('[role=listbox]')) return false;
  const control = $$(`${container} .MuiFormControl-root`).find((element) => element.querySelector('.MuiInputLabel-root')?.textContent.replace(/\s*\*$/, '') === label);
  const box = control?.querySelector('[role=combobox]');
  if (box) box.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
  return false;
}];
const typed = (container, label, text) => [`type ${label}`, () => {
  const input = fieldInput(container, label);
  if (!input) return false;
  if (input.value !== text) typeInto(input, text);
  return input.value === text;
}];
const summary = () => $('.zenk-history-summary')?.textContent ?? '';
const historyFailure = () => $('.zenk-history-error')?.textContent;
const waitSummary = (text) => [`history: ${text}`, () => {
  if (historyFailure()) return `history read failed: ${historyFailure()}`;
  return summary().includes(text);
}];
const rowCells = (row) => [...row.children].map((cell) => cell.textContent);
const openTool = (name) => [
  once(`Tools menu for ${name}`, () => clickOn($('.zenk-tools-button')), () => Boolean($('.zenk-tools-menu [role=menuitem]'))),
  once(`open ${name}`, () => {
    const item = $$('.zenk-tools-menu [role=menuitem]').find((entry) => entry.textContent === name);
    if (!item) return false;
    clickOn(item);
  }, () => selectedTab().startsWith(name) && !$('.zenk-tools-menu [role=menuitem]')),
];
// The rows of the shown connection-information table, label to value.
const infoRows = () => {
  const table = $$('table').find((element) => element.offsetParent !== null);
  return Object.fromEntries(table ? [...table.querySelectorAll('tr')].map((row) => [row.children[0].textContent, row.children[1].textContent]) : []);
};
const facts = () => Object.fromEntries($$('.zenk-server-trust [data-fact]').map((cell) => [cell.dataset.fact, cell.textContent]));

runScenario([
  ['page mounted', () => Boolean($('.zenk-bar'))],
  ['welcome closed', () => {
    const start = $('.zenk-startup-flow button');
    if (start) clickOn(start);
    return !$('.zenk-startup-flow');
  }],
  once('connection dialog', () => clickOn($('.zenk-connection-settings')), () => Boolean($('.zenk-connection-dialog input'))),
  typed('.zenk-connection-dialog', 'Endpoint URL', endpointUrl),
  press('.zenk-connection-dialog', 'Get endpoints'),
  ['endpoints listed', () => {
    const error = $('.zenk-dialog-error');
    if (error) return `Get endpoints failed: ${error.textContent}`;
    return ($('.zenk-connection-dialog')?.textContent ?? '').includes(' · level ');
  }],
  choose('.zenk-connection-dialog', 'Endpoint', 'SignAndEncrypt · Basic256Sha256 ·'),
  choose('.zenk-connection-dialog', 'Identity', 'User name'),
  typed('.zenk-connection-dialog', 'User name', 'user1'),
  typed('.zenk-connection-dialog', 'Password', 'password1'),
  ['the dialog says a certificate is needed', () => {
    const note = $('.zenk-certificate-needed')?.textContent ?? '';
    if ($('.zenk-certificate-ready')) return 'an application certificate exists in an empty PKI folder';
    return note.includes('No application certificate exists yet') && note.includes('SignAndEncrypt');
  }],
  shot('scenario-secure-certificate-needed'),
  once('open the certificate form', () => clickOn($('.zenk-certificate-needed-create')), () => Boolean($('.zenk-create-certificate-button'))),
  once('create the certificate', () => clickOn($('.zenk-create-certificate-button')), () => Boolean($('.zenk-create-certificate-progress')) || Boolean($('.zenk-certificate-ready'))),
  shot('scenario-secure-certificate-progress'),
  ['the certificate is the application certificate', () => {
    const error = $('.zenk-create-certificate-error');
    if (error) return `creation failed: ${error.textContent}`;
    return ($('.zenk-certificate-ready')?.textContent ?? '').includes('Orvel-client.der');
  }],
  shot('scenario-secure-certificate-ready'),
  once('connect', () => {
    const button = byText('.zenk-connection-dialog button', 'Connect');
    if (!button || button.disabled) return false;
    clickOn(button);
  }, () => {
    const error = $('.zenk-dialog-error');
    if (error) return `connection refused: ${error.textContent}`;
    return !$('.zenk-connection-dialog');
  }),
  ['the refused server certificate is shown', () => {
    if (byText('.zenk-connection-button', 'Disconnect')) return 'connected without trusting the server';
    const shown = facts();
    return Boolean(shown.Subject && shown['SHA-256'] && shown['Valid to'] && (shown['Host names'] || shown.Addresses));
  }],
  ['the prompt names the status and the thumbprint', () => {
    const text = $('.zenk-server-trust')?.textContent ?? '';
    if (!/BadCertificate\w+/.test(text)) return `no certificate status in the prompt: ${text.slice(0, 200)}`;
    return /^([0-9A-F]{2}:){31}[0-9A-F]{2}$/.test(facts()['SHA-256']) || `thumbprint ${facts()['SHA-256']}`;
  }],
  shot('scenario-secure-server-untrusted'),
  once('trust and connect', () => clickOn($('.zenk-trust-and-connect')), () => {
    const error = $('.zenk-server-trust-error');
    if (error) return `trust failed: ${error.textContent}`;
    return byText('.zenk-connection-button', 'Disconnect') !== undefined && !$('.zenk-server-trust');
  }),
  ['the top bar shows SignAndEncrypt Basic256Sha256', () => ($('.zenk-bar')?.textContent ?? '').includes('SignAndEncrypt · Basic256Sha256')],
  shot('scenario-secure-connected'),
  // Settings > PKI: the own and the trusted certificate, with the details of an entry.
  once('open Settings', () => clickOn($('.zenk-settings-button')), () => Boolean($('.zenk-pki-own'))),
  ['own and trusted listed, configuration valid', () =>
    ($('.zenk-pki-own')?.textContent ?? '').includes('Zenk Orvel Client') && ($('.zenk-pki-trusted')?.textContent ?? '').includes('CN=') &&
    ($('.zenk-pki-validation')?.textContent ?? '').startsWith('Valid')],
  ['the trusted server certificate is no longer listed as rejected', () =>
    !$('.zenk-pki-rejected .zenk-details-button') || `rejected: ${$('.zenk-pki-rejected')?.textContent ?? ''}`],
  shot('scenario-secure-pki'),
  once('trusted entry details', () => {
    const button = $('.zenk-pki-trusted .zenk-details-button');
    if (!button) return false;
    clickOn(button);
  }, () => ($('.zenk-certificate-details')?.textContent ?? '').includes('removes no certificate file')),
  shot('scenario-secure-pki-details'),
  once('close details', () => clickOn(byText('.zenk-certificate-details button', 'Close')), () => !$('.zenk-certificate-details')),
  once('close Settings', () => clickOn($('[aria-label="Close Settings"]')), () => !$('.zenk-settings-pane')),
  // History of HistoryLarge, page by page and then all at once.
  expandNode(';i=85'),
  expandNode(';s=Interop'),
  selectNode(';s=HistoryLarge'),
  once('History tab', () => clickOn(tabs().find((tab) => tab.textContent === 'History')), () => ($('.zenk-history-pane')?.textContent ?? '').includes('History of HistoryLarge')),
  ['the node keeps history', () => {
    const text = $('.zenk-history-access')?.textContent ?? '';
    if (!text.includes('AccessLevel')) return false;
    return text.includes('AccessLevel allows HistoryRead') || `the pane says: ${text}`;
  }],
  typed('.zenk-history-pane', 'Start', localText(LARGE_START)),
  typed('.zenk-history-pane', 'End', localText(LARGE_START + 86_400_000)),
  typed('.zenk-history-pane', 'Page size', '1000'),
  press('.zenk-history-pane', 'Read'),
  waitSummary('1,000 values in 1 page · more values remain'),
  ['first value and its time', () => {
    const first = $('.zenk-history-row');
    if (!first) return false;
    const [index, source, , value] = rowCells(first);
    if (index !== '1') return `first row ${index}`;
    if (first.children[1].title !== '2024-02-01T00:00:00Z' && !first.children[1].title.startsWith('2024-02-01T00:00:00'))
      return `source timestamp ${first.children[1].title}`;
    return (Math.abs(Number(value) - largeValue(0)) < 1e-9 && source.includes('.000')) || `first value ${value} at ${source}`;
  }],
  shot('scenario-history-first-page'),
  press('.zenk-history-pane', 'Next page'),
  waitSummary('2,000 values in 2 pages'),
  press('.zenk-history-pane', 'Read all'),
  waitSummary(`${LARGE_COUNT.toLocaleString('en')} values in 3 pages · end of the range`),
  once('scroll to the last value', () => {
    const table = $('.zenk-history-table');
    table.scrollTop = table.scrollHeight;
  }, () => {
    const rows = $$('.zenk-history-row');
    const last = rows.find((row) => rowCells(row)[0] === String(LARGE_COUNT));
    if (!last) return false;
    const value = Number(rowCells(last)[3]);
    return Math.abs(value - largeValue(LARGE_COUNT - 1)) < 1e-9 || `last value ${value}, expected ${largeValue(LARGE_COUNT - 1)}`;
  }),
  ['the trend is drawn', () => {
    const canvas = $('.zenk-history-trend');
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let blue = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i + 2] > 150 && data[i] < 80 && data[i + 3] > 0) blue += 1;
    return blue > 200 || `only ${blue} trend pixels`;
  }],
  shot('scenario-history-all-pages'),
  // The channel names the server certificate by SHA-1 and by SHA-256 (as the PKI lists do); the session names the
  // user token policy it uses.
  ...openTool('SecureChannel Info'),
  ['both thumbprints, readable labels', () => {
    const rows = infoRows();
    if (!rows['Server certificate SHA-256']) return false;
    if (Object.keys(rows).some((label) => label.includes('.') || label.endsWith('Ms'))) return `raw labels: ${Object.keys(rows).join(', ')}`;
    return (/^([0-9A-F]{2}:){31}[0-9A-F]{2}$/.test(rows['Server certificate SHA-256']) && /^([0-9A-F]{2}:){19}[0-9A-F]{2}$/.test(rows['Server certificate SHA-1'])) ||
      `thumbprints ${rows['Server certificate SHA-1']} / ${rows['Server certificate SHA-256']}`;
  }],
  shot('scenario-secure-channel-info'),
  ...openTool('Session Info'),
  ['the user token policy is named', () => {
    const rows = infoRows();
    if (!rows['User token policy id']) return false;
    return (rows['User token policy id'] !== '—' && rows['User token security policy'].includes('SecurityPolicy#')) ||
      `token policy ${rows['User token policy id']} / ${rows['User token security policy']}`;
  }],
  shot('scenario-secure-session-info'),
], () => `SignAndEncrypt with a user name from an empty PKI folder, then read ${LARGE_COUNT} history values across pages`, { triesPerStage: 1200 });
