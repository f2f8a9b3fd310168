// Mounts a view's React tree and tells the native side once it is on screen.
import { CssBaseline, ThemeProvider } from '@mui/material';
import { StrictMode, useEffect, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { reportStartupPhase } from '../lib/host';
import { theme } from './theme';

function Mounted({ children }: { children: ReactNode }) {
  useEffect(() => {
    document.documentElement.dataset.zenkMounted = 'true';
    reportStartupPhase('mounted');
  }, []);
  return <>{children}</>;
}

export function mountView(view: string, content: ReactNode): void {
  document.documentElement.dataset.zenkView = view;
  reportStartupPhase('module-loaded');
  const root = document.getElementById('root');
  if (!root) throw new Error('The page has no root element');
  createRoot(root).render(
    <StrictMode>
      <ThemeProvider theme={theme}>
        <CssBaseline />
        <Mounted>
          <div data-zenk-workbench={view} style={{ height: '100%', display: 'flex', flexDirection: 'column' }}>
            {content}
          </div>
        </Mounted>
      </ThemeProvider>
    </StrictMode>,
  );
}
