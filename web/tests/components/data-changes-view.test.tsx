// @vitest-environment jsdom
// The detached Data Changes window during the automatic retry: it says the items are being restored, as the
// Monitoring tab does, instead of showing their last status as if the session were still there.
import { act, cleanup, render, screen } from '@testing-library/react';
import { ThemeProvider } from '@mui/material';
import { afterEach, expect, test } from 'vitest';
import { encodeWorkspaceState } from '../../src/lib/monitoring-model';
import { DataChangesView } from '../../src/ui/DataChangesView';
import { theme } from '../../src/ui/theme';

afterEach(cleanup);

test('items waiting for the session show as being restored', async () => {
  let onState: (state: unknown) => void = () => undefined;
  Object.assign(window, {
    zenkWorkspace: { onState: (handler: (state: unknown) => void) => ((onState = handler), () => undefined), requestState: () => undefined, sendAction: () => undefined, publishState: () => undefined, onAction: () => () => undefined },
  });
  render(
    <ThemeProvider theme={theme}>
      <DataChangesView />
    </ThemeProvider>,
  );
  const item = (state: 'ready' | 'restoring') => ({ handle: 7, subscription: 1, nodeId: 'ns=1;s=Counter', displayName: 'Counter', samplingInterval: 250, queueSize: 1, monitoringMode: 2 as const, state, error: null });
  act(() => onState(encodeWorkspaceState([item('ready')])));
  expect(screen.queryByText(/re-created when the automatic retry/)).toBeNull();
  act(() => onState(encodeWorkspaceState([item('restoring')])));
  expect(screen.getByText(/the items are re-created when the automatic retry brings the session back/)).toBeTruthy();
  act(() => onState(encodeWorkspaceState([item('ready')])));
  expect(screen.queryByText(/re-created when the automatic retry/)).toBeNull();
});
