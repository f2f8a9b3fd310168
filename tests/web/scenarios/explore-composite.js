// Writes an Int32 array, a structure, an array of structures and an OptionSet held in ByteStrings through the
// value editor and reads each back; the Value Editor pane encodes and decodes a value of the structure type.

const editor = () => $('.zenk-value-editor');
const writeButton = () => byText('.zenk-value-editor button', 'Write');
// The field of a structure form by name: its box (name line, then the editor).
const structureField = (structure, name) =>
  [...structure.children].find((box) => box.firstElementChild?.firstElementChild?.textContent === name);
const topStructures = () => $$('.zenk-value-editor .zenk-structure').filter((s) => !s.parentElement.closest('.zenk-structure'));
const openVariable = (name) => [selectNode(`;s=Scenario.${name}`), detailTab('Value'), [`${name}: value read`, () => Boolean(editor()?.querySelector('button'))]];
const write = (name) => once(`${name}: write`, () => {
  const button = writeButton();
  if (!button || button.disabled) return false;
  clickOn(button);
}, () => statusIn('.zenk-write-outcome'));
// Reads again after spoiling the first input, and checks what the editor shows then.
const readBack = (name, check) => [
  [`${name}: spoil`, () => {
    const input = editor().querySelector('input:not([type=checkbox])');
    if (input) typeInto(input, 'scratch');
    return true;
  }],
  once(`${name}: read again`, () => clickOn(byText('.zenk-value-editor button', 'Read again')),
    () => !$('.zenk-write-outcome') && !inputs().some((input) => input.value === 'scratch') && check()),
];
const inputs = () => $$('.zenk-value-editor input:not([type=checkbox])');
const optionBoxes = () => $$('.zenk-value-editor .zenk-option-set input[type=checkbox]');
let wanted = false;
// Removes the last elements of the top array until it holds count (earlier runs may have left more).
const trimTo = (count, length) => [`trim to ${count}`, () => {
  if (length() <= count) return length() === count || `only ${length()} elements`;
  const remove = $$('.zenk-value-editor [aria-label^="Remove element"]').filter((b) => !b.closest('.zenk-structure'));
  clickOn(remove[remove.length - 1]);
  return false;
}];

runScenario([
  ...connectStages(),
  expandNode(';s=Interop'),
  expandNode(';s=Scenario'),
  ...openVariable('Int32Array'),
  trimTo(3, () => inputs().length),
  once('Int32Array: add element', () => clickOn(byText('.zenk-value-editor button', 'Add element')), () => inputs().length === 4),
  ['Int32Array: type 5, 6, 7, 44', () => {
    ['5', '6', '7', '44'].forEach((text, i) => typeInto(inputs()[i], text));
    return inputs().map((input) => input.value).join(',') === '5,6,7,44';
  }],
  write('Int32Array'),
  ...readBack('Int32Array', () => inputs().map((input) => input.value).join(',') === '5,6,7,44'),
  ...openVariable('Record'),
  ['Record: rename', () => {
    const name = topStructures()[0] && structureField(topStructures()[0], 'Name')?.querySelector('input');
    if (!name) return false;
    typeInto(name, 'renamed');
    return name.value === 'renamed';
  }],
  write('Record'),
  ...readBack('Record', () => structureField(topStructures()[0], 'Name')?.querySelector('input')?.value === 'renamed'),
  shot('scenario-value-structure'),
  ...openVariable('RecordArray'),
  ['RecordArray: read', () => topStructures().length > 0],
  trimTo(2, () => topStructures().length),
  once('RecordArray: add element', () => {
    const buttons = $$('.zenk-value-editor button').filter((b) => b.textContent === 'Add element');
    clickOn(buttons[buttons.length - 1]); // the outer array's button comes last
  }, () => topStructures().length === 3),
  ['RecordArray: name the new element', () => {
    const name = structureField(topStructures()[2], 'Name')?.querySelector('input');
    if (!name) return false;
    typeInto(name, 'three');
    return name.value === 'three';
  }],
  write('RecordArray'),
  ...readBack('RecordArray', () => topStructures().length === 3 &&
    structureField(topStructures()[2], 'Name')?.querySelector('input')?.value === 'three'),
  shot('scenario-value-structure-array'),
  ...openVariable('OptionSet'),
  ['OptionSet: options shown', () => optionBoxes().length > 2],
  once('OptionSet: flip the second option', () => {
    wanted = !optionBoxes()[1].checked;
    optionBoxes()[1].click();
  }, () => optionBoxes()[1].checked === wanted),
  write('OptionSet'),
  once('OptionSet: flip it back without writing', () => optionBoxes()[1].click(), () => optionBoxes()[1].checked !== wanted),
  once('OptionSet: read again', () => clickOn(byText('.zenk-value-editor button', 'Read again')),
    () => !$('.zenk-write-outcome') && optionBoxes().length > 2 && optionBoxes()[1].checked === wanted),
  shot('scenario-value-option-set'),
  // The Value Editor pane with the server's structure type.
  once('Tools menu', () => clickOn($('.zenk-tools-button')), () => Boolean($('.zenk-tools-menu [role=menuitem]'))),
  once('open Value Editor', () => clickOn(byText('.zenk-tools-menu [role=menuitem]', 'Value Editor')), () => Boolean($('.zenk-value-type [role=combobox]'))),
  once('Type list', () => $('.zenk-value-type [role=combobox]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 })),
    () => Boolean(byText('[role=option]', 'Data type by node id…'))),
  once('by node id', () => clickOn(byText('[role=option]', 'Data type by node id…')), () => Boolean($('.zenk-data-type-id input'))),
  ['InteropRecord typed', () => {
    const namespace = treeRow(';s=Scenario').dataset.nodeId.split(';')[0];
    const input = $('.zenk-data-type-id input');
    typeInto(input, `${namespace};s=InteropRecord`);
    return input.value.endsWith(';s=InteropRecord');
  }],
  once('use the type', () => clickOn($('.zenk-resolve-button')), () => Boolean($('.zenk-value-editor-tool .zenk-structure'))),
  ['name the record', () => {
    const name = structureField($('.zenk-value-editor-tool .zenk-structure'), 'Name')?.querySelector('input');
    typeInto(name, 'encoded');
    return name.value === 'encoded';
  }],
  once('encode', () => clickOn($('.zenk-encode-button')), () => {
    const error = $('.zenk-encoding-error');
    if (error) return `encode failed: ${error.textContent}`;
    return ($('.zenk-encoded-value textarea')?.value ?? '').length > 8;
  }),
  ['rename without encoding', () => {
    const name = structureField($('.zenk-value-editor-tool .zenk-structure'), 'Name').querySelector('input');
    typeInto(name, 'scratch');
    return name.value === 'scratch';
  }],
  once('decode', () => clickOn($('.zenk-decode-button')), () => {
    const error = $('.zenk-encoding-error');
    if (error) return `decode failed: ${error.textContent}`;
    return structureField($('.zenk-value-editor-tool .zenk-structure'), 'Name')?.querySelector('input')?.value === 'encoded';
  }),
  shot('scenario-value-editor-structure'),
], 'wrote and read back an Int32 array, a structure, an array of structures and an OptionSet');
