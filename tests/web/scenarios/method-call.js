// Calls methods with typed arguments: Add's output, an argument the page refuses before sending, an argument
// out of the range the server allows, and a method that fails, each answered in place.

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
