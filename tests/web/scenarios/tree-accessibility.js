// The address-space tree read over the accessibility bus: once connected with Objects expanded, the page names
// itself "zenk-tree-ready" for tree-accessibility.py, which reads the tree as a screen reader does and, when it
// reads right, selects the Server row through its accessible action; the row selected in the page ends the run.

runScenario([
  ...connectStages(),
  ['rows of Objects shown', () => Boolean(treeRow(';i=2253'))],
  ['ready for the reader', () => {
    document.title = 'zenk-tree-ready';
    return true;
  }],
  ['Server selected through its accessible action', () => treeRow(';i=2253')?.getAttribute('aria-selected') === 'true'],
  shot('scenario-tree-accessibility'),
], 'tree selected through the accessibility bus', { triesPerStage: 1200 });
