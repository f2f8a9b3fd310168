// @vitest-environment jsdom
// The History pane as a user works it: opened long after the start, and another node chosen while "Read all"
// is still reading.
import { act, cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test, vi } from 'vitest';
import type { ReferenceEntry } from '../../src/lib/address-space';
import { localInputText } from '../../src/lib/history';
import { HistoryPane } from '../../src/ui/HistoryPane';
import { fakeNative } from './harness';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  // Other files of this worker run after this one: no host is left behind.
  for (const key of ['zenkNative', 'zenkWindow']) delete (window as unknown as Record<string, unknown>)[key];
});

const variable = (nodeId: string, displayName: string): ReferenceEntry => ({
  nodeId,
  browseName: `1:${displayName}`,
  browsePathElement: '',
  displayName,
  referenceTypeId: 'i=47',
  typeDefinitionId: 'i=63',
  nodeClass: 2,
  isForward: true,
  isRemote: false,
});

const sample = (second: number) => ({ UaType: 11, Value: second, SourceTimestamp: new Date(Date.UTC(2026, 0, 1, 0, 0, second)).toISOString() });

test('History opened minutes after the start reads up to now, until the user sets End', async () => {
  vi.useFakeTimers({ shouldAdvanceTime: true });
  const native = fakeNative(() => ({ status: 0, result: { values: [], continuationPoint: '' } }));
  const motor = variable('ns=1;s=Motor', 'Motor');
  // The pane is mounted with the window and shown later.
  const view = native.render(<HistoryPane node={motor} visible={false} />);
  await act(async () => vi.advanceTimersByTime(13 * 60_000));
  view.rerender(<HistoryPane node={motor} visible />);
  const user = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  await user.click(screen.getByRole('button', { name: 'Read' }));
  const sent = native.named('HistoryReadRaw').at(-1)!.fields;
  const end = Date.parse(sent.endTime as string);
  expect(Math.abs(end - Date.now())).toBeLessThan(2_000);
  expect(end - Date.parse(sent.startTime as string)).toBeGreaterThanOrEqual(86_400_000);

  // Once set by hand, End stays where the user put it.
  const endBox = screen.getByRole('textbox', { name: 'End' });
  await user.clear(endBox);
  const set = Math.floor(Date.now() / 1000) * 1000 - 3_600_000;
  await user.type(endBox, localInputText(set));
  await act(async () => vi.advanceTimersByTime(5 * 60_000));
  await user.click(screen.getByRole('button', { name: 'Read' }));
  expect(native.named('HistoryReadRaw').at(-1)!.fields.endTime).toBe(new Date(set).toISOString());
});

test('another node chosen during "Read all" ends the old read: no old pages under the new name, and the CSV names its node', async () => {
  const native = fakeNative((_name, fields) =>
    fields.nodeId === 'ns=1;s=Pump' || fields.releaseContinuationPoint ? { status: 0, result: { values: [sample(9)], continuationPoint: '' } } : null,
  );
  const motor = variable('ns=1;s=Motor', 'Motor');
  const pump = variable('ns=1;s=Pump', 'Pump');
  const view = native.render(<HistoryPane node={motor} visible />);
  const user = userEvent.setup();
  const reads = () => native.held.filter((s) => s.name === 'HistoryReadRaw' && !s.fields.releaseContinuationPoint);
  await user.click(screen.getByRole('button', { name: 'Read' }));
  await act(async () => native.answer(reads()[0], 0, { values: [sample(0), sample(1)], continuationPoint: 'CP1' }));
  await user.click(screen.getByRole('button', { name: 'Read all' }));
  expect(reads()).toHaveLength(1);
  const outstanding = reads()[0];

  view.rerender(<HistoryPane node={pump} visible />);
  await act(async () => native.answer(outstanding, 0, { values: [sample(2), sample(3)], continuationPoint: 'CP2' }));
  expect(screen.getByText(/History of Pump/)).toBeTruthy();
  expect(screen.getByText(/^0 values/)).toBeTruthy();
  // The old read does not go on, and its last point goes back to the server.
  expect(native.named('HistoryReadRaw').filter((s) => s.fields.nodeId === 'ns=1;s=Motor' && !s.fields.releaseContinuationPoint)).toHaveLength(2);
  expect(native.named('HistoryReadRaw').filter((s) => s.fields.releaseContinuationPoint).map((s) => s.fields.continuationPoint)).toContain('CP2');
  expect((screen.getByRole('button', { name: 'Next page' }) as HTMLButtonElement).disabled).toBe(true);

  const actions: string[] = [];
  Object.assign(window, { zenkNative: {}, zenkWindow: { postMessage: (m: string) => actions.push(m) } });
  await user.click(screen.getByRole('button', { name: 'Read' }));
  expect(screen.getByText(/^1 values/)).toBeTruthy();
  await user.click(screen.getByRole('button', { name: 'CSV' }));
  const csv = actions.find((a) => a.startsWith('export-history-csv:')) ?? '';
  expect(csv.split('\r\n')[1]).toMatch(/^1,ns=1;s=Pump,/);
});

