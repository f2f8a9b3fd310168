// Copies in the page as a user does (a selection, then the Copy command that Ctrl+C gives) a node id from the node's
// attributes and a value from the value editor, and reads each back from the desktop's clipboard through the host.
// (The MCP token and URL buttons are read back in mcp-performance.js.)
const NODE = 'Scenario.Double';
// The attribute table's cell that shows the node id: the innermost element whose whole text ends with it.
const nodeIdCell = () => $$('.zenk-attributes *').find((element) =>
  element.children.length === 0 && /^ns=\d+;s=Scenario\.Double$/.test(element.textContent.trim()));
const valueInput = () => $('.zenk-value-editor input');
const seen = { nodeId: '', value: '' };

runScenario([
  ...connectStages(),
  expandNode(';s=Interop'),
  expandNode(';s=Scenario'),
  selectNode(`;s=${NODE}`),
  ['node id shown', () => Boolean(nodeIdCell())],
  ...copied('node id', copySelection(nodeIdCell), () => (seen.nodeId = nodeIdCell()?.textContent.trim() ?? '')),
  detailTab('Value'),
  ['value read', () => Boolean(valueInput()?.value)],
  ...copied('value', copySelection(valueInput), () => (seen.value = valueInput()?.value ?? '')),
], () => `copied a node id and a value to the clipboard and read them back (${seen.nodeId}, ${seen.value})`);
