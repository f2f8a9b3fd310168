import { describe, expect, it } from 'vitest';
import {
  DEFAULT_EXPORT_OPTIONS,
  exportParams,
  exportPercent,
  IDLE_EXPORT,
  INVALID_EXPORT_NOTIFICATION,
  readExportNotification,
  reduceExport,
  type ExportEvent,
  type ExportJob,
} from '../src/lib/model-export';

const note = (item: Record<string, unknown>): ExportEvent => ({ kind: 'notification', item: { type: 'informationModelExport', ...item } });
const run = (events: ExportEvent[]): ExportJob => events.reduce(reduceExport, IDLE_EXPORT);

describe('information model export job', () => {
  it('sends every option with the selected namespaces', () => {
    expect(exportParams(['urn:a'], DEFAULT_EXPORT_OPTIONS)).toEqual({
      namespaces: ['urn:a'],
      includeInstances: false,
      includeInstanceValues: true,
      includeCompleteServer: false,
      includeAccessAttributes: false,
    });
  });

  it('follows a job from the folder dialog to its result, ignoring the answer after the final notification', () => {
    const finished = {
      state: 'finished',
      status: 0,
      statusCodeName: 'Good',
      directory: '/tmp/out',
      files: ['interop.NodeSet2.xml'],
      nodeCount: 42,
      warningCount: 250,
      warnings: ['w1', 'w2'],
    };
    const steps: [ExportEvent, Partial<ExportJob>][] = [
      [{ kind: 'start' }, { phase: 'choosing' }],
      [note({ state: 'crawling', nodesFound: 0, attributesRead: 0, attributesTotal: 0 }), { phase: 'crawling', nodesFound: 0 }],
      [note({ state: 'crawling', nodesFound: 900, attributesRead: 250, attributesTotal: 1000 }), { nodesFound: 900, attributesRead: 250, attributesTotal: 1000 }],
      [note({ state: 'writing' }), { phase: 'writing', nodesFound: 900 }],
      [note(finished), { phase: 'finished', directory: '/tmp/out', files: ['interop.NodeSet2.xml'], nodeCount: 42, warningCount: 250, warnings: ['w1', 'w2'] }],
      [{ kind: 'answer', status: 0x80010000 }, { phase: 'finished', status: 0 }],
    ];
    let job = IDLE_EXPORT;
    for (const [event, expected] of steps) {
      job = reduceExport(job, event);
      expect(job).toMatchObject(expected);
    }
  });

  it('ends as the final notification or, for a refusal, the command answer says', () => {
    const cases: [string, ExportEvent[], Partial<ExportJob>][] = [
      [
        'cancelled in the folder dialog',
        [{ kind: 'start' }, note({ state: 'cancelled', status: 2150367232, statusCodeName: 'BadRequestCancelledByClient' }), { kind: 'answer', status: 2150367232 }],
        { phase: 'cancelled', statusName: 'BadRequestCancelledByClient', message: '' },
      ],
      [
        'nothing to export',
        [{ kind: 'start' }, note({ state: 'failed', status: 2148466688, statusCodeName: 'BadNothingToDo', message: 'The selected namespaces have no nodes to export.' })],
        { phase: 'failed', message: 'The selected namespaces have no nodes to export.' },
      ],
      ['refused while disconnected', [{ kind: 'start' }, { kind: 'answer', status: 0x808a0000 }], { phase: 'failed', statusName: 'BadNotConnected', message: 'Connect to a server first.' }],
      ['refused while another runs', [{ kind: 'start' }, { kind: 'answer', status: 0x80af0000 }], { phase: 'failed', message: 'An export is already running in this window.' }],
      ['a cancel request is remembered until the end', [{ kind: 'start' }, note({ state: 'crawling', nodesFound: 1, attributesRead: 0, attributesTotal: 0 }), { kind: 'cancel' }], { phase: 'crawling', cancelRequested: true }],
      ['a cancel after the end changes nothing', [{ kind: 'start' }, { kind: 'answer', status: 0x808a0000 }, { kind: 'cancel' }], { phase: 'failed', cancelRequested: false }],
      ['an invalid notification is reported', [{ kind: 'start' }, note({ state: 'crawling', nodesFound: -1 })], { phase: 'failed', message: INVALID_EXPORT_NOTIFICATION }],
    ];
    for (const [name, events, expected] of cases) expect(run(events), name).toMatchObject(expected);
  });

  it('accepts only notifications of the documented form', () => {
    const cases: [Record<string, unknown>, boolean][] = [
      [{ state: 'crawling', nodesFound: 0, attributesRead: 0, attributesTotal: 0 }, true],
      [{ state: 'writing' }, true],
      [{ state: 'finished', status: 0, statusCodeName: 'Good', directory: 'd', files: [], nodeCount: 0, warningCount: 0, warnings: [] }, true],
      [{ state: 'done' }, false],
      [{ state: 'crawling', nodesFound: 1.5 }, false],
      [{ state: 'crawling', attributesTotal: 2 ** 53 }, false],
      [{ state: 'failed', status: 2 ** 32 }, false],
      [{ state: 'failed', status: 1, message: 5 }, false],
      [{ state: 'finished', files: Array(1001).fill('f') }, false],
      [{ state: 'finished', files: Array(1000).fill('f') }, true],
      [{ state: 'finished', warnings: Array(201).fill('w') }, false],
      [{ state: 'finished', warnings: [1] }, false],
    ];
    for (const [item, ok] of cases) expect(readExportNotification(item) !== null, JSON.stringify(item).slice(0, 80)).toBe(ok);
  });

  it('shows a share only while crawling with a known total', () => {
    expect(exportPercent({ ...IDLE_EXPORT, phase: 'crawling', attributesRead: 25, attributesTotal: 100 })).toBe(25);
    expect(exportPercent({ ...IDLE_EXPORT, phase: 'crawling', attributesTotal: 0 })).toBeNull();
    expect(exportPercent({ ...IDLE_EXPORT, phase: 'writing', attributesRead: 5, attributesTotal: 5 })).toBeNull();
  });
});
