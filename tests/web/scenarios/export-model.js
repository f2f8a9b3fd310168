// Exports the information model of the fixture's namespace through the Export Information Model tool;
// with-folder.sh checks the NodeSet2 file afterwards.
const NAMESPACE = 'urn:zenk-orvel:interop';
const jobState = () => $('.zenk-export-job')?.dataset.state ?? '';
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
  ['tool opened', () => {
    if (!$('.zenk-model-export')) {
      if (!$('.zenk-tools-menu')) clickOn($('.zenk-tools-button'));
      const item = byText('.zenk-tools-menu li', 'Export Information Model');
      if (item) clickOn(item);
    }
    return selectedTab() === 'Export Information Model';
  }],
  ['namespaces read', () => $$('.zenk-export-namespace').some((r) => r.textContent.includes(NAMESPACE))],
  ['only the fixture namespace chosen', () => {
    for (const r of $$('.zenk-export-namespace')) {
      const box = r.querySelector('input[type=checkbox]');
      if (box.checked !== r.textContent.includes(NAMESPACE)) clickOn(box);
    }
    return $$('.zenk-export-namespace input:checked').length === 1;
  }],
  ['export started', () => {
    const button = $('.zenk-export-start');
    if (!button || button.disabled) return false;
    clickOn(button);
    return true;
  }],
  ['export running or done', () => ['crawling', 'writing', 'finished'].includes(jobState()) || (jobState() === 'failed' && $('.zenk-export-job').textContent)],
  shot('web-export-model-running'),
  ['export finished', () => {
    const state = jobState();
    if (state === 'failed' || state === 'cancelled') return `export ${state}: ${$('.zenk-export-job').textContent}`;
    return state === 'finished';
  }],
  ['files listed', () => {
    const files = $$('.zenk-export-files li').map((li) => li.textContent);
    return files.length === 1 && files[0] === 'interop.NodeSet2.xml' ? true : `files ${files.join(', ')}`;
  }],
  ['folder shown', () => {
    clickOn($('.zenk-export-reveal'));
    return true;
  }],
  ['no reveal error', () => !$('.zenk-export-job .zenk-status') || 'revealing the folder failed'],
  shot('web-export-model-done'),
], 'exported the information model of the fixture namespace');
