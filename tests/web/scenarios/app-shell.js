// The application around the workbench: the application menu opens a further workbench and the About box, the
// appearance turns the page dark and back, and a release notice the host relays is shown. (An uncaught error would
// end a self-test run through the bootstrap's own report; its "application-error:" action is covered by the page's
// unit tests.)
const appearanceSelect = () => {
  const label = $$('.zenk-app-settings .MuiInputLabel-root').find((l) => l.textContent.startsWith('Appearance'));
  return label && label.parentElement.querySelector('[role=combobox]');
};
const pickAppearance = (value) => [
  once(`appearance list for ${value}`, () => appearanceSelect()?.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 })),
    () => Boolean($(`[role=option][data-value=${value}]`))),
  once(`appearance ${value}`, () => clickOn($(`[role=option][data-value=${value}]`)), () => !$('[role=option]') && !$('.zenk-app-settings-save').disabled),
  once(`save ${value}`, () => clickOn($('.zenk-app-settings-save')), () => document.documentElement.dataset.zenkAppearance === value),
];
const pageBackground = () => getComputedStyle(document.body).backgroundColor;
const menuAction = (name) => [
  once(`application menu for ${name}`, () => clickOn($('.zenk-app-menu-button')), () => Boolean($('.zenk-app-menu [role=menuitem]'))),
  once(name, () => clickOn(byText('.zenk-app-menu [role=menuitem]', name)), () => !$('.zenk-app-menu [role=menuitem]')),
];
let lightBackground = '';
const RELEASE = { version: '9.1.0-rc.1', downloadUrl: 'https://example.com/zenk-orvel/9.1.0', releaseNotesUrl: 'https://example.com/notes' };
// The script runs in every main window of the run: the workbench that "New window" opens finds the mark of the
// first one (the pages share their storage; a later workbench has a higher handle base), leaves its own mark and
// stays open until the first one has seen it in the host's window list, then closes and leaves the verdict to it.
const OPENED_MARK = 'zenk-app-shell-scenario-opened';
const SECOND_MARK = 'zenk-app-shell-scenario-second';
const SEEN_MARK = 'zenk-app-shell-scenario-seen';
const mark = JSON.parse(localStorage.getItem(OPENED_MARK) ?? '{}');
const secondWorkbench = mark.base < zenkBridge.handleBase && Date.now() - mark.at < 60_000;
const MAIN_TITLE = 'Zenk\\Orvel';
const ABOUT_TEXT = /^Zenk\\Orvel \d+\.\d+\.\d+[^\n]*\nzenk OPC UA C\+\+ library: \d+\.\d+\.\d+$/;
const shownWindows = async () => (await askHost('windows')).windows.filter((w) => w.visible);
const mainWindows = async () => (await shownWindows()).filter((w) => w.title === MAIN_TITLE).length;
let mainWindowsBefore = 0;

if (secondWorkbench) {
  localStorage.setItem(SECOND_MARK, String(zenkBridge.handleBase));
  const started = Date.now();
  const closeWhenSeen = setInterval(() => {
    if (localStorage.getItem(SEEN_MARK) !== String(zenkBridge.handleBase) && Date.now() - started < 60_000) return;
    clearInterval(closeWhenSeen);
    zenkWindow.postMessage('close');
  }, 100);
} else runScenario([
  ['mounted', () => document.documentElement.dataset.zenkMounted === 'true' && document.fonts.check('13px Inter')],
  ['starts light', () => document.documentElement.dataset.zenkAppearance === 'light' || `appearance ${document.documentElement.dataset.zenkAppearance}`],
  // A release notice goes through the host, which passes on only HTTPS links, and comes back to every main window.
  once('plain-HTTP notice', () => zenkWindow.postMessage('application-update:{"version":"9.0.0","downloadUrl":"http://example.com/d"}'),
    async () => (await new Promise((resolve) => setTimeout(() => resolve(true), 1500))) && !$('.zenk-update-notice')),
  once('release notice', () => zenkWindow.postMessage(`application-update:${JSON.stringify(RELEASE)}`),
    () => ($('.zenk-update-notice')?.textContent ?? '').includes(`Zenk\\Orvel ${RELEASE.version} is available`)),
  ['notice links', () => ($('.zenk-update-download')?.textContent === RELEASE.downloadUrl && Boolean($('.zenk-update-notes'))) || false],
  shot('scenario-app-shell-update'),
  once('notice closed', () => clickOn($('.zenk-update-notice [aria-label=Close]')), () => !$('.zenk-update-notice')),
  ...menuAction('About Zenk\\Orvel'),
  ['About box shown', async () => {
    const about = (await shownWindows()).find((w) => w.title === 'About Zenk\\Orvel');
    if (!about) return false;
    return ABOUT_TEXT.test(about.text) || `About box says ${JSON.stringify(about.text)}`;
  }],
  ['mark the first workbench', async () => {
    [SECOND_MARK, SEEN_MARK].forEach((key) => localStorage.removeItem(key));
    localStorage.setItem(OPENED_MARK, JSON.stringify({ base: zenkBridge.handleBase, at: Date.now() }));
    mainWindowsBefore = await mainWindows();
    return mainWindowsBefore >= 1 || 'no main window in the host\'s list';
  }],
  ...menuAction('New window'),
  ['second workbench open', async () => {
    const second = Number(localStorage.getItem(SECOND_MARK));
    if (!(second > zenkBridge.handleBase)) return false;
    const shown = await mainWindows();
    if (shown !== mainWindowsBefore + 1) return false;
    localStorage.setItem(SEEN_MARK, String(second));
    return true;
  }],
  once('open Settings', () => clickOn($('.zenk-settings-button')), () => Boolean(appearanceSelect())),
  ['light background', () => Boolean(lightBackground = pageBackground())],
  ...pickAppearance('dark'),
  ['dark background', () => pageBackground() !== lightBackground || `still ${lightBackground}`],
  shot('scenario-app-shell-dark'),
  ...pickAppearance('light'),
  ['light again', () => pageBackground() === lightBackground || `background ${pageBackground()}`],
  shot('scenario-app-shell-light'),
  ['second workbench closed', async () => (await mainWindows()) === mainWindowsBefore],
  ['clear the marks', () => ([OPENED_MARK, SECOND_MARK, SEEN_MARK].forEach((key) => localStorage.removeItem(key)), true)],
], 'New window and About sent, dark and light appearance applied, release notice shown');
