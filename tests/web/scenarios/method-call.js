// Calls methods with typed arguments: Add's output, an argument the page refuses before sending, an argument
// out of the range the server allows, and a method that fails, each answered in place.

// Connecting and exploring, as a user does it.
const once = (name, act, done) => {
  let acted = false;
  return [name, () => {
    if (!acted) {
      if (act() === false) return false;
      acted = true;
    }
    return done();
  }];
};
const connectStages = () => [
  ['page mounted', () => Boolean($('.zenk-bar'))],
  ['welcome closed', () => {
    const start = $('.zenk-startup-flow button');
    if (start) clickOn(start);
    return !$('.zenk-startup-flow');
  }],
  once('connection dialog', () => clickOn($('.zenk-connection-settings')), () => Boolean($('.zenk-connection-dialog input'))),
  ['endpoint typed', () => {
    const input = fieldInput('.zenk-connection-dialog', 'Endpoint URL');
    if (!input) return false;
    typeInto(input, endpointUrl);
    return input.value === endpointUrl;
  }],
  once('connect', () => {
    const button = byText('.zenk-connection-dialog button', 'Connect');
    if (!button || button.disabled) return false;
    clickOn(button);
  }, () => {
    const error = $('.zenk-dialog-error');
    if (error) return `connection refused: ${error.textContent}`;
    return byText('.zenk-connection-button', 'Disconnect') !== undefined && !$('.zenk-connection-dialog');
  }),
  expandNode(';i=85'),
];
// The input of the text field with the label, inside the container.
const fieldInput = (container, label) => {
  const field = $$(`${container} label`).find((element) => element.textContent.replace(/\s*\*$/, '') === label);
  return field ? document.getElementById(field.htmlFor) : null;
};
const treeRow = (idSuffix) => $$('.zenk-tree-row').find((row) => (row.dataset.nodeId || '').endsWith(idSuffix));
const expandNode = (idSuffix) => once(`expand ${idSuffix}`, () => {
  const row = treeRow(idSuffix);
  if (!row) return false;
  if (row.getAttribute('aria-expanded') !== 'true') clickOn(row.firstElementChild);
}, () => treeRow(idSuffix)?.getAttribute('aria-expanded') === 'true');
const selectNode = (idSuffix) => once(`select ${idSuffix}`, () => {
  const row = treeRow(idSuffix);
  if (!row) return false;
  clickOn(row);
}, () => ($('.zenk-node-details')?.textContent ?? '').includes(idSuffix.replace(/^;s=/, '')));
const detailTab = (label) => once(`${label} tab`, () => {
  const tab = $$('.zenk-node-details [role=tab]').find((element) => element.textContent === label);
  if (!tab) return false;
  clickOn(tab);
}, () => $$('.zenk-node-details [role=tab]').some((element) => element.textContent === label && element.getAttribute('aria-selected') === 'true'));
// Waits for a status in the element: true for Good, the text for a Bad one unless bad is expected.
const statusIn = (selector, expected = 'Good') => {
  const text = $(selector)?.textContent ?? '';
  if (text.includes(expected)) return true;
  if (/Bad\w+/.test(text)) return `status ${text}`;
  return false;
};
const callInputs = () => $$('.zenk-method-call input:not([type=checkbox])');
const callButton = () => byText('.zenk-method-call button', 'Call');
const typeArguments = (name, texts) => [`${name}: type ${texts.join(', ')}`, () => {
  const inputs = callInputs();
  if (inputs.length !== texts.length) return false;
  texts.forEach((text, i) => typeInto(inputs[i], text));
  return inputs.every((input, i) => input.value === texts[i]);
}];
const call = (name, check) => once(`${name}: call`, () => {
  const button = callButton();
  if (!button || button.disabled) return false;
  clickOn(button);
}, check);
const openMethod = (name) => [selectNode(`;s=Methods.${name}`), detailTab('Call'), [`${name}: signature`, () => Boolean(callButton())]];
const outcomeText = () => $$('.zenk-method-call .zenk-call-outcome').map((element) => element.textContent).join(' ');

runScenario([
  ...connectStages(),
  expandNode(';s=Interop'),
  expandNode(';s=Methods'),
  ...openMethod('Add'),
  typeArguments('Add', ['x', '2']),
  ['Add: refuses text that is no number', () =>
    ($('.zenk-method-call')?.textContent ?? '').includes('Double needs a number') && callButton().disabled],
  typeArguments('Add', ['1.5', '2.25']),
  call('Add', () => {
    const text = $('.zenk-method-call')?.textContent ?? '';
    if (/Bad\w+/.test(outcomeText())) return `call failed: ${outcomeText()}`;
    return outcomeText().includes('Good') && text.includes('sum') && text.includes('3.75');
  }),
  shot('scenario-method-call'),
  ...openMethod('RaiseEvent'),
  typeArguments('RaiseEvent', ['70000', 'never sent']),
  ['RaiseEvent: UInt16 range checked before sending', () =>
    ($('.zenk-method-call')?.textContent ?? '').includes('UInt16 takes 0 to 65535') && callButton().disabled],
  typeArguments('RaiseEvent', ['0', 'refused by the server']),
  call('RaiseEvent', () => (outcomeText().includes('BadOutOfRange') ? true : outcomeText().includes('Good') ? 'severity 0 was taken' : false)),
  shot('scenario-method-call-refused'),
  ...openMethod('Fail'),
  call('Fail', () => (/Bad\w+/.test(outcomeText()) ? true : outcomeText().includes('Good') ? 'Fail succeeded' : false)),
], 'called Add with typed arguments and saw its output; bad arguments answered in place');
