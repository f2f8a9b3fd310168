// Exports the information model of the fixture's namespace through the Export Information Model tool;
// with-folder.sh checks the NodeSet2 file afterwards.
const NAMESPACE = 'urn:zenk-orvel:interop';
const isFixture = (r) => r.cells[2].textContent === NAMESPACE;
const jobState = () => $('.zenk-export-job')?.dataset.state ?? '';
runScenario([
  ...connectStages(),
  ['tool opened', () => {
    if (!$('.zenk-model-export')) {
      if (!$('.zenk-tools-menu')) clickOn($('.zenk-tools-button'));
      const item = byText('.zenk-tools-menu li', 'Export Information Model');
      if (item) clickOn(item);
    }
    return selectedTab() === 'Export Information Model';
  }],
  ['namespaces read', () => $$('.zenk-export-namespace').some(isFixture)],
  ['no namespace chosen', () => {
    const none = byText('.zenk-model-export button', 'None');
    if (none && !none.disabled) clickOn(none);
    return $$('.zenk-export-namespace input:checked').length === 0;
  }],
  ['fixture namespace chosen', () => {
    clickOn($$('.zenk-export-namespace').find(isFixture));
    return true;
  }],
  ['only the fixture namespace checked', () => {
    const checked = $$('.zenk-export-namespace').filter((r) => r.querySelector('input:checked'));
    return checked.length === 1 && isFixture(checked[0]);
  }],
  ['instances included', () => {
    const label = $$('.zenk-model-export label').find((l) => l.textContent.startsWith('Include instances'));
    const input = label?.querySelector('input');
    if (!input) return false;
    if (!input.checked) input.click();
    return input.checked;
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
