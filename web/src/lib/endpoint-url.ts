// The endpoint URL check of the Connection dialog, before anything is sent.

const ENDPOINT = /^opc\.tcp:\/\/(\[[0-9A-Fa-f:.]+\]|[^\s/:[\]]+)(?::(\d{1,5}))?(\/\S*)?$/;
const MAX_PORT = 65535;

/** What is wrong with an endpoint URL; the empty text when it has the form opc.tcp://host[:port][/path]. */
export function endpointUrlProblem(url: string): string {
  const match = ENDPOINT.exec(url.trim());
  if (!match) return 'An endpoint URL has the form opc.tcp://host:port';
  if (match[2] !== undefined && (Number(match[2]) < 1 || Number(match[2]) > MAX_PORT)) return `The port is 1 to ${MAX_PORT}`;
  return '';
}
