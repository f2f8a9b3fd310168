// Errors the page did not catch go to the application log through the "application-error:" window action.

/** The longest error text sent; longer texts are cut. */
export const APPLICATION_ERROR_CHARS = 2000;
/** Errors sent at most per minute, so a failing loop cannot flood the log. */
export const APPLICATION_ERRORS_PER_MINUTE = 20;

/** The window action for an error, or null when there is nothing to say. */
export function applicationErrorAction(error: unknown, where = ''): string | null {
  let text = error instanceof Error ? `${error.name}: ${error.message}` : typeof error === 'string' ? error : '';
  if (!text && error !== undefined && error !== null) {
    try {
      text = JSON.stringify(error) ?? '';
    } catch {
      text = String(error);
    }
  }
  text = text.trim();
  if (!text) return null;
  if (where) text = `${text} (${where})`;
  if (text.length > APPLICATION_ERROR_CHARS) text = `${text.slice(0, APPLICATION_ERROR_CHARS - 1)}…`;
  return `application-error:${text}`;
}

/** Passes at most `limit` calls in any minute measured by `clock` (ms). */
export function errorRateGate(limit = APPLICATION_ERRORS_PER_MINUTE, clock: () => number = () => Date.now()) {
  const sent: number[] = [];
  return (): boolean => {
    const now = clock();
    while (sent.length > 0 && now - sent[0] >= 60_000) sent.shift();
    if (sent.length >= limit) return false;
    sent.push(now);
    return true;
  };
}

/** Sends an "application-error:" action for every error and unhandled rejection `target` (the window) sees. */
export function reportUncaughtErrors(target: EventTarget, send: (action: string) => void, allowed = errorRateGate()): void {
  const report = (error: unknown, where: string) => {
    const action = applicationErrorAction(error, where);
    if (action && allowed()) send(action);
  };
  target.addEventListener('error', (event) => {
    const e = event as Event & { error?: unknown; message?: string; filename?: string; lineno?: number };
    report(e.error ?? e.message, e.filename ? `${e.filename}:${e.lineno ?? 0}` : '');
  });
  target.addEventListener('unhandledrejection', (event) =>
    report((event as Event & { reason?: unknown }).reason, 'unhandled promise rejection'),
  );
}
