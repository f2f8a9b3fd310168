// @vitest-environment jsdom
// The Performance pane's figures say what they are: latency percentiles are upper bounds of histogram buckets
// ("≤"), and the rate says how many values a request reads.
import { cleanup, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import { PerformancePane } from '../../src/ui/PerformancePane';
import { fakeNative } from './harness';

afterEach(cleanup);

const finished = {
  running: false, stopping: false, activeClients: 0, connectedClients: 0, completed: 1000, bytes: 90_000, errors: 0,
  outstanding: 0, statusCode: 0, durationSeconds: 10, elapsedSeconds: 10, failedRequests: 0,
  latencyP50Us: 4224, latencyP90Us: 16896, latencyP99Us: 33792, readsPerRequest: 10, nodeIds: 3,
};

test('a finished run shows its percentiles as upper bounds and what each request read', async () => {
  const native = fakeNative((name) => (name === 'GetPerformanceStatistics' ? { status: 0, result: finished } : { status: 0, result: {} }));
  native.connection('connected');
  native.render(<PerformancePane onClose={() => undefined} />);
  const p50 = await screen.findByText('p50 ≤ 4.22 ms');
  expect(screen.getByText('p90 ≤ 16.9 ms')).toBeTruthy();
  expect(screen.getByText('p99 ≤ 33.8 ms')).toBeTruthy();
  expect(screen.getByText('100 requests/s · 1000 values/s')).toBeTruthy();
  expect(screen.getByText(/each request read 10 values from 3 node ids/)).toBeTruthy();
  expect(screen.getByText(/p99 ≤ 33\.8 ms/, { selector: '.zenk-performance-result' })).toBeTruthy();
  await userEvent.hover(p50);
  expect((await screen.findByRole('tooltip')).textContent).toMatch(/half of the requests .* within 4\.22 ms/i);
});

test('before any request is answered the percentiles show no figure', async () => {
  const idle = { ...finished, completed: 0, bytes: 0, elapsedSeconds: 0, latencyP50Us: 0, latencyP90Us: 0, latencyP99Us: 0 };
  const native = fakeNative((name) => (name === 'GetPerformanceStatistics' ? { status: 0, result: idle } : { status: 0, result: {} }));
  native.connection('connected');
  native.render(<PerformancePane onClose={() => undefined} />);
  await screen.findByText('p50 —');
  expect(screen.getByText('p90 —')).toBeTruthy();
  expect(screen.getByText('p99 —')).toBeTruthy();
  expect(screen.queryByText(/≤ 0\.00 ms/)).toBeNull();
});
