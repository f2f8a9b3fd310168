// The main window at its default size: the Monitoring table shows its timestamps, open tools keep readable
// tabs, and the log pane's top edge drags and arrows to another height that the tabs above give room for.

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
  ...openTool('Discovery'),
  ...openTool('SecureChannel Info'),
  ...openTool('Session Info'),
  ['tool tabs readable', () => {
    for (const tab of tabs()) {
      const label = tab.textContent;
      if (tab.scrollWidth > tab.clientWidth + 1) return `the tab ${label} is cut`;
    }
    // Tabs out of view are reached by the scroll buttons, never cut at the edge.
    const strip = $('.MuiTabs-scroller').getBoundingClientRect();
    const cut = tabs().find((tab) => {
      const box = tab.getBoundingClientRect();
      return box.left < strip.right && box.right > strip.right + 1;
    });
    return !cut || Boolean($('.MuiTabs-scrollButtons:not(.Mui-disabled)')) || `the tab ${cut.textContent} is cut at the edge`;
  }],
  shot('scenario-layout-tools'),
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
], 'timestamps in view, tool tabs readable, log pane resized by drag and keys');
