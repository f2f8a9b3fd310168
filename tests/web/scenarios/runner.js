// Shared part of the scenario scripts: the runner puts `const endpointUrl = "..."` in front of this file and
// the scenario after it. A scenario calls runScenario(stages, passText) once; each stage is [name, check]
// where check returns true when done, false to be asked again, a text that fails the run, or a promise of
// one of those (an async check runs once and is waited for); passText may be a function that gives the text at the end. shot(name) is a stage that saves a screenshot of the window as <name>.png, shot('<name>@<view>') one of an open detached window.
const $ = (selector) => document.querySelector(selector);
const $$ = (selector) => [...document.querySelectorAll(selector)];
const typeInto = (input, text) => {
  const proto = input instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  Object.getOwnPropertyDescriptor(proto, 'value').set.call(input, text);
  input.dispatchEvent(new Event('input', { bubbles: true }));
};
const clickOn = (element) => element.dispatchEvent(new MouseEvent('click', { bubbles: true }));
const byText = (selector, text) => $$(selector).find((element) => element.textContent.trim() === text);
// Picks the entry `value` of the select field inside `selector` (MUI opens its list on mousedown); true once
// the field shows it.
const chooseIn = (selector, value) => {
  const box = $(`${selector} [role=combobox]`);
  if (!box) return false;
  if (box.textContent === value) return true;
  const option = byText('[role=option]', value);
  if (option) clickOn(option);
  else box.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
  return false;
};
const tabs = () => $$('[role=tab]').filter((tab) => !tab.closest('.zenk-node-details'));
const selectedTab = () => tabs().find((tab) => tab.getAttribute('aria-selected') === 'true')?.textContent ?? '';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
/** Clicks the tab named `name`; true once it is the selected one. */
const openTab = (name) => {
  const tab = tabs().find((t) => t.textContent === name);
  if (tab) clickOn(tab);
  return selectedTab() === name;
};
/** A stage: the Events tab opened and its Apply clicked with the default filter. */
const subscribeEvents = () => ['Events subscribed', () => {
  if (!openTab('Events')) return false;
  const apply = $('.zenk-events-apply');
  if (!apply || apply.disabled) return false;
  clickOn(apply);
  return true;
}];
const shot = (name) => [`screenshot ${name}`, () => {
  if (window.__zenkSelfTestShotDone === name) return true;
  window.__zenkSelfTestResult = `SHOT:${name}`;
  return false;
}];
function runScenario(stages, passText, { triesPerStage = 400, pollMs = 50 } = {}) {
  if (window.__zenkScenarioStarted) return 'running';
  window.__zenkScenarioStarted = true;
  let stage = 0;
  let tries = 0;
  let pending = null; // a check that returned a promise is not called again until it settles
  const step = () => {
    if (window.__zenkSelfTestResult && String(window.__zenkSelfTestResult).startsWith('SHOT:')) {
      setTimeout(step, pollMs);
      return;
    }
    if (stage === stages.length) {
      window.__zenkSelfTestResult = `PASS: ${typeof passText === 'function' ? passText() : passText}`;
      return;
    }
    const [name, check] = stages[stage];
    let answer;
    try {
      if (pending) answer = pending.done ? pending.value : false;
      else {
        answer = check();
        if (answer && typeof answer.then === 'function') {
          const waiting = { done: false, value: false };
          answer.then((value) => Object.assign(waiting, { done: true, value }),
            (error) => Object.assign(waiting, { done: true, value: String((error && error.message) || error) }));
          pending = waiting;
          answer = false;
        }
      }
    } catch (error) {
      answer = String((error && error.message) || error);
    }
    if (pending && pending.done) pending = null;
    if (typeof answer === 'string') {
      window.__zenkSelfTestResult = `FAIL: ${name}: ${answer}`;
      return;
    }
    if (answer) {
      stage += 1;
      tries = 0;
    } else if (++tries > triesPerStage) {
      window.__zenkSelfTestResult = `FAIL: ${name}: timed out`;
      return;
    }
    setTimeout(step, pollMs);
  };
  step();
  return 'running';
}

// Asks the host what the page cannot see itself: askHost('windows') gives { windows: [{ title, text, visible,
// workbench }], firstWorkbench }, the application's top-level windows (a message box with its text; workbench "own",
// "other" or "none": whether the window, or the window that owns the box, is of this page's workbench) and whether
// this page is of the run's first workbench (the script runs in every main window); askHost('clipboard') gives { text }, the
// text on the desktop's clipboard (null when it holds none).
let hostQuestions = 0;
const askHost = (kind) => new Promise((resolve) => {
  const id = ++hostQuestions;
  const event = `zenk-self-test-${kind}`;
  const listener = (answer) => {
    if (answer.detail?.id !== id) return;
    window.removeEventListener(event, listener);
    resolve(answer.detail);
  };
  window.addEventListener(event, listener);
  zenkWindow.postMessage(`self-test-${kind}:${JSON.stringify({ id })}`);
});

