// @vitest-environment jsdom
// The model-export pane: what its access option says it adds, a job the connection ended is not shown as
// cancelled, and the selected namespaces that gave no file are named.
import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, expect, test } from 'vitest';
import { IDLE_EXPORT, reduceExport, type ExportEvent, type ExportJob } from '../../src/lib/model-export';
import { ServicesContext, type WindowServices } from '../../src/ui/context';
import { ExportModelPane, ExportProgress } from '../../src/ui/ExportModelPane';

afterEach(cleanup);

const note = (item: Record<string, unknown>): ExportEvent => ({ kind: 'notification', item: { type: 'informationModelExport', ...item } });
const run = (events: ExportEvent[]): ExportJob => events.reduce(reduceExport, IDLE_EXPORT);
const progress = (job: ExportJob) => render(<ExportProgress job={job} percent={null} onShowFolder={() => {}} reveal={null} />);

test('the access option says it adds RolePermissions and AccessRestrictions, not access levels', () => {
  const state = { connection: 'disconnected' };
  const services = {
    client: { on: () => () => {}, operation: async () => ({ status: 0, statusName: 'Good' }), command: async () => ({ status: 0 }) },
    session: { subscribe: () => () => {}, getState: () => state },
  } as unknown as WindowServices;
  render(
    <ServicesContext.Provider value={services}>
      <ExportModelPane />
    </ServicesContext.Provider>,
  );
  const hint = screen.getByText('Include access attributes').closest('label')?.getAttribute('title') ?? '';
  expect(hint).toMatch(/RolePermissions and AccessRestrictions/);
  expect(hint).toMatch(/access levels and write masks are always written/);
});

test('a job the connection ended says so instead of showing it as cancelled', () => {
  const lost = { state: 'cancelled', status: 0x802c0000, statusCodeName: 'BadRequestCancelledByClient', message: 'The export stopped: the connection to the server was lost.' };
  progress(run([{ kind: 'start' }, note({ state: 'crawling', nodesFound: 1, attributesRead: 0, attributesTotal: 0 }), note(lost)]));
  expect(screen.getByText('Export stopped')).toBeTruthy();
  expect(screen.getByText(lost.message)).toBeTruthy();
  expect(document.body.textContent).not.toMatch(/cancel/i);
  cleanup();
  // The user's own cancel is still a cancel.
  progress(run([{ kind: 'start' }, { kind: 'cancel' }, note({ ...lost, message: 'Information model export was cancelled' })]));
  expect(screen.getByText('Export cancelled')).toBeTruthy();
});

test('the result names the selected namespaces that gave no file, with the reason', () => {
  const finished = {
    state: 'finished',
    status: 0,
    statusCodeName: 'Good',
    directory: '/tmp/out',
    files: ['di.NodeSet2.xml'],
    nodeCount: 3,
    warningCount: 0,
    warnings: [],
    namespacesWithoutFiles: [{ namespaceUri: 'http://opcfoundation.org/UA/', reason: 'The standard namespace is not exported: every reader has it.' }],
  };
  progress(run([{ kind: 'start' }, note(finished)]));
  const item = document.querySelector('.zenk-export-without-files li');
  expect(item?.textContent).toBe('No file for http://opcfoundation.org/UA/: The standard namespace is not exported: every reader has it.');
});
