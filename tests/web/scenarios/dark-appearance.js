// The dark appearance across the workbench: Settings, Explore with node details, Monitoring with a trend,
// Events, Graph, History, the log, AI/MCP. On each, no visible box keeps a light background, text reads
// against what it stands on, the trend and graph draw in dark colours; then the same panes in light, whose trend
// keeps its light grid. Screenshots of both modes go to build/screenshots.

const LARGE_START = Date.UTC(2024, 1, 1);
const pad = (n) => String(n).padStart(2, '0');
const localText = (ms) => {
  const d = new Date(ms);
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
};
const rowNamed = (name) => $$('.zenk-tree-row').find((row) => row.textContent.trim() === name);

// Colours as the page computes them: "rgb(r, g, b)" or "rgba(r, g, b, a)".
const parse = (text) => {
  const m = /rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)/.exec(text || '');
  return m ? { r: +m[1], g: +m[2], b: +m[3], a: m[4] === undefined ? 1 : +m[4] } : null;
};
const over = (top, below) => ({
  r: top.r * top.a + below.r * (1 - top.a),
  g: top.g * top.a + below.g * (1 - top.a),
  b: top.b * top.a + below.b * (1 - top.a),
  a: 1,
});
const luminance = ({ r, g, b }) => {
  const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const contrast = (a, b) => {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
};
const describe = (element) =>
  `${element.tagName.toLowerCase()}${element.className && typeof element.className === 'string' ? '.' + element.className.trim().split(/\s+/).slice(0, 3).join('.') : ''}`;
const visible = (element) => {
  const box = element.getBoundingClientRect();
  if (box.width < 1 || box.height < 1 || box.bottom <= 0 || box.right <= 0 || box.top >= innerHeight || box.left >= innerWidth) return false;
  return element.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true });
};
// The colour behind an element: its own background and its ancestors', laid over one another.
const backdrop = (element) => {
  const chain = [];
  for (let e = element; e; e = e.parentElement) chain.unshift(e);
  let colour = { r: 255, g: 255, b: 255, a: 1 };
  for (const e of chain) {
    const bg = parse(getComputedStyle(e).backgroundColor);
    if (bg && bg.a > 0) colour = over(bg, colour);
  }
  return colour;
};
// Light boxes: visible elements larger than a swatch whose own background is light.
const LIGHT = 0.45;
const lightBoxes = () =>
  $$('body *').filter((element) => {
    const bg = parse(getComputedStyle(element).backgroundColor);
    if (!bg || bg.a < 0.5) return false;
    const box = element.getBoundingClientRect();
    if (box.width * box.height < 200 || !visible(element)) return false;
    return luminance(over(bg, backdrop(element.parentElement))) > LIGHT;
  });
// Text elements of the page (those holding text of their own), enabled ones, with their contrast.
const textContrasts = () =>
  $$('body *')
    .filter((element) => [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim()))
    .filter((element) => !element.closest('.Mui-disabled, [disabled], [aria-disabled=true], svg, title, style, script') && visible(element))
    .map((element) => {
      const behind = backdrop(element);
      const ink = parse(getComputedStyle(element).color);
      return { element, ratio: contrast(over(ink, behind), behind) };
    });
const MIN_CONTRAST = 4.5;
const darkChecked = [];
// The page is dark, no visible box is light, and text reads at 4.5:1 against its background.
const darkCheck = (pane) => [`${pane} dark and readable`, () => {
  if (document.documentElement.dataset.zenkAppearance !== 'dark') return `the appearance is ${document.documentElement.dataset.zenkAppearance}`;
  const light = lightBoxes();
  if (light.length > 0) return `${light.length} light boxes, such as ${light.slice(0, 4).map((e) => `${describe(e)} ${getComputedStyle(e).backgroundColor}`).join('; ')}`;
  const texts = textContrasts();
  if (texts.length < 5) return `only ${texts.length} text elements`;
  const poor = texts.filter((t) => t.ratio < MIN_CONTRAST);
  if (poor.length > 0)
    return `${poor.length} of ${texts.length} texts below ${MIN_CONTRAST}:1, such as ${poor.slice(0, 4).map((t) => `"${t.element.textContent.trim().slice(0, 24)}" ${describe(t.element)} ${t.ratio.toFixed(2)}`).join('; ')}`;
  darkChecked.push(`${pane} ${texts.length}`);
  return true;
}];

