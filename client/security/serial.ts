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

/**
 * Runs `task` on demand, never two at once. A call while no run is going starts
 * one; calls while a run is going share the one further run that starts when it
 * ends, so a burst costs at most two runs and every caller's promise settles
 * with a run that started after the call.
 */
export function createCoalescedTask(task: () => Promise<void>): () => Promise<void> {
  let running: Promise<void> | undefined;
  let queued: Promise<void> | undefined;

  const start = (): Promise<void> => {
    const run = Promise.resolve()
      .then(task)
      .finally(() => {
        if (running === run) running = undefined;
      });
    running = run;
    return run;
  };

  return () => {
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
}
