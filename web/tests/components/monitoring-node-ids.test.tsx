// @vitest-environment jsdom
// Node ids typed into the Monitoring tab's box, as a user separates them: by lines, commas or spaces, each one an
// item of its own; a space inside a string id stays in it.
import { cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { MonitoringPane } from '../../src/ui/MonitoringPane';
import { fakeNative } from './harness';

afterEach(cleanup);

const SUBSCRIPTION = { subscriptionId: 1, publishingInterval: 500, lifetimeCount: 600, maxKeepAliveCount: 10, maxNotificationsPerPublish: 0, priority: 0, publishingEnabled: true };
const ITEM = { monitoredItemId: 1, samplingInterval: 250, queueSize: 1, discardOldest: true, deadbandType: 0, deadbandValue: 0, monitoringMode: 2 };

test.each([
  ['spaces', 'ns=2;s=Counter ns=2;s=Pump.Speed  ns=3;i=7', ['ns=2;s=Counter', 'ns=2;s=Pump.Speed', 'ns=3;i=7']],
  ['commas', 'ns=2;s=Counter, ns=2;s=Pump.Speed', ['ns=2;s=Counter', 'ns=2;s=Pump.Speed']],
  ['a space inside a string id', 'ns=2;s=Feed Pump ns=2;s=Counter', ['ns=2;s=Feed Pump', 'ns=2;s=Counter']],
])('ids separated by %s are one item each', async (_name, typed, expected) => {
  const native = fakeNative((name) => {
    if (name === 'CreateSubscription') return { status: 0, result: SUBSCRIPTION };
    if (name === 'CreateMonitoredItems') return { status: 0, result: ITEM };
    return { status: 0, result: {} };
  });
  native.connection('connected');
  native.render(<MonitoringPane shortcuts={[]} />);
  const user = userEvent.setup({ delay: null });
  await user.type(screen.getByRole('textbox', { name: 'Node ids' }), typed);
  await user.click(screen.getByRole('button', { name: 'Add' }));
  await waitFor(() => expect(native.named('CreateMonitoredItems')).toHaveLength(expected.length));
  expect(native.named('CreateMonitoredItems').map((s) => (s.fields.itemToMonitor as { nodeId: string }).nodeId)).toEqual(expected);
});
