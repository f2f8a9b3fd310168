import { describe, expect, it } from 'vitest';
import { mergeAudit, mergeAuditLog, readAuditEntry, readMcpState, settingsProblem, defaultMcpSettings } from '../src/lib/mcp';
import { rateBetween, readPerformanceStatistics, workloadParams } from '../src/lib/performance';

describe('MCP pane model', () => {
  it('reads the state with its policy and refuses a malformed rule', () => {
    const state = readMcpState({
      type: 'mcpState', running: true, port: 3001, allowRemote: false, requireToken: true, token: 'abc', requests: 4, failures: 1,
      remoteUrls: ['http://10.0.0.2:3001/mcp', 7], error: '',
      access: { read: { mode: 'whitelist', nodes: [{ nodeId: 'ns=2;s=A', recursive: true }] }, write: { mode: 'deny', nodes: [] } },
    });
    expect(state?.access.read.nodes).toEqual([{ nodeId: 'ns=2;s=A', recursive: true }]);
    expect(state?.access.methods.mode).toBe('deny'); // missing rules take the default
    expect(state?.remoteUrls).toEqual(['http://10.0.0.2:3001/mcp']);
    expect(readMcpState({ access: { read: { mode: 'sometimes', nodes: [] } } })).toBeNull();
    expect(readMcpState({ access: { write: { mode: 'whitelist', nodes: [{ nodeId: 5 }] } } })).toBeNull();
  });

  it('merges history replays and live events by id, oldest first, bounded', () => {
    const entry = (id: number) => readAuditEntry({ id, tool: 'read', nodeId: 'i=85', outcome: 'ok', durationMs: 1, statusCode: 0 })!;
    const merged = mergeAudit([entry(2), entry(3)], [entry(1), entry(3), entry(4)]);
    expect(merged.map((e) => e.id)).toEqual([1, 2, 3, 4]);
    expect(readAuditEntry({ tool: 'read' })).toBeNull();
    const many = mergeAudit([], Array.from({ length: 2500 }, (_, i) => entry(i)));
    expect(many.length).toBe(2000);
    expect(many[0].id).toBe(500);
    // The log counts what the bound removed; a replay of entries it has is not counted.
    const log = mergeAuditLog({ entries: many, removed: 0 }, [entry(1999), entry(2500), entry(2501)]);
    expect(log.entries.map((e) => e.id).slice(0, 2)).toEqual([502, 503]);
    expect(log.removed).toBe(2);
  });

  it.each([
    [{ port: 80 }, 'port'],
    [{ port: Number.NaN }, 'port'],
    [{ access: { ...defaultMcpSettings().access, write: { mode: 'whitelist', nodes: [] } } }, 'write whitelist'],
    [{ access: { ...defaultMcpSettings().access, read: { mode: 'whitelist', nodes: [{ nodeId: ' ', recursive: false }] } } }, 'read node id is empty'],
    [
      { access: { ...defaultMcpSettings().access, read: { mode: 'whitelist', nodes: [{ nodeId: 'ns=2;s=A', recursive: true }, { nodeId: 'nsu=urn:plant;s=Pump', recursive: false }] } } },
      'The read entry "nsu=urn:plant;s=Pump" names its namespace by URI (nsu=), which is not taken: write ns=<index>;',
    ],
    [{ access: { ...defaultMcpSettings().access, write: { mode: 'whitelist', nodes: [{ nodeId: 'ns=2;x=A', recursive: false }] } } }, 'The write entry "ns=2;x=A" is not a node id'],
    [{ access: { ...defaultMcpSettings().access, read: { mode: 'whitelist', nodes: [{ nodeId: 'ns=2;s=A', recursive: true }] } } }, ''],
    [{}, ''],
  ])('settings %j: problem mentions %j', (change, text) => {
    const problem = settingsProblem({ ...defaultMcpSettings(), ...(change as object) });
    if (text === '') expect(problem).toBe('');
    else expect(problem).toContain(text);
  });
});

describe('performance pane model', () => {
  const form = { nodeIds: 'i=2258\n\n i=2259 ', readsPerRequest: '10', clients: '4', outstandingPerClient: '4', durationSeconds: '10' };
  it('builds the start parameters and names the first bad field', () => {
    expect(workloadParams(form).params).toEqual({ nodeIds: ['i=2258', 'i=2259'], readsPerRequest: 10, clients: 4, outstandingPerClient: 4, durationSeconds: 10 });
    expect(workloadParams({ ...form, nodeIds: ' \n' }).problem).toContain('node id');
    expect(workloadParams({ ...form, clients: '17' }).problem).toContain('Sessions');
    expect(workloadParams({ ...form, readsPerRequest: '1.5' }).problem).toContain('Reads per request');
    expect(workloadParams({ ...form, durationSeconds: '0' }).problem).toContain('Duration');
  });

  it('reads statistics and the rate between samples', () => {
    expect(readPerformanceStatistics({ running: true, completed: 10, latencyP99Us: 'x' })?.latencyP99Us).toBe(0);
    expect(readPerformanceStatistics({ completed: 1 })).toBeNull();
    expect(rateBetween({ completed: 100, at: 1000 }, { completed: 400, at: 1500 })).toBe(600);
    expect(rateBetween({ completed: 100, at: 1000 }, { completed: 50, at: 1500 })).toBe(0);
    expect(rateBetween({ completed: 100, at: 1000 }, { completed: 200, at: 1000 })).toBe(0);
  });
});
