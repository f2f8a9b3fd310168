// @vitest-environment jsdom
// The Monitoring tab tells of notification messages the server could not deliver, until the user dismisses it.
import { act, cleanup, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { MonitoringPane } from '../../src/ui/MonitoringPane';
import { fakeNative } from './harness';

afterEach(cleanup);

const band = () => document.querySelector('.zenk-monitoring-gaps') as HTMLElement | null;

test('lost notification messages are told in a band until dismissed', async () => {
  const native = fakeNative(() => ({ status: 0, result: {} }));
  native.connection('connected');
  native.render(<MonitoringPane shortcuts={[]} />);
  expect(band()).toBeNull();
  await act(async () => native.notify([{ type: 'notificationsLost', subscription: 9, firstSequenceNumber: 5, lastSequenceNumber: 6 }]));
  await waitFor(() => expect(band()?.textContent).toMatch(/could not deliver notification messages \(2 of subscription 9\)/));
  await userEvent.setup({ delay: null }).click(within(band()!).getByRole('button', { name: 'Dismiss' }));
  await waitFor(() => expect(band()).toBeNull());
});
