// Mounts a view's React tree and tells the native side once it is on screen.
import { CssBaseline, ThemeProvider } from '@mui/material';
import { StrictMode, useEffect, useMemo, useSyncExternalStore, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { colorMode, desktopPrefersDark, watchDesktopPreference } from '../lib/appearance';
import { reportStartupPhase, windowAction } from '../lib/host';
import { LOG_CAPACITY } from '../lib/log';
import { reportUncaughtErrors } from '../lib/page-errors';
import { windowServices } from './context';
import { makeTheme } from './theme';

function Mounted({ view, children }: { view: string; children: ReactNode }) {
  useEffect(() => {
    document.documentElement.dataset.zenkMounted = 'true';
    reportStartupPhase('mounted');
    // The native log history keeps as many entries as this page's log.
    if (view === 'main') windowAction(`log-history-limit:${LOG_CAPACITY}`);
  }, [view]);
  return <>{children}</>;
}

/** The theme of the stored appearance; a detached view reads the settings itself, the main view's start-up does. */
function Themed({ view, children }: { view: string; children: ReactNode }) {
  const { session } = windowServices();
  const settings = useSyncExternalStore(session.subscribe, () => session.getState().settings);
  const desktopDark = useSyncExternalStore(watchDesktopPreference, desktopPrefersDark);
  useEffect(() => {
    if (view !== 'main') void session.loadSettings();
  }, [session, view]);
  const mode = colorMode(settings?.appearance, desktopDark);
  const theme = useMemo(() => makeTheme(mode), [mode]);
  useEffect(() => {
    document.documentElement.dataset.zenkAppearance = mode;
    document.documentElement.style.colorScheme = mode;
  }, [mode]);
  return (
    <ThemeProvider theme={theme}>
      <CssBaseline />
      {children}
    </ThemeProvider>
  );
}

export function mountView(view: string, content: ReactNode): void {
  document.documentElement.dataset.zenkView = view;
  reportStartupPhase('module-loaded');
  // Beside the error box the bootstrap raises, the application log keeps a line of each.
  reportUncaughtErrors(window, windowAction);
  const root = document.getElementById('root');
  if (!root) throw new Error('The page has no root element');
  createRoot(root).render(
    <StrictMode>
      <Themed view={view}>
        <Mounted view={view}>
          <div data-zenk-workbench={view} style={{ height: '100%', display: 'flex', flexDirection: 'column' }}>
            {content}
          </div>
        </Mounted>
      </Themed>
    </StrictMode>,
  );
}
