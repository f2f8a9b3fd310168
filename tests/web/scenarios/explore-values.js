// Browses to the scenario variables, reads and writes a Boolean (its switch), a Double (Enter in its box), a String
// and a DateTime through the value editor, and answers bad input in place: text that is no number, an integer out
// of range, a pasted value that does not fit or is no JSON (where it fails); a read-only node offers no Write.

const editorInput = () => $('.zenk-value-editor input');
const writeButton = () => byText('.zenk-value-editor button', 'Write');
const typeValue = (name, text) => [`${name}: type ${text}`, () => {
  const input = editorInput();
  if (!input) return false;
  typeInto(input, text);
  return input.value === text;
}];
// Writes the typed value, types something else, reads again and expects the written value back.
const writeAndReadBack = (name, text, expected = (value) => value === text) => [
  typeValue(name, text),
  once(`${name}: write`, () => {
    const button = writeButton();
    if (!button || button.disabled) return false;
    clickOn(button);
  }, () => statusIn('.zenk-write-outcome')),
  typeValue(name, 'scratch'),
  once(`${name}: read again`, () => clickOn(byText('.zenk-value-editor button', 'Read again')),
    () => !$('.zenk-write-outcome') && editorInput() && expected(editorInput().value)),
];
const enter = (element) => element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', code: 'Enter', bubbles: true, cancelable: true }));
const booleanSwitch = () => $('.zenk-value-editor input[role=switch]');
const pasted = (text, expected) => [
  [`paste ${text}`, () => {
    const box = $('.zenk-paste-value-text');
    if (!box) return false;
    typeInto(box, text);
    return box.value === text;
  }],
  once(`normalise ${text}`, () => {
    const button = $('.zenk-paste-value-normalise');
    if (!button || button.disabled) return false;
    clickOn(button);
  }, () => {
    const outcome = $('.zenk-paste-value-outcome')?.textContent ?? '';
    if (!outcome) return false;
    return outcome.includes(expected) || `the pasted value answered ${outcome}`;
  }),
];
const openVariable = (name) => [selectNode(`;s=Scenario.${name}`), detailTab('Value'), [`${name}: value read`, () => Boolean(editorInput())]];
const problemShown = (name, text) => [`${name}: says ${text}`, () =>
  ($('.zenk-value-editor')?.textContent ?? '').includes(text) && writeButton()?.disabled === true];

runScenario([
  ...connectStages(),
  expandNode(';s=Interop'),
  expandNode(';s=Scenario'),
  selectNode(';s=Scenario'),
  ['folder attributes', () => ($('.zenk-attributes')?.textContent ?? '').includes('BrowseName')],
  shot('scenario-explore-node-details'),
  // The Boolean is a switch: flipped and written with Enter, then read back.
  selectNode(';s=Scenario.Boolean'),
  detailTab('Value'),
  ['Boolean: a switch, no text box', () => Boolean(booleanSwitch()) && $$('.zenk-value-editor input').every((input) => input.getAttribute('role') === 'switch')],
  ['Boolean: set to true', () => {
    const toggle = booleanSwitch();
    if (!toggle.checked) clickOn(toggle);
    return booleanSwitch().checked;
  }],
  // Enter once Write is offered (the access levels are read).
  once('Boolean: Enter writes', () => {
    if (writeButton()?.disabled) return false;
    enter(booleanSwitch());
  }, () => statusIn('.zenk-write-outcome')),
  shot('scenario-value-boolean-switch'),
  once('Boolean: switch off without writing', () => clickOn(booleanSwitch()), () => !booleanSwitch().checked),
  once('Boolean: read again', () => clickOn(byText('.zenk-value-editor button', 'Read again')),
    () => !$('.zenk-write-outcome') && booleanSwitch()?.checked === true),
  ...openVariable('Double'),
  typeValue('Double', 'abc'),
  problemShown('Double', 'Double needs a number'),
  // Enter in the value box writes what it shows.
  typeValue('Double', '4.75'),
  once('Double: Enter writes', () => {
    if (writeButton()?.disabled) return false;
    enter(editorInput());
  }, () => statusIn('.zenk-write-outcome')),
  typeValue('Double', 'scratch'),
  once('Double: read again', () => clickOn(byText('.zenk-value-editor button', 'Read again')),
    () => !$('.zenk-write-outcome') && editorInput()?.value === '4.75'),
  // A pasted value the program refuses says where it fails.
  ...pasted('"fast"', 'Double needs a number'),
  ...pasted('{"UaType": 11,\n "Value": 1.5,,}', 'Not valid JSON at line 2, column 15'),
  shot('scenario-value-paste-refused'),
  ...writeAndReadBack('Double', '2.25'),
  ...openVariable('UInt16'),
  typeValue('UInt16', '70000'),
  problemShown('UInt16', 'UInt16 takes 0 to 65535'),
  shot('scenario-value-bad-input'),
  ...writeAndReadBack('UInt16', '65535'),
  ...openVariable('String'),
  ...writeAndReadBack('String', 'written by the scenario'),
  ...openVariable('DateTime'),
  typeValue('DateTime', '2024-02-30T00:00:00Z'),
  problemShown('DateTime', 'Not a valid date'),
  ...writeAndReadBack('DateTime', '2024-06-01T08:30:00.250Z', (value) => value.startsWith('2024-06-01T08:30:00.25')),
  shot('scenario-value-editor'),
  // A node whose AccessLevel does not allow writing is shown read-only: no Write to press, the editor disabled.
  selectNode(';s=ReadOnly'),
  detailTab('Value'),
  ['ReadOnly: marked read-only', () => {
    const marker = $('.zenk-read-only');
    if (!marker) return false;
    if (writeButton()) return 'a read-only node offers Write';
    if (editorInput() && !editorInput().disabled) return 'the editor of a read-only node takes input';
    return marker.textContent.includes('Read-only') || `marker says ${marker.textContent}`;
  }],
  shot('scenario-value-write-refused'),
], 'wrote and read back Boolean, Double, UInt16, String and DateTime; bad input answered in place');
