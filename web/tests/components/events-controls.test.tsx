// @vitest-environment jsdom
// The Events pane's controls stay where they are while the user subscribes: before, while the item is being made
// and once it reports, the same controls stand in the same order (some of them disabled), so that nothing moves
// under the mouse; the state is one line of its own.
import { cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { EventsPane } from '../../src/ui/EventsPane';
import { fakeNative } from './harness';

afterEach(cleanup);

/** The controls of the pane's rows above the Select fields, each by its kind and name, in order. */
const controls = () => {
  const pane = document.querySelector('.zenk-events-pane') as HTMLElement;
  const rows = [...pane.children].slice(0, 2) as HTMLElement[];
  const name = (element: HTMLElement) =>
    element.getAttribute('aria-label') ?? ((element as HTMLInputElement).labels?.[0]?.textContent || element.textContent || '');
  return rows.map((row) =>
    [...row.querySelectorAll<HTMLElement>('button, input:not([type=hidden]), select, [role=combobox]')].map(
      (element) => `${element.tagName.toLowerCase()} ${name(element).replace(/^(Subscribe|Apply)$/, 'Subscribe/Apply')}`,
    ),
  );
};

test('subscribing leaves every control in its place', async () => {
  const native = fakeNative((name) => (name === 'CreateEventMonitoredItem' ? null : { status: 0, result: {} }));
  native.connection('connected');
  native.render(<EventsPane selectedNodeId={null} />);
  const user = userEvent.setup({ delay: null });
  const before = controls();
  expect(before[1].some((entry) => entry.includes('Pause item'))).toBe(true);

  await user.click(screen.getByRole('button', { name: 'Subscribe' }));
  await waitFor(() => expect(document.querySelector('.zenk-events-state')?.textContent).toBe('Working…'));
  expect(controls()).toEqual(before);

  native.answer(native.held[0], 0, { monitoredItemId: 7, queueSize: 1000 });
  await waitFor(() => expect(document.querySelector('.zenk-events-state')?.textContent).toMatch(/^Monitoring · item 7/));
  expect(controls()).toEqual(before);
  expect((screen.getByRole('button', { name: 'Pause item' }) as HTMLButtonElement).disabled).toBe(false);
});
