// What the host's self-test probes hold the page to: the isolation probe's shell and density checks, the retry
// probe's connection button in automatic retry, and the harmless ResizeObserver error that must not count.

const near = (a, b) => Math.abs(a - b) <= 0.5;
const centreY = (rect) => rect.top + rect.height / 2;
const labelRect = (button) => {
  const range = document.createRange();
  const text = [...button.childNodes].find((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
  if (!text) return null;
  range.selectNodeContents(text);
  return range.getBoundingClientRect();
};
// Label and icon inside the button and centred on its middle line, as the retry probe measures them.
const buttonProblem = (button) => {
  const box = button.getBoundingClientRect();
  const icon = button.querySelector('.MuiButton-startIcon')?.getBoundingClientRect();
  const label = labelRect(button);
  if (!icon || !label) return 'no icon or label';
  const style = getComputedStyle(button);
  if (parseFloat(style.paddingLeft) < 10 || parseFloat(style.paddingRight) < 10) return 'connection-button-padding';
  if (icon.left < box.left || label.right > box.right + 0.5 || icon.top < box.top || label.bottom > box.bottom + 0.5)
    return 'connection-button-overflow';
  if (!near(centreY(icon), centreY(box)) || !near(centreY(label), centreY(box))) return 'connection-button-not-centered';
  return '';
};
const dialogConnect = (url) => [
  once(`dialog for ${url}`, () => clickOn($('.zenk-connection-settings')), () => Boolean($('.zenk-connection-dialog input'))),
  [`type ${url}`, () => {
    const input = fieldInput('.zenk-connection-dialog', 'Endpoint URL');
    typeInto(input, url);
    return input.value === url;
  }],
  once(`connect to ${url}`, () => {
    const button = byText('.zenk-connection-dialog button', 'Connect');
    if (!button || button.disabled) return false;
    clickOn(button);
  }, () => !$('.zenk-connection-dialog')),
];

runScenario([
  ['page mounted', () => Boolean($('.zenk-bar'))],
  ['welcome closed', () => {
    const start = $('.zenk-startup-flow button');
    if (start) clickOn(start);
    return !$('.zenk-startup-flow');
  }],
  // Isolation probe, disconnected.
  ['shell offers Connect, Connection and Tools', () =>
    Boolean(byText('.zenk-connection-button', 'Connect') && $('.zenk-connection-settings') && $('.zenk-tools-button'))],
  ['no tool actions in the tab bar', () => {
    const bar = $('[role=tablist]')?.closest('.MuiTabs-root')?.parentElement;
    if (!bar) return false;
    return [...bar.querySelectorAll('button')].some((b) => /Simulation Server|Export/.test(b.textContent))
      ? 'tools-actions-still-in-tab-bar' : true;
  }],
  ['no attributes while disconnected', () => (!$('.zenk-attributes') ? true : 'disconnected-attributes-not-empty')],
  ['Connect centred like Connection', () => {
    const connect = $('.zenk-connection-button');
    const settings = $('.zenk-connection-settings');
    const problem = buttonProblem(connect);
    if (problem) return problem;
    return getComputedStyle(connect).lineHeight === getComputedStyle(settings).lineHeight &&
      near(centreY(connect.getBoundingClientRect()), centreY(settings.getBoundingClientRect()))
      ? true : 'connection-button-differs-from-settings';
  }],
  // Retry probe: a refused endpoint leaves the button in automatic retry.
  ...dialogConnect('opc.tcp://127.0.0.1:1'),
  ['Automatic Retry', () => Boolean(byText('.zenk-connection-button', 'Automatic Retry'))],
  ['retry button geometry', () => {
    const button = byText('.zenk-connection-button', 'Automatic Retry');
    const box = button.getBoundingClientRect();
    if (!near(box.width, 120) || !near(box.height, 28)) return `connection-button-size ${box.width}x${box.height}`;
    return buttonProblem(button) || true;
  }],
  shot('scenario-automatic-retry'),
  once('stop retrying', () => clickOn($('.zenk-connection-button')), () => Boolean(byText('.zenk-connection-button', 'Connect'))),
  // Density, connected.
  ...dialogConnect(endpointUrl),
  ['connected', () => Boolean(byText('.zenk-connection-button', 'Disconnect'))],
  selectNode('i=85'),
  ['tree rows 28, table rows as tree rows, headers 32', () => {
    const row = $('.zenk-tree-row')?.getBoundingClientRect();
    const tableRow = $('.zenk-attributes .MuiDataGrid-row')?.getBoundingClientRect();
    const header = $('.zenk-attributes .MuiDataGrid-columnHeader')?.getBoundingClientRect();
    if (!row || !tableRow || !header) return false;
    return near(row.height, 28) && near(tableRow.height, row.height) && near(header.height, 32)
      ? true : `table-density-does-not-match-tree ${row.height}/${tableRow.height}/${header.height}`;
  }],
  // A ResizeObserver loop notice is no front-end error: the host would fail the run on one.
  ['ResizeObserver notice', () => {
    window.dispatchEvent(new ErrorEvent('error', { message: 'ResizeObserver loop completed with undelivered notifications.' }));
    return true;
  }],
  ['still running', () => Boolean($('.zenk-bar'))],
], 'isolation, retry button and density checks hold');
