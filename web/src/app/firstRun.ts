export const FIRST_RUN_KEY = 'corvyn-mds-initial-fetch-attempted'

/** A first run is one whose storage has never recorded the first download; unreadable storage is not a first run. */
export function isFirstRun(): boolean {
  try {
    return window.localStorage.getItem(FIRST_RUN_KEY) === null
  } catch {
    return false
  }
}

export function markFirstRunDone(): void {
  try {
    window.localStorage.setItem(FIRST_RUN_KEY, new Date().toISOString())
  } catch {
    // Ignored: the next start may offer the first run again.
  }
}