// The pixels of a canvas by colour, counted.
const canvasColours = (canvas) => {
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const counts = new Map();
  for (let i = 0; i < data.length; i += 4) {
    if (data[i + 3] < 128) continue;
    const key = `${data[i]},${data[i + 1]},${data[i + 2]}`;
    counts.set(key, (counts.get(key) ?? 0) + 1);
  }
  return counts;
};
// The trend's grid: lines of the light grid colour in light mode, none in dark mode, where every opaque pixel is dark
// or a coloured line.
const LIGHT_GRID = '230,233,237';
const trendGrid = (mode) => [`trend grid in ${mode}`, () => {
  const canvas = $('.zenk-monitoring-pane .zenk-trend canvas');
  if (!canvas || canvas.width === 0) return false;
  const counts = canvasColours(canvas);
  const lightGrid = counts.get(LIGHT_GRID) ?? 0;
  if (mode === 'light') return lightGrid > 100 || `${lightGrid} pixels of the light grid colour`;
  if (lightGrid > 0) return `${lightGrid} pixels of the light grid colour in dark mode`;
  const light = [...counts].filter(([key]) => luminance(parse(`rgb(${key})`)) > 0.7).reduce((sum, [, n]) => sum + n, 0);
  return light === 0 || `${light} light pixels on the dark trend`;
}];
const historyTrendDark = ['history trend drawn in dark colours', () => {
  const canvas = $('.zenk-history-trend');
  if (!canvas || canvas.width === 0) return false;
  const counts = canvasColours(canvas);
  if (counts.size === 0) return 'nothing drawn';
  const light = [...counts].filter(([key]) => luminance(parse(`rgb(${key})`)) > 0.7).reduce((sum, [, n]) => sum + n, 0);
  return light === 0 || `${light} light pixels on the dark history trend`;
}];
// Graph boxes dark, their names and ids readable on them.
const graphDark = ['graph boxes dark with readable text', () => {
  const nodes = $$('.zenk-graph-node');
  if (nodes.length < 2) return false;
  for (const node of nodes) {
    const rect = node.querySelector('rect');
    const fill = parse(getComputedStyle(rect).fill);
    if (luminance(fill) > 0.1) return `a graph box is filled ${getComputedStyle(rect).fill}`;
    for (const text of node.querySelectorAll('text')) {
      const ratio = contrast(parse(getComputedStyle(text).fill), fill);
      if (ratio < MIN_CONTRAST) return `"${text.textContent}" reads at ${ratio.toFixed(2)}:1 on its box`;
    }
  }
  return true;
}];

const appearanceSelect = () => {
  const label = $$('.zenk-app-settings .MuiInputLabel-root').find((l) => l.textContent.startsWith('Appearance'));
  return label && label.parentElement.querySelector('[role=combobox]');
};
const pickAppearance = (value) => [
  once('open Settings', () => clickOn($('.zenk-settings-button')), () => Boolean(appearanceSelect())),
  once(`appearance list for ${value}`, () => appearanceSelect()?.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 })),
    () => Boolean($(`[role=option][data-value=${value}]`))),
  once(`appearance ${value}`, () => clickOn($(`[role=option][data-value=${value}]`)), () => !$('[role=option]') && !$('.zenk-app-settings-save').disabled),
  once(`save ${value}`, () => clickOn($('.zenk-app-settings-save')), () => document.documentElement.dataset.zenkAppearance === value),
];
const closeSettings = () => once('close Settings', () => clickOn($('[aria-label="Close Settings"]')), () => !$('.zenk-settings-pane') && !appearanceSelect());
const tab = (name) => once(`${name} tab`, () => clickOn(byText('[role=tab]', name)), () => selectedTab() === name);
const settle = (ms) => () => new Promise((resolve) => setTimeout(() => resolve(true), ms));

