// @vitest-environment jsdom
// The Simulation window's log shows its times in local time, as the main log does, in a column wide enough for them.
import { act, cleanup, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { SimulationView } from '../../src/ui/SimulationView';
import { fakeNative } from './harness';

// A local zone 5:30 ahead of UTC (as Kolkata), so a UTC time cannot pass for a local one: the local getters answer
// for the shifted moment, whatever zone the test process runs in.
const AHEAD_MS = 330 * 60_000;
const LOCAL = ['FullYear', 'Month', 'Date', 'Hours', 'Minutes', 'Seconds', 'Milliseconds'] as const;
beforeEach(() => {
  for (const part of LOCAL) {
    const utc = Date.prototype[`getUTC${part}`];
    vi.spyOn(Date.prototype, `get${part}`).mockImplementation(function (this: Date) {
      return utc.call(new Date(this.getTime() + AHEAD_MS));
    });
  }
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
  cleanup();
});

test('a log line arriving at 20:00:00.250 UTC shows 01:30:00.250 of the next day in a zone 5:30 ahead, in a column wide enough', async () => {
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

test("the server's URL is at the settings' port until a server runs, then at the running server's", async () => {
  const native = fakeNative();
  native.render(<SimulationView />);
  const state = (status: string, port: number) => ({ type: 'simulationState', status, port, speed: 1, allowRemote: false, endpointUrl: `opc.tcp://localhost:${port}`, remoteUrls: [], error: '', logSequence: 0, logs: [] });
  // The last run was at 4840; the port is set to 61040 before the next start.
  act(() => native.notify([state('stopped', 4840)] as never));
  const shown = () => document.querySelector('.zenk-sim-endpoint')?.textContent;
  expect(shown()).toBe('opc.tcp://localhost:4840');
  act(() => screen.getByRole('button', { name: 'Settings' }).click());
  const port = screen.getByRole('textbox', { name: 'Port' }) as HTMLInputElement;
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(port, '61040');
    port.dispatchEvent(new Event('input', { bubbles: true }));
  });
  expect(shown()).toBe('opc.tcp://localhost:61040');
  await act(async () => screen.getByRole('button', { name: 'Start server' }).click());
  expect(native.commands.find((c) => c.command === 'startSimulationServer')?.params).toMatchObject({ port: 61040 });
  act(() => native.notify([state('starting', 61040)] as never));
  expect(shown()).toBe('opc.tcp://localhost:61040');
  act(() => native.notify([state('running', 61040)] as never));
  expect(shown()).toBe('opc.tcp://localhost:61040');
  // Stopped, with the port set back: Start would use 4840.
  act(() => native.notify([state('stopped', 61040)] as never));
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(port, '4840');
    port.dispatchEvent(new Event('input', { bubbles: true }));
  });
  expect(shown()).toBe('opc.tcp://localhost:4840');
});
