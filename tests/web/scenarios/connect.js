// Connects through the Connection dialog to the shared node-opcua server and browses the Objects folder; the
// log pane shows the connection's milestones.
runScenario([
  ...connectStages(),
  ['Objects in the tree', () => $$('.zenk-tree-row').some((row) => row.textContent.includes('Objects'))],
  ['the log shows the channel and the session', () =>
    ['SecureChannel opened to', 'Session activated'].every((t) => $('.zenk-log-pane')?.textContent.includes(t))],
  shot('web-scenario-connected'),
], 'connected and browsed the Objects folder');
