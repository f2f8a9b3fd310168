// @vitest-environment jsdom
// The Simulation window's log shows its times in local time, as the main log does, in a column wide enough for them.
import { act, cleanup, screen } from '@testing-library/react';
import { afterAll, afterEach, expect, test, vi } from 'vitest';
import { SimulationView } from '../../src/ui/SimulationView';
import { fakeNative } from './harness';

// A zone far from UTC, so a UTC time cannot pass for a local one.
const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
const zone = env.TZ;
env.TZ = 'Asia/Kolkata';
afterAll(() => {
  if (zone === undefined) delete env.TZ;
  else env.TZ = zone;
});
afterEach(() => {
  vi.useRealTimers();
  cleanup();
});

test('a log line arriving at 20:00:00.250 UTC shows 01:30:00.250 of the next day in Kolkata, in a column wide enough', async () => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(new Date('2026-03-01T20:00:00.250Z')); // already the 2nd of March in Kolkata
  const native = fakeNative();
  native.render(<SimulationView />);
  act(() =>
    native.notify([
      { type: 'simulationState', status: 'running', port: 4840, speed: 1, allowRemote: false, endpointUrl: 'opc.tcp://localhost:4840', remoteUrls: [], error: '', logSequence: 1, logs: ['Server started'] },
    ] as never),
  );
  const cell = await screen.findByText('01:30:00.250');
  expect(cell.getAttribute('title')).toBe('2026-03-02 01:30:00.250');
  const column = document.querySelector('[role=columnheader][data-field=timestamp]') as HTMLElement;
  expect(parseFloat(column.style.width || column.style.minWidth)).toBeGreaterThanOrEqual(110);
});
