// Delayed calls, one pending call per key: scheduling a key again restarts its wait and replaces
// its arguments, and keys never cancel each other. Used for every typed field that is saved after
// the user stops typing.
export function createDelayedCalls(callback, delayMs) {
  const pending = new Map()

  function run(key) {
    const entry = pending.get(key)
    if (!entry) return
    clearTimeout(entry.timer)
    pending.delete(key)
    callback(...entry.args)
  }

  return {
    schedule(key, ...args) {
      clearTimeout(pending.get(key)?.timer)
      pending.set(key, { args, timer: setTimeout(() => run(key), delayMs) })
    },
    has: (key) => pending.has(key),
    // Sends a pending call now instead of later.
    flush: run,
    flushAll() {
      for (const key of [...pending.keys()]) run(key)
    },
    cancel(key) {
      clearTimeout(pending.get(key)?.timer)
      pending.delete(key)
    },
    cancelAll() {
      for (const { timer } of pending.values()) clearTimeout(timer)
      pending.clear()
    },
  }
}

export const FIELD_DELAY_MS = 1000
