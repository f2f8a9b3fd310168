// Connects through the Connection dialog to the shared node-opcua server and browses the Objects folder.
runScenario([
  ...connectStages(),
  ['Objects in the tree', () => $$('.zenk-tree-row').some((row) => row.textContent.includes('Objects'))],
  shot('web-scenario-connected'),
], 'connected and browsed the Objects folder');
