// Edge routing by the native router over the "zenkGraphRouting" channel: numbered requests, only the
// latest answer counts, and a request that is given up on (timeout, abort, newer request) is cancelled there.
import { isObject } from './messages';
import type { GraphLayout, Point } from './graph-layout';

/** How long the page waits for the router (its own deadline is 15 s). */
export const ROUTING_TIMEOUT_MS = 18_000;

export type RoutingOutcome = { routes: Point[][] } | { error: string } | { cancelled: true };

/** The routing snapshot of a layout: node boxes with their ports, and the edges by node index and port id. */
export function routingSnapshot(id: number, layout: GraphLayout, edges: readonly { source: number; target: number }[]) {
  return {
    id,
    nodes: layout.boxes.map((box, node) => ({
      x: box.x,
      y: box.y,
      width: box.width,
      height: box.height,
      ports: layout.ports[node].map((port) => ({ id: port.id, direction: port.direction, x: port.x, y: port.y })),
    })),
    edges: edges.map((edge, e) => ({
      source: edge.source,
      target: edge.target,
      sourcePort: layout.edgePorts[e].sourcePort,
      targetPort: layout.edgePorts[e].targetPort,
    })),
  };
}

const INVALID_ANSWER = 'The router returned an invalid answer';

/** Reads a router answer for `edgeCount` edges: its routes, or the error it carries. */
export function readRoutingAnswer(answer: unknown, edgeCount: number): { routes: Point[][] } | { error: string } {
  if (!isObject(answer)) return { error: INVALID_ANSWER };
  if (typeof answer.error === 'string') return { error: answer.error };
  if (!Array.isArray(answer.routes) || answer.routes.length !== edgeCount) return { error: INVALID_ANSWER };
  const routes: Point[][] = [];
  for (const route of answer.routes) {
    if (!Array.isArray(route)) return { error: INVALID_ANSWER };
    const points: Point[] = [];
    for (const point of route) {
      if (!isObject(point) || !Number.isFinite(point.x) || !Number.isFinite(point.y)) return { error: INVALID_ANSWER };
      points.push({ x: point.x as number, y: point.y as number });
    }
    routes.push(points);
  }
  return { routes };
}

interface PendingRequest {
  id: number;
  edgeCount: number;
  resolve: (outcome: RoutingOutcome) => void;
  timer: ReturnType<typeof setTimeout>;
}

/** One window's routing requests; `send` posts a text on the routing channel. */
export class GraphRouter {
  private lastId = 0;
  private pending: PendingRequest | null = null;

  constructor(
    private readonly send: (text: string) => void,
    private readonly timeoutMs = ROUTING_TIMEOUT_MS,
  ) {}

  /** Routes the layout's edges; a newer request or cancel() settles this one as cancelled. */
  route(layout: GraphLayout, edges: readonly { source: number; target: number }[]): Promise<RoutingOutcome> {
    this.giveUp({ cancelled: true });
    const id = ++this.lastId;
    return new Promise((resolve) => {
      const timer = setTimeout(() => this.giveUp({ error: 'Routing timed out' }), this.timeoutMs);
      this.pending = { id, edgeCount: edges.length, resolve, timer };
      try {
        this.send(JSON.stringify(routingSnapshot(id, layout, edges)));
      } catch (error) {
        this.settle({ error: error instanceof Error ? error.message : String(error) });
      }
    });
  }

  /** The user aborts: the router stops and the request settles as cancelled. */
  cancel(): void {
    this.giveUp({ cancelled: true });
  }

  /** An answer from the native side; answers to anything but the latest request are ignored. */
  receive(answer: unknown): void {
    if (!this.pending || !isObject(answer) || answer.id !== this.pending.id) return;
    this.settle(readRoutingAnswer(answer, this.pending.edgeCount));
  }

  get busy(): boolean {
    return this.pending !== null;
  }

  private giveUp(outcome: RoutingOutcome): void {
    if (!this.pending) return;
    try {
      this.send('cancel');
    } catch {
      // Without a channel there is nothing to stop.
    }
    this.settle(outcome);
  }

  private settle(outcome: RoutingOutcome): void {
    const pending = this.pending;
    if (!pending) return;
    this.pending = null;
    clearTimeout(pending.timer);
    pending.resolve(outcome);
  }
}
