// A window's services over a fake native side: operations are answered by the test (at once or when it
// chooses), notifications are delivered as the native side would send them, and what the page sent is kept.
import { ThemeProvider } from '@mui/material';
import { render } from '@testing-library/react';
import type { ReactNode } from 'react';
import { BridgeClient } from '../../src/lib/client';
import type { BridgeTransport } from '../../src/lib/host';
import { LogBook } from '../../src/lib/log';
import type { NotificationItem } from '../../src/lib/messages';
import { NodeNames } from '../../src/lib/node-names';
import { WorkbenchSession } from '../../src/lib/session';
import { ServicesContext, windowNodeNames, type WindowServices } from '../../src/ui/context';
import { theme } from '../../src/ui/theme';

export interface Sent {
  name: string;
  fields: Record<string, unknown>;
  handle: number;
}

/** An answer now, or `null` to keep the operation open until the test settles it with `answer`. */
export type Answerer = (name: string, fields: Record<string, unknown>) => { status: number; result?: unknown } | null;

// jsdom lays nothing out: a size observer that never reports and a scroll that does nothing are all the panes need.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
};
Element.prototype.scrollIntoView ??= () => undefined;

/** `readNames`: node names are read from the fake server as the window reads them (DisplayName Reads, forgotten at
 * each new connection); otherwise no name is ever read. */
export function fakeNative(answerer: Answerer = () => ({ status: 0, result: {} }), { readNames = false } = {}) {
  let onResult: (message: unknown) => void = () => undefined;
  let onCommand: (message: unknown) => void = () => undefined;
  let onNotification: (payload: unknown) => void = () => undefined;
  const sent: Sent[] = [];
  const commands: { command: string; params: unknown }[] = [];
  const held: Sent[] = [];
  const state = { answerer, commandStatus: (_command: string): number => 0 };
  const reply = (handle: number, status: number, result?: unknown) =>
    onResult({ kind: 'result', payload: { handle, serviceResult: status >>> 0, ...(result === undefined ? {} : { result }) } });
  const transport: BridgeTransport = {
    handleBase: 0,
    sendCommand(command) {
      const c = command as { handle: number; command: string; params: unknown };
      commands.push(c);
      const statusCode = state.commandStatus(c.command) >>> 0;
      queueMicrotask(() => onCommand({ kind: 'commandResult', payload: { handle: c.handle, statusCode } }));
    },
    sendOperations(operations) {
      for (const raw of operations) {
        const { handle, operation, ...fields } = raw as Record<string, unknown> & { handle: number; operation: string };
        const entry = { name: operation, fields, handle };
        sent.push(entry);
        const answer = state.answerer(operation, fields);
        if (answer === null) held.push(entry);
        else queueMicrotask(() => reply(handle, answer.status, answer.result));
      }
    },
    onCommandResult: (handler) => void (onCommand = handler),
    onResult: (handler) => void (onResult = handler),
    onNotification: (handler) => void (onNotification = handler),
  };
  const client = new BridgeClient(transport);
  const session = new WorkbenchSession(client);
  const names = readNames ? windowNodeNames(client, session) : new NodeNames(async () => null);
  const services: WindowServices = { client, session, log: new LogBook(), names };
  return {
    client,
    session,
    services,
    sent,
    commands,
    held,
    setAnswerer: (next: Answerer) => void (state.answerer = next),
    /** The status the native side completes each command with (Good unless the test says otherwise). */
    setCommandStatus: (next: (command: string) => number) => void (state.commandStatus = next),
    /** Settles a held operation. */
    answer(entry: Sent, status: number, result?: unknown) {
      held.splice(held.indexOf(entry), 1);
      reply(entry.handle, status, result);
    },
    notify: (items: NotificationItem[]) => onNotification(items),
    connection(state: string, resourcesInvalidated = false) {
      onNotification([{ type: 'clientState', state, status: 0, ...(resourcesInvalidated ? { resourcesInvalidated: true } : {}) }]);
    },
    named: (name: string) => sent.filter((s) => s.name === name),
    /** Renders with the window's theme and services; `rerender` keeps them. */
    render(ui: ReactNode) {
      const wrap = (inner: ReactNode) => (
        <ThemeProvider theme={theme}>
          <ServicesContext.Provider value={services}>{inner}</ServicesContext.Provider>
        </ThemeProvider>
      );
      const result = render(wrap(ui));
      return { ...result, rerender: (next: ReactNode) => result.rerender(wrap(next)) };
    },
  };
}

export type FakeNative = ReturnType<typeof fakeNative>;
