// Work that must not overlap on the page's single thread (vault closes, vault
// index updates) runs through one of these queues instead of ad-hoc chains.

export interface SerialQueue {
  /**
   * Runs `task` after every task queued before it has settled. The task's own
   * failure reaches only this caller; the queue goes on with the next task.
   */
  run<T>(task: () => Promise<T>): Promise<T>;
  /** Settles once every task queued so far has settled. */
  drain(): Promise<void>;
}

export function createSerialQueue(): SerialQueue {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    run<T>(task: () => Promise<T>): Promise<T> {
      const result = tail.then(task, task);
      tail = result.then(
        () => undefined,
        () => undefined,
      );
      return result;
    },
    drain(): Promise<void> {
      return tail.then(() => undefined);
    },
  };
}

export interface ChangeSaver {
  /** Records that something was staged since the last save began. */
  changed(): void;
  /**
   * Completes once everything staged before the call is saved. A call while a
   * save runs and something new is staged shares the one further save that
   * starts when the running one ends; with nothing new staged it answers the
   * running save, or at once.
   */
  save(): Promise<void>;
  /** Saves after the delay unless a save starts first; a failure stays staged for the next save. */
  saveSoon(): void;
  /** No delayed save starts any more. */
  stop(): void;
}

/**
 * Runs `task`, a save of whatever is staged, on demand and never two at once:
 * a burst of writes costs at most two saves, and a save with nothing new to
 * carry costs none.
 */
export function createChangeSaver(task: () => Promise<void>, delayMs: number): ChangeSaver {
  let dirty = false;
  let stopped = false;
  let running: Promise<void> | undefined;
  let queued: Promise<void> | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;

  const start = (): Promise<void> => {
    dirty = false;
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
    const run = Promise.resolve().then(task);
    running = run;
    const settle = (failed: boolean) => {
      // What a failed save carried is still staged: the next save must write it.
      if (failed) dirty = true;
      if (running === run) running = undefined;
    };
    run.then(
      () => settle(false),
      () => settle(true),
    );
    return run;
  };

  const save = (): Promise<void> => {
    if (!dirty) return running ?? Promise.resolve();
    if (queued) return queued;
    if (!running) return start();
    const next = running
      .catch(() => undefined)
      .then(() => {
        queued = undefined;
        return start();
      });
    queued = next;
    return next;
  };

  return {
    changed() {
      dirty = true;
    },
    save,
    saveSoon() {
      if (stopped || !dirty || timer !== undefined) return;
      timer = setTimeout(() => {
        timer = undefined;
        save().catch(() => undefined);
      }, delayMs);
    },
    stop() {
      stopped = true;
      if (timer !== undefined) clearTimeout(timer);
      timer = undefined;
    },
  };
}
