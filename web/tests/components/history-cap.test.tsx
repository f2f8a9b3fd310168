// @vitest-environment jsdom
// "Read all" of a range larger than one CSV export takes: the read stops where the export would no longer fit,
// says so, hands the server's continuation point back, and the CSV then takes every value the view holds. The
// export's limit is lowered here so that a few thousand values reach it.
import { act, cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, expect, test } from 'vitest';
import type { ReferenceEntry } from '../../src/lib/address-space';
import { HISTORY_CSV_BASE_BYTES } from '../../src/lib/history';
import { HistoryPane } from '../../src/ui/HistoryPane';
import { fakeNative } from './harness';

const LIMIT = 300_000;

afterEach(() => {
  cleanup();
  // Other files of this worker run after this one: no host is left behind.
  for (const key of ['zenkNative', 'zenkWindow']) delete (window as unknown as Record<string, unknown>)[key];
});

const motor: ReferenceEntry = {
  nodeId: 'ns=1;s=Motor',
  browseName: '1:Motor',
  browsePathElement: '',
  displayName: 'Motor',
  referenceTypeId: 'i=47',
  typeDefinitionId: 'i=63',
  nodeClass: 2,
  isForward: true,
  isRemote: false,
};

test('Read all stops at what one CSV export holds, tells the user, and the CSV takes every value shown', async () => {
  let page = 0;
  const native = fakeNative((name, fields) => {
    if (name !== 'HistoryReadRaw') return { status: 0, result: {} };
    if (fields.releaseContinuationPoint) return { status: 0, result: { values: [], continuationPoint: '' } };
    const first = page++ * 1000;
    const values = Array.from({ length: 1000 }, (_, i) => ({ UaType: 11, Value: first + i, SourceTimestamp: new Date(Date.UTC(2026, 0, 1) + (first + i) * 1000).toISOString() }));
    return { status: 0, result: { values, continuationPoint: `CP${page}` } };
  });
  native.render(<HistoryPane node={motor} visible csvLimitBytes={LIMIT} />);
  const user = userEvent.setup();
  await user.click(screen.getByRole('button', { name: 'Read' }));
  await user.click(await screen.findByRole('button', { name: 'Read all' }));
  const summary = await waitFor(() => {
    const text = document.querySelector('.zenk-history-summary')?.textContent ?? '';
    expect(text).toMatch(/stopped/);
    return text;
  });
  expect(summary).toMatch(/as many values as one CSV export takes/);
  expect(summary).not.toMatch(/end of the range|more values remain/);
  const shown = Number(/^([\d,]+) values/.exec(summary)![1].replace(/,/g, ''));
  expect(shown).toBeGreaterThan(1000);
  // The page that did not fit went in part; the read asked for no page after it and gave its point back.
  expect(shown % 1000).not.toBe(0);
  const reads = native.named('HistoryReadRaw');
  expect(reads.filter((s) => !s.fields.releaseContinuationPoint)).toHaveLength(page);
  expect(reads.filter((s) => s.fields.releaseContinuationPoint).map((s) => s.fields.continuationPoint)).toEqual([`CP${page}`]);
  expect((screen.getByRole('button', { name: 'Read all' }) as HTMLButtonElement).disabled).toBe(true);

  const actions: string[] = [];
  Object.assign(window, { zenkNative: {}, zenkWindow: { postMessage: (m: string) => actions.push(m) } });
  await act(async () => user.click(screen.getByRole('button', { name: 'CSV' })));
  const csv = actions.find((a) => a.startsWith('export-history-csv:'));
  expect(csv).toBeDefined();
  const lines = csv!.split('\r\n').filter(Boolean);
  expect(lines).toHaveLength(shown + 1);
  expect(new TextEncoder().encode(JSON.stringify({ channel: 'zenkWindow', message: csv })).length).toBeLessThanOrEqual(LIMIT);
  expect(HISTORY_CSV_BASE_BYTES).toBeLessThan(LIMIT);
});
