// The main window at its default size: the Monitoring table shows its timestamps, the tree's node popup stays
// inside the tree, open tools keep readable tabs and leave the main tabs in view, and the log pane's top edge
// drags and arrows to another height that the tabs above give room for.

const rowNamed = (name) => $$('.zenk-tree-row').find((row) => row.textContent.trim() === name);
const openTool = (name) => [
  once(`Tools menu for ${name}`, () => clickOn($('.zenk-tools-button')), () => Boolean($('.zenk-tools-menu [role=menuitem]'))),
  once(`open ${name}`, () => {
    const item = $$('.zenk-tools-menu [role=menuitem]').find((entry) => entry.textContent === name);
    if (!item) return false;
    clickOn(item);
  }, () => selectedTab().startsWith(name) && !$('.zenk-tools-menu [role=menuitem]')),
];
const logArea = () => $('.zenk-log-area');
const handle = () => $('.zenk-log-resize');
const pointer = (type, y) =>
  handle().dispatchEvent(new PointerEvent(type, { bubbles: true, clientY: y, clientX: 400, pointerId: 1, pointerType: 'mouse', isPrimary: true }));
const layout = { height: 0, kept: 0 };
const MAIN_TABS = ['Explore', 'Monitoring', 'Events', 'Graph', 'History'];
// A tab shown whole: inside its strip's visible part and inside the window.
const tabInView = (tab) => {
  const box = tab.getBoundingClientRect();
  const strip = tab.closest('.MuiTabs-scroller').getBoundingClientRect();
  return box.width > 0 && box.left >= strip.left - 1 && box.right <= strip.right + 1 && box.right <= window.innerWidth;
};
const settle = () => new Promise((resolve) => setTimeout(resolve, 150));

