// The re-browse of the tree after the automatic retry brought the session back: every answer checks the run it
// belongs to (an answer of an earlier run, or of a connection that has ended since, changes nothing).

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