// Each pane in the mode: the stages that show it, a screenshot, and in dark mode the checks.
const tour = (mode) => {
  const dark = mode === 'dark';
  // Colours change with a short transition (a button enabled again fades in): the checks come after it.
  const check = (pane, ...extra) => (dark ? [['transitions ended', settle(500)], darkCheck(pane), ...extra] : []);
  return [
    ['Settings shown', () => Boolean(appearanceSelect())],
    ...check('Settings'),
    shot(`scenario-${mode}-settings`),
    closeSettings(),
    tab('Explore'),
    ['details of HistoryLarge', () => ($('.zenk-node-details')?.textContent ?? '').includes('Double')],
    ...check('Explore'),
    shot(`scenario-${mode}-explore`),
    tab('Monitoring'),
    ['trend drawn', settle(1500)],
    trendGrid(mode),
    ...check('Monitoring'),
    shot(`scenario-${mode}-monitoring`),
    // The Data Changes window reads the appearance itself; nothing tells when it has its values.
    ...(dark ? [once('Data Changes window', () => clickOn($('.zenk-detach-datachange')), settle(6000)), shot('scenario-dark-data-changes@datachange')] : []),
    tab('Events'),
    ['events arrive', () => $$('.zenk-events-table .MuiDataGrid-row').length >= 2],
    ...check('Events'),
    shot(`scenario-${mode}-events`),
    tab('Graph'),
    ['graph drawn', () => $$('.zenk-graph-node').length >= 2 && !$('.zenk-graph-draw').disabled],
    ...check('Graph', graphDark),
    shot(`scenario-${mode}-graph`),
    tab('History'),
    ['history shown', () => $$('.zenk-history-row').length > 10],
    ...check('History', historyTrendDark),
    shot(`scenario-${mode}-history`),
    once('AI/MCP pane', () => clickOn($('.zenk-mcp-button')), () => $('.zenk-mcp-pane')?.offsetParent !== null && $('.zenk-mcp-running')),
    ...check('AI/MCP'),
    shot(`scenario-${mode}-mcp`),
    once('close AI/MCP', () => clickOn($('[aria-label="Close AI/MCP"]')), () => $('.zenk-mcp-pane')?.offsetParent === null),
  ];
};

const typed = (container, label, text) => [`type ${label}`, () => {
  const input = fieldInput(container, label);
  if (!input) return false;
  if (input.value !== text) typeInto(input, text);
  return input.value === text;
}];

runScenario([
  ...connectStages(),
  ['starts light', () => document.documentElement.dataset.zenkAppearance === 'light' || `appearance ${document.documentElement.dataset.zenkAppearance}`],
  expandNode(';s=Interop'),
  // What the panes show: the Counter monitored as a shortcut with its trend, events, a graph, history values.
  once('Counter selected', () => clickOn(rowNamed('Counter')), () => Boolean($('.zenk-shortcut-toggle'))),
  once('Counter made a shortcut', () => clickOn($('.zenk-shortcut-toggle')), () => $('.zenk-shortcut-toggle').getAttribute('aria-pressed') === 'true'),
  tab('Monitoring'),
  ['Counter dragged into the pane', () => {
    const data = new DataTransfer();
    rowNamed('Counter').dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: data }));
    const pane = $('.zenk-monitoring-pane');
    pane.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data }));
    pane.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
    return true;
  }],
  ['Counter monitored', () => ($('.zenk-monitoring-pane .zenk-item-status')?.textContent ?? '').startsWith('Good')],
  tab('Events'),
  once('subscribe to events', () => {
    const button = $('.zenk-events-apply');
    if (!button || button.disabled) return false;
    clickOn(button);
  }, () => ($('.zenk-events-state')?.textContent ?? '').startsWith('Monitoring')),
  tab('Explore'),
  once('Interop selected', () => clickOn(treeRow(';s=Interop')), () => treeRow(';s=Interop').getAttribute('aria-selected') === 'true'),
  tab('Graph'),
  ['graph drawn', () => $$('.zenk-graph-node').length >= 3],
  tab('Explore'),
  once('HistoryLarge selected', () => clickOn(rowNamed('HistoryLarge')), () => ($('.zenk-node-details')?.textContent ?? '').includes('HistoryLarge')),
  once('History tab', () => clickOn(byText('[role=tab]', 'History')), () => ($('.zenk-history-pane')?.textContent ?? '').includes('History of HistoryLarge')),
  typed('.zenk-history-pane', 'Start', localText(LARGE_START)),
  typed('.zenk-history-pane', 'End', localText(LARGE_START + 86_400_000)),
  once('read history', () => {
    const button = byText('.zenk-history-pane button', 'Read');
    if (!button || button.disabled) return false;
    clickOn(button);
  }, () => $$('.zenk-history-row').length > 10),
  ...pickAppearance('dark'),
  ...tour('dark'),
  ...pickAppearance('light'),
  ...tour('light'),
], () => `dark panes without light boxes, texts readable (${darkChecked.join(', ')}), trend and graph in dark colours`, { triesPerStage: 600 });
