// The restore of a window's server resources after the automatic retry brought the session back: every answer
// checks the run it belongs to (an answer of an earlier run, or of a connection that has ended since, changes
// nothing), and a create that answers reads the user's latest settings then, so what they changed while it was
// out follows it to the server.

export interface RestoreRun {
  /** True while no later run began and the connection did not end since this one began. */
  live(): boolean;
}

export class RestoreRuns {
  private id = 0;

  /** A new run: the answers of every earlier one stop counting. */
  begin(): RestoreRun {
    return this.run(++this.id);
  }

  /** The connection ended: no run's answers count any more. */
  end(): void {
    ++this.id;
  }

  /** Work started now belongs to the run in progress: it stays live until the next `begin` or `end`. */
  now(): RestoreRun {
    return this.run(this.id);
  }

  private run(id: number): RestoreRun {
    return { live: () => this.id === id };
  }
}

/**
 * After a create sent with `sent`, answered in `run`: the settings the user wants now, when they differ from what
 * was sent; null when nothing changed or the run is over.
 */
export function changedSince<S>(run: RestoreRun, sent: S, latest: S, same: (a: S, b: S) => boolean = Object.is): S | null {
  if (!run.live() || same(sent, latest)) return null;
  return latest;
}