test('a long value is shown whole on hover, not cut to the column', async () => {
  const long = 'Line 1 pressure 12.5 bar; valve V-104 open; pump P-2 running at 1480 rpm';
  // jsdom lays nothing out: the table's scroller is given a height, so its rows are rendered.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(400);
  const native = fakeNative(() => ({ status: 0, result: { values: [{ UaType: 12, Value: long, SourceTimestamp: '2026-01-01T00:00:00Z' }], continuationPoint: '' } }));
  native.render(<HistoryPane node={variable('ns=1;s=Line', 'Line')} visible />);
  await userEvent.setup().click(screen.getByRole('button', { name: 'Read' }));
  const cell = await screen.findByTitle(long);
  expect(cell.textContent).toBe(long);
  // The value column takes the width the other columns leave.
  expect(getComputedStyle(cell.parentElement!).gridTemplateColumns).toMatch(/minmax\(140px, 1fr\)/);
});

test('scrolling through a long history adds no style rules', async () => {
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockReturnValue(400);
  const values = Array.from({ length: 5000 }, (_, i) => ({ UaType: 11, Value: i, SourceTimestamp: new Date(Date.UTC(2026, 0, 1) + i * 1000).toISOString() }));
  const native = fakeNative(() => ({ status: 0, result: { values, continuationPoint: '' } }));
  native.render(<HistoryPane node={variable('ns=1;s=Flow', 'Flow')} visible />);
  await userEvent.setup().click(screen.getByRole('button', { name: 'Read' }));
  await screen.findByText(/^5,000 values/);
  const table = document.querySelector('.zenk-history-table') as HTMLElement;
  const styleText = () => [...document.querySelectorAll('style')].reduce((sum, style) => sum + (style.textContent?.length ?? 0), 0);
  const scrollTo = async (top: number) => {
    table.scrollTop = top;
    await act(async () => void table.dispatchEvent(new Event('scroll')));
  };
  const rowsShown = () => document.querySelectorAll('.zenk-history-row').length;
  // The list shows the rows of its height, not all of them.
  await waitFor(() => expect(rowsShown()).toBeLessThan(100));
  await scrollTo(2000);
  const before = styleText();
  const firstShown = () => document.querySelector('.zenk-history-row')?.firstElementChild?.textContent;
  for (let top = 4000; top <= 100_000; top += 4000) await scrollTo(top);
  // The list may catch up with the last scroll on a later frame.
  await waitFor(() => expect(Number(firstShown())).toBeGreaterThan(3000));
  expect(rowsShown()).toBeLessThan(100);
  expect(styleText()).toBe(before);
});

test('a server clock 3 h ahead is named beside the range; one that agrees is not', async () => {
  for (const [ahead, named] of [
    [3 * 3_600_000, true],
    [5_000, false],
  ] as const) {
    const native = fakeNative((name, fields) =>
      name === 'Read' && (fields.nodeToRead as { nodeId?: string }).nodeId === 'ns=0;i=2258'
        ? { status: 0, result: { valueText: JSON.stringify({ UaType: 13, Value: new Date(Date.now() + ahead).toISOString() }) } }
        : { status: 0, result: { values: [], continuationPoint: '' } },
    );
    native.render(<HistoryPane node={variable('ns=1;s=Motor', 'Motor')} visible />);
    if (named) expect(await screen.findByText(/The server's clock is 3 h ahead of this computer's/)).toBeTruthy();
    else {
      await waitFor(() => expect(native.named('Read').some((s) => (s.fields.nodeToRead as { nodeId?: string }).nodeId === 'ns=0;i=2258')).toBe(true));
      await act(async () => undefined);
      expect(screen.queryByText(/The server's clock/)).toBeNull();
    }
    cleanup();
  }
});
