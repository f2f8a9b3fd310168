// A short performance run against the shared node-opcua server, then the AI/MCP pane: start the MCP server
// on a free port, see its status, URL, token and access rights, and stop it.
const setField = (label, text) => {
  const input = $(`[aria-label="${label}"]`);
  if (!input) return false;
  typeInto(input, text);
  return input.value === text;
};
const mcpPort = 20000 + Math.floor(Math.random() * 20000);
runScenario([
  ...connectStages(),
  ['performance pane', () => {
    if (!$('.zenk-performance-pane')) clickOn($('.zenk-performance-button'));
    return Boolean($('.zenk-performance-pane'));
  }],
  ['a bad form is refused before anything is sent', () => {
    if (!setField('Sessions', '17')) return false;
    const problem = $('.zenk-performance-problem');
    if (!problem) return false;
    if (!$('.zenk-performance-start').disabled) return 'Start run is enabled with 17 sessions';
    return problem.textContent.includes('from 1 to 16') ? true : `problem ${problem.textContent}`;
  }],
  ['workload', () => setField('Sessions', '2') && setField('Duration (s)', '2') && setField('Node ids to read', 'i=2258\ni=2259')],
  ['start run', () => {
    const start = $('.zenk-performance-start');
    if (!start || start.disabled) return false;
    clickOn(start);
    return true;
  }],
  ['running', () => $('.zenk-performance-state')?.textContent === 'running'],
  shot('web-performance-running'),
  ['result', () => {
    const result = $('.zenk-performance-result');
    if (!result) return false;
    const rate = Number(/(\d+) requests\/s/.exec(result.textContent)?.[1] ?? 0);
    return rate > 0 ? true : `result ${result.textContent}`;
  }],
  shot('web-performance-result'),
  ['performance pane closed', () => {
    if ($('[aria-label="Close Performance"]')) clickOn($('[aria-label="Close Performance"]'));
    return !$('.zenk-performance-pane');
  }],
  ['AI/MCP pane', () => {
    if ($('.zenk-mcp-pane')?.offsetParent === null) clickOn($('.zenk-mcp-button'));
    return Boolean($('.zenk-mcp-pane')) && $('.zenk-mcp-pane').offsetParent !== null;
  }],
  ['status, access rights and audit shown', () => {
    if ($('.zenk-mcp-running')?.textContent !== 'stopped') return false;
    if ($$('.zenk-mcp-rule').length !== 3) return `${$$('.zenk-mcp-rule').length} access rules`;
    return Boolean($('.zenk-mcp-audit [role=grid]'));
  }],
  ['port', () => setField('MCP port', String(mcpPort))],
  ['token required', () => {
    const box = $$('.zenk-mcp-pane label').find((l) => l.textContent === 'Require the access token')?.querySelector('input');
    if (!box) return false;
    if (!box.checked) box.click();
    return box.checked;
  }],
  ['start MCP server', () => {
    const button = byText('.zenk-mcp-pane button', 'Start MCP server');
    if (!button || button.disabled) return false;
    clickOn(button);
    return true;
  }],
  ['MCP server running', () => {
    const error = $('.zenk-mcp-pane .zenk-status');
    if (error) return `start failed: ${error.parentElement.textContent}`;
    if ($('.zenk-mcp-running')?.textContent !== 'running') return false;
    const url = $('.zenk-mcp-url')?.textContent;
    if (url !== `http://127.0.0.1:${mcpPort}/mcp`) return `url ${url}`;
    return byText('.zenk-mcp-token button', 'Copy') && !byText('.zenk-mcp-token button', 'Copy').disabled ? true : false;
  }],
  // Audit rows as the service sends them: a refusal and an early failure never read as Good.
  once('audit events', () => window.__zenkNativeReceive(JSON.stringify({ kind: 'notification', payload: [
    { type: 'mcpAccess', id: 1, timestamp: '2026-01-02T03:04:05Z', tool: 'read_node', nodeId: 'ns=2;s=A', outcome: 'ok', durationMs: 3, statusCode: 0 },
    { type: 'mcpAccess', id: 2, timestamp: '2026-01-02T03:04:06Z', tool: 'write_node', nodeId: 'ns=2;s=A', outcome: 'denied', durationMs: 1, statusCode: 0x801f0000 },
    { type: 'mcpAccess', id: 3, timestamp: '2026-01-02T03:04:07Z', tool: 'read_node', nodeId: 'ns=2;s=B', outcome: 'error', durationMs: 20000, statusCode: 0 },
  ] })), () => {
    const rows = $$('.zenk-mcp-audit [role=row]').map((row) => row.textContent);
    const denied = rows.find((row) => row.includes('denied'));
    if (!denied) return false;
    if (/Good/.test(denied)) return `denied row: ${denied}`;
    return (denied.includes('Refused by policy') && denied.includes('BadUserAccessDenied')) || `denied row: ${denied}`;
  }),
  shot('web-mcp-running'),
  // Copy puts the token itself on the desktop's clipboard, and the URL button the URL.
  once('show the token', () => clickOn(byText('.zenk-mcp-token button', 'Show')), () => byText('.zenk-mcp-token button', 'Hide') !== undefined),
  ...copied('token', clickCopy(() => byText('.zenk-mcp-token button', 'Copy')), () => $('.zenk-mcp-token p')?.textContent ?? ''),
  ...copied('URL', clickCopy(() => $('[aria-label="Copy the URL"]')), () => $('.zenk-mcp-url')?.textContent ?? ''),
  ['stop MCP server', () => {
    const button = byText('.zenk-mcp-pane button', 'Stop MCP server');
    if (!button || button.disabled) return false;
    clickOn(button);
    return true;
  }],
  ['MCP server stopped', () => $('.zenk-mcp-running')?.textContent === 'stopped'],
], 'performance run and MCP server status');