runScenario([
  ['default window size', () => (window.innerWidth === 1180 && window.innerHeight === 760) || `the window is ${window.innerWidth} × ${window.innerHeight}`],
  ...connectStages(),
  once('Interop expanded', () => clickOn(treeRow(';s=Interop').firstElementChild), () => Boolean(rowNamed('Counter'))),
  once('Monitoring tab', () => clickOn(byText('[role=tab]', 'Monitoring')), () => selectedTab() === 'Monitoring' && Boolean($('.zenk-monitoring-pane'))),
  ['Counter dragged into the pane', () => {
    const data = new DataTransfer();
    rowNamed('Counter').dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: data }));
    const pane = $('.zenk-monitoring-pane');
    pane.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data }));
    pane.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
    return true;
  }],
  ['timestamps in view', () => {
    const row = $('.zenk-monitoring-pane .zenk-monitored-item');
    const server = row?.querySelector('.zenk-item-server-time');
    if (!server || !server.textContent) return false;
    const pane = $('.zenk-monitoring-pane').getBoundingClientRect();
    const right = server.getBoundingClientRect().right;
    if (right > pane.right) return `the server time ends at ${right}, the pane at ${pane.right}`;
    return /^\d{2}:\d{2}:\d{2}\.\d{3}$/.test(server.textContent) || `server time ${server.textContent}`;
  }],
  shot('scenario-layout-monitoring'),
  ['tree popup on Counter', () => {
    rowNamed('Counter').dispatchEvent(new MouseEvent('mouseover', { bubbles: true, relatedTarget: document.body }));
    return true;
  }],
  ['tree popup inside the tree', () => {
    const popup = $('.zenk-tree-tooltip');
    if (!popup || !popup.textContent.includes('Counter')) return false;
    const box = popup.getBoundingClientRect();
    const tree = $('.zenk-address-space-tree').getBoundingClientRect();
    return (box.left >= tree.left - 1 && box.right <= tree.right + 1) || `the popup spans ${box.left}..${box.right}, the tree ${tree.left}..${tree.right}`;
  }],
  shot('scenario-layout-tree-popup'),
  ['tree popup gone', () => {
    rowNamed('Counter').dispatchEvent(new MouseEvent('mouseout', { bubbles: true, relatedTarget: document.body }));
    return !$('.zenk-tree-tooltip');
  }],
  ...openTool('Discovery'),
  ...openTool('Namespaces'),
  ...openTool('SecureChannel Info'),
  ...openTool('Session Info'),
  ...openTool('Value Editor'),
  ...openTool('Export Information Model'),
  ['main tabs in view with six tools open', () => {
    for (const name of MAIN_TABS) {
      const tab = byText('[role=tab]', name);
      if (!tab) return `no ${name} tab`;
      if (!tabInView(tab)) return `the ${name} tab is out of view`;
    }
    return true;
  }],
  ['tool tabs readable', () => {
    for (const tab of tabs()) {
      const label = tab.textContent;
      if (tab.scrollWidth > tab.clientWidth + 1) return `the tab ${label} is cut`;
    }
    // Tabs out of view are reached by the scroll buttons, never cut at the edge.
    const strip = $('.zenk-tool-tabs .MuiTabs-scroller').getBoundingClientRect();
    const cut = tabs().find((tab) => {
      const box = tab.getBoundingClientRect();
      return box.left < strip.right && box.right > strip.right + 1;
    });
    return !cut || Boolean($('.MuiTabs-scrollButtons:not(.Mui-disabled)')) || `the tab ${cut.textContent} is cut at the edge`;
  }],
  shot('scenario-layout-tools'),
  ['a tool shown, then Monitoring with one click', () => {
    clickOn(byText('[role=tab]', 'Monitoring'));
    return true;
  }],
  ['Monitoring shown', () => selectedTab() === 'Monitoring' && MAIN_TABS.every((name) => tabInView(byText('[role=tab]', name)))],
  ['log at its first height', () => {
    layout.height = logArea().getBoundingClientRect().height;
    return Math.abs(layout.height - 200) <= 1 || `the log is ${layout.height} px high`;
  }],
  ['log dragged 150 px higher', async () => {
    const top = handle().getBoundingClientRect().top + 3;
    pointer('pointerdown', top);
    pointer('pointermove', top - 80);
    pointer('pointermove', top - 150);
    pointer('pointerup', top - 150);
    await settle();
    const height = logArea().getBoundingClientRect().height;
    return Math.abs(height - (layout.height + 150)) <= 1 || `the log is ${height} px high`;
  }],
  ['log entries fill the taller pane', () => {
    const pane = $('.zenk-log-area').getBoundingClientRect();
    const list = $$('.zenk-log-area [role=grid], .zenk-log-area .zl-body').map((e) => e.getBoundingClientRect()).pop();
    return !list || list.bottom <= pane.bottom + 1 || `the log list ends at ${list.bottom}, its pane at ${pane.bottom}`;
  }],
  shot('scenario-layout-log-taller'),
  ['log arrowed down', async () => {
    handle().dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    await settle();
    handle().dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));
    await settle();
    const height = logArea().getBoundingClientRect().height;
    return Math.abs(height - (layout.height + 150 - 32)) <= 1 || `the log is ${height} px high`;
  }],
  ['log kept from squeezing the tabs', async () => {
    const top = handle().getBoundingClientRect().top + 3;
    pointer('pointerdown', top);
    pointer('pointermove', 0);
    pointer('pointerup', 0);
    await settle();
    const tabsPane = $('.MuiTabs-root').closest('div').parentElement.getBoundingClientRect();
    const log = logArea().getBoundingClientRect();
    return log.top - tabsPane.top >= 150 || `the tabs keep ${log.top - tabsPane.top} px`;
  }],
  ['log height kept after collapsing and expanding', async () => {
    layout.kept = logArea().getBoundingClientRect().height;
    clickOn($('[aria-label="Collapse the log"]'));
    await settle();
    clickOn($('[aria-label="Expand the log"]'));
    await settle();
    return true;
  }],
  ['log height back', () => Math.abs(logArea().getBoundingClientRect().height - layout.kept) <= 1 || `the log is ${logArea().getBoundingClientRect().height} px high`],
  shot('scenario-layout-log-tallest'),
], 'timestamps in view, tree popup inside the tree, tool tabs readable beside the main tabs, log pane resized by drag and keys');