// Runs a script in this workbench's open window of the view (for example 'datachange'): { ok, text }, the text
// being the script's result when it is a string.
let viewQuestions = 0;
const inView = (view, script) => new Promise((resolve) => {
  const id = ++viewQuestions;
  const listener = (answer) => {
    if (answer.detail?.id !== id) return;
    window.removeEventListener('zenk-self-test-evaluate', listener);
    resolve(answer.detail);
  };
  window.addEventListener('zenk-self-test-evaluate', listener);
  zenkWindow.postMessage(`self-test-evaluate:${JSON.stringify({ id, view, script })}`);
});

// Copies (copy() returns false while it cannot yet), then waits until the desktop's clipboard holds the expected
// text, read back through the host.
const copied = (name, copy, expected) => [
  [`clear the clipboard before copying the ${name}`, () => {
    window.__zenkCopyMark = `zenk-scenario-${name}-${Date.now()}`;
    zenkWindow.postMessage(`clipboard:${btoa(window.__zenkCopyMark)}`);
    return true;
  }],
  [`clipboard cleared for the ${name}`, async () => (await askHost('clipboard')).text === window.__zenkCopyMark],
  once(`copy the ${name}`, copy, async () => {
    const want = expected();
    if (!want) return `no ${name} to compare`;
    const { text } = await askHost('clipboard');
    return text === want || (text !== window.__zenkCopyMark && `the clipboard holds ${JSON.stringify(text)}, not the ${name} ${JSON.stringify(want)}`);
  }),
];

// A click on a Copy control; false while it is missing or disabled.
const clickCopy = (control) => () => {
  const button = control();
  if (!button || button.disabled) return false;
  clickOn(button);
};
// The Copy command (as Ctrl+C gives it) on an input's text or an element's, selected; false while there is none.
const copySelection = (element) => () => {
  const target = element();
  if (!target) return false;
  if (target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement) target.select();
  else {
    const range = document.createRange();
    range.selectNodeContents(target);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  }
  zenkWindow.postMessage('self-test-copy:{}');
};

// Connecting and exploring, as a user does it.
const once = (name, act, done) => {
  let acted = false;
  return [name, () => {
    if (!acted) {
      if (act() === false) return false;
      acted = true;
    }
    return done();
  }];
};
const connectStages = () => [
  ['page mounted', () => Boolean($('.zenk-bar'))],
  ['welcome closed', () => {
    const start = $('.zenk-startup-flow button');
    if (start) clickOn(start);
    return !$('.zenk-startup-flow');
  }],
  once('connection dialog', () => clickOn($('.zenk-connection-settings')), () => Boolean($('.zenk-connection-dialog input'))),
  ['endpoint typed', () => {
    const input = fieldInput('.zenk-connection-dialog', 'Endpoint URL');
    if (!input) return false;
    typeInto(input, endpointUrl);
    return input.value === endpointUrl;
  }],
  once('connect', () => {
    const button = byText('.zenk-connection-dialog button', 'Connect');
    if (!button || button.disabled) return false;
    clickOn(button);
  }, () => {
    const error = $('.zenk-dialog-error');
    if (error) return `connection refused: ${error.textContent}`;
    return byText('.zenk-connection-button', 'Disconnect') !== undefined && !$('.zenk-connection-dialog');
  }),
  expandNode(';i=85'),
];
// The input of the text field with the label, inside the container.
const fieldInput = (container, label) => {
  const field = $$(`${container} label`).find((element) => element.textContent.replace(/\s*\*$/, '') === label);
  return field ? document.getElementById(field.htmlFor) : null;
};
const treeRow = (idSuffix) => $$('.zenk-tree-row').find((row) => (row.dataset.nodeId || '').endsWith(idSuffix));
const expandNode = (idSuffix) => once(`expand ${idSuffix}`, () => {
  const row = treeRow(idSuffix);
  if (!row) return false;
  if (row.getAttribute('aria-expanded') !== 'true') clickOn(row.firstElementChild);
}, () => treeRow(idSuffix)?.getAttribute('aria-expanded') === 'true');
const selectNode = (idSuffix) => once(`select ${idSuffix}`, () => {
  const row = treeRow(idSuffix);
  if (!row) return false;
  clickOn(row);
}, () => ($('.zenk-node-details')?.textContent ?? '').includes(idSuffix.replace(/^;s=/, '')));
const detailTab = (label) => once(`${label} tab`, () => {
  const tab = $$('.zenk-node-details [role=tab]').find((element) => element.textContent === label);
  if (!tab) return false;
  clickOn(tab);
}, () => $$('.zenk-node-details [role=tab]').some((element) => element.textContent === label && element.getAttribute('aria-selected') === 'true'));
// Waits for a status in the element: true for Good, the text for a Bad one unless bad is expected.
const statusIn = (selector, expected = 'Good') => {
  const text = $(selector)?.textContent ?? '';
  if (text.includes(expected)) return true;
  if (/Bad\w+/.test(text)) return `status ${text}`;
  return false;
};
