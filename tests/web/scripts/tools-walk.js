// Scenario for the program's "script" self-test mode: the walk through the Tools menu and the tab behaviour
// (fonts, menu entries, tab order, retained form, close by button and by keyboard, Settings with its PKI
// section). Sets window.__zenkSelfTestResult to "PASS: ..." or "FAIL: <stage>: <what>".
(() => {
  const $ = (selector) => document.querySelector(selector);
  const $$ = (selector) => [...document.querySelectorAll(selector)];
  const tabs = () => $$('[role=tab]').filter((tab) => !tab.closest('.zenk-node-details'));
  // Tool tabs close; the panes' own tabs (Explore, Monitoring, ...) do not.
  const toolTabs = () => tabs().filter((tab) => tab.querySelector('[aria-label^="Close "]'));
  const selectedTab = () => tabs().find((tab) => tab.getAttribute('aria-selected') === 'true')?.textContent ?? '';
  const typeInto = (input, text) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const openTool = (name) => {
    $('.zenk-tools-button').click();
    return () => {
      const item = $$('.zenk-tools-menu [role=menuitem]').find((entry) => entry.textContent === name);
      if (!item) return false;
      item.click();
      return true;
    };
  };
  const expected =
    'Discovery|Namespaces|SecureChannel Info|Session Info|Value Editor|Simulation Server|Log History|Export Information Model';
  const url = 'opc.tcp://127.0.0.1:48010';
  let pendingClick = null;

  // Each stage returns true when done, false to be asked again, or a text that fails the run.
  const stages = [
    ['fonts', () => document.fonts.check('13px Inter') && document.fonts.check('13px "Commit Mono"')],
    ['tools button at the right edge', () => {
      const box = $('.zenk-tools-button')?.getBoundingClientRect();
      return box ? (innerWidth - box.right < 24 ? true : `right edge at ${box.right} of ${innerWidth}`) : false;
    }],
    ['no tool tab at start', () => (toolTabs().length === 0 && selectedTab() === 'Explore' ? true : `tabs ${tabs().map((t) => t.textContent)}`)],
    ['menu entries', () => {
      if (!$('.zenk-tools-menu')) return void $('.zenk-tools-button').click(), false;
      const entries = $$('.zenk-tools-menu [role=menuitem]').map((entry) => entry.textContent).join('|');
      if (entries !== expected) return `entries ${entries}`;
      return selectedTab() === 'Explore' ? true : `selected ${selectedTab()}`;
    }],
    ['open Discovery as the last tab', () => {
      if (!pendingClick) pendingClick = openTool('Discovery');
      if (!pendingClick()) return false;
      pendingClick = null;
      return true;
    }],
    ['Discovery selected last', () => {
      const all = tabs();
      if (!$('.zenk-discovery input')) return false;
      return all[all.length - 1]?.textContent === 'Discovery' && selectedTab() === 'Discovery' ? true : `tabs ${all.map((t) => t.textContent)}`;
    }],
    ['type a URL, switch away and back', () => {
      typeInto($('.zenk-discovery input'), url);
      tabs()[0].click();
      return true;
    }],
    ['back on Discovery', () => {
      if (selectedTab() !== 'Explore') return false;
      tabs()[tabs().length - 1].click();
      return true;
    }],
    ['form kept', () => (selectedTab() === 'Discovery' ? ($('.zenk-discovery input').value === url ? true : 'the URL was lost') : false)],
    ['close Discovery', () => {
      $('[aria-label="Close Discovery"]').dispatchEvent(new MouseEvent('click', { bubbles: true }));
      return true;
    }],
    ['Explore again', () => (toolTabs().length === 0 ? (selectedTab() === 'Explore' ? true : `selected ${selectedTab()}`) : false)],
    ['open Namespaces', () => {
      if (!pendingClick) pendingClick = openTool('Namespaces');
      if (!pendingClick()) return false;
      pendingClick = null;
      return true;
    }],
    ['close Namespaces with Delete', () => {
      if (selectedTab() !== 'Namespaces') return false;
      const tab = tabs().find((t) => t.textContent === 'Namespaces');
      tab.focus();
      tab.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', bubbles: true }));
      return true;
    }],
    ['Namespaces closed', () => (toolTabs().length === 0 && selectedTab() === 'Explore')],
    ['Settings with its PKI section', () => {
      if (!$('.zenk-settings-pane')) return void $('.zenk-settings-button').click(), false;
      return $('.zenk-pki-section')?.textContent.includes('PKI') ? true : 'no PKI section';
    }],
    ['Settings closed', () => {
      $('[aria-label="Close Settings"]').click();
      return true;
    }],
    ['shell back', () => Boolean($('.zenk-bar')) && !$('.zenk-settings-pane')],
  ];

  let stage = 0;
  let tries = 0;
  const step = () => {
    if (stage === stages.length) {
      window.__zenkSelfTestResult = 'PASS: tools menu, tab order, retained contents, close and keyboard close, settings';
      return;
    }
    const [name, check] = stages[stage];
    let answer;
    try {
      answer = check();
    } catch (error) {
      answer = String(error);
    }
    if (typeof answer === 'string') {
      window.__zenkSelfTestResult = `FAIL: ${name}: ${answer}`;
      return;
    }
    if (answer) {
      stage += 1;
      tries = 0;
    } else if (++tries > 100) {
      window.__zenkSelfTestResult = `FAIL: ${name}: timed out`;
      return;
    }
    setTimeout(step, 50);
  };
  step();
  return 'running';
})();
