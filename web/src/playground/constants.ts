// The relying party the playground registers under. The core uses the same identifier and it never changes:
// the passkeys users made in the playground live under it on their keys.
// (Double quotes: a single-quoted "playground.…" text would read as a catalogue key to the key check.)
export const PLAYGROUND_RP_ID = "playground.keystead.corvyn.app"

/** The attempts the log keeps, newest first. */
export const PLAYGROUND_LOG_LIMIT = 20
