// Connects through the Connection dialog to the shared node-opcua server and browses the Objects folder.
runScenario([
  ['page mounted', () => Boolean($('.zenk-bar'))],
  ['welcome closed', () => {
    const start = $('.zenk-startup-flow button');
    if (start) clickOn(start);
    return !$('.zenk-startup-flow');
  }],
  ['connection dialog', () => {
    if (!$('.zenk-connection-dialog')) clickOn($('.zenk-connection-settings'));
    return Boolean($('.zenk-connection-dialog input'));
  }],
  ['endpoint typed', () => {
    const field = $$('.zenk-connection-dialog label').find((label) => label.textContent.startsWith('Endpoint URL'));
    const input = field && document.getElementById(field.htmlFor);
    if (!input) return false;
    typeInto(input, endpointUrl);
    return input.value === endpointUrl;
  }],
  ['connect', () => {
    const button = byText('.zenk-connection-dialog button', 'Connect');
    if (!button || button.disabled) return false;
    clickOn(button);
    return true;
  }],
  ['connected', () => {
    const error = $('.zenk-dialog-error');
    if (error) return `connection refused: ${error.textContent}`;
    return byText('.zenk-connection-button', 'Disconnect') !== undefined && !$('.zenk-connection-dialog');
  }],
  ['Objects in the tree', () => $$('.zenk-tree-row').some((row) => row.textContent.includes('Objects'))],
  shot('web-scenario-connected'),
], 'connected and browsed the Objects folder');
