// The Explore tab's details against the server: a variable's attributes with their own statuses and only those
// of its node class, its value with its type, its data type and reference types by name; the tree's popup of
// browse name and node id, one at a time and gone when the pointer leaves; a ByteString array write larger than
// the program takes in one message refused in place before it is sent.

const attributeRows = () => $$('.zenk-attributes [role=row]').filter((row) => row.getAttribute('data-id') !== null);
const attributeCells = (name) => {
  const row = attributeRows().find((r) => r.querySelector('[data-field=name]')?.textContent === name);
  return row ? Object.fromEntries([...row.querySelectorAll('[data-field]')].map((cell) => [cell.dataset.field, cell.textContent])) : null;
};
const tooltips = () => $$('[role=tooltip]').filter((element) => element.textContent.includes(';'));
const hoverRow = (idSuffix) => treeRow(idSuffix).dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: null }));
const editorInputs = () => $$('.zenk-value-editor input').filter((input) => input.type === 'text');
const writeButton = () => byText('.zenk-value-editor button', 'Write');
const later = (ms) => new Promise((resolve) => setTimeout(() => resolve(true), ms));
// 300,000 bytes as Base64 (400,000 characters).
const bigByteString = 'AAAA'.repeat(100000);

runScenario([
  ...connectStages(),
  expandNode(';s=Interop'),
  selectNode(';s=Writable'),
  ['Writable: attributes', () => Boolean(attributeCells('Value')?.status) && Boolean(attributeCells('DataType')?.value.includes('('))],
  ['Writable: own statuses, only the class attributes', () => {
    for (const name of ['IsAbstract', 'Symmetric', 'InverseName', 'ContainsNoLoops', 'Executable', 'UserExecutable', 'EventNotifier', 'DataTypeDefinition'])
      if (attributeCells(name)) return `a variable shows ${name}`;
    for (const row of attributeRows()) {
      const cells = Object.fromEntries([...row.querySelectorAll('[data-field]')].map((cell) => [cell.dataset.field, cell.textContent]));
      if (cells.status.includes('Good') && /^Bad\w+ \(0x/.test(cells.value)) return `${cells.name} shows ${cells.value} as Good`;
      if (cells.status.includes('BadAttributeIdInvalid')) return `${cells.name} is shown though the node lacks it`;
    }
    const value = attributeCells('Value');
    if (value.value.includes('UaType')) return `Value shows raw JSON ${value.value}`;
    if (value.dataType !== 'Double') return `Value type ${value.dataType}`;
    const dataType = attributeCells('DataType').value;
    return /^Double \((ns=0;)?i=11\)$/.test(dataType) || `DataType shows ${dataType}`;
  }],
  shot('scenario-details-attributes'),
  detailTab('References'),
  ['references by name', () => {
    const types = $$('.zenk-node-details [data-field=referenceTypeId]').filter((cell) => cell.getAttribute('role') === 'gridcell').map((cell) => cell.textContent);
    if (types.length === 0) return false;
    if (types.some((text) => !text.includes('('))) return false; // names still being read
    return types.some((text) => /^HasTypeDefinition \((ns=0;)?i=40\)$/.test(text)) || `reference types ${types.join(', ')}`;
  }],
  shot('scenario-details-references'),
  detailTab('Attributes'),

  // The tree's popup: over one row, then another without a leave in between (a scroll or re-render under a
  // resting pointer), then the pointer leaves the tree.
  ['popup over Writable', async () => {
    hoverRow(';s=Writable');
    await later(800);
    const shown = tooltips().map((tip) => tip.textContent);
    return (shown.length === 1 && shown[0].includes('s=Writable')) || `popups: ${shown.join(' | ') || 'none'}`;
  }],
  ['popup over ReadOnly, alone', async () => {
    hoverRow(';s=ReadOnly');
    await later(800);
    const shown = tooltips().map((tip) => tip.textContent);
    if (shown.length !== 1) return `${shown.length} popups: ${shown.join(' | ')}`;
    return shown[0].includes('s=ReadOnly') || `popup shows ${shown[0]}`;
  }],
  shot('scenario-tree-popup'),
  ['pointer leaves the tree', async () => {
    treeRow(';s=ReadOnly').dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body }));
    await later(600);
    return tooltips().length === 0 || `${tooltips().length} popups stay`;
  }],

  // A write too large for one message is refused before it is sent, with the sizes, next to Write. A text field
  // takes at most 524,288 characters: three ByteString elements of 400,000 Base64 characters make 1.2 MB.
  expandNode(';s=Arrays'),
  selectNode(';s=Array.ByteString'),
  detailTab('Value'),
  ['ByteString array: editor', () => editorInputs().length > 0],
  ['ByteString array: three elements', () => {
    if (editorInputs().length >= 3) return true;
    clickOn(byText('.zenk-value-editor button', 'Add element'));
    return false;
  }],
  ['ByteString array: big elements typed', () => {
    const inputs = editorInputs().slice(0, 3);
    inputs.forEach((input) => typeInto(input, bigByteString));
    const lengths = editorInputs().slice(0, 3).map((input) => input.value.length);
    return lengths.every((length) => length === bigByteString.length) || `the fields hold ${lengths.join(', ')} characters`;
  }],
  once('ByteString array: write', () => {
    const button = writeButton();
    if (!button || button.disabled) return false;
    clickOn(button);
  }, () => {
    const text = $('.zenk-write-outcome')?.textContent ?? '';
    if (!text) return false;
    return (text.includes('BadRequestTooLarge') && text.includes('was not sent') && text.includes('1 MiB')) || `write outcome ${text}`;
  }),
  shot('scenario-details-write-too-large'),
], 'attributes with their own statuses and names, one tree popup, an oversized write refused in place');
