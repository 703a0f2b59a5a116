// The FIDO origin-binding demo's animation: each entry waits its delay after the previous one.

export type FidoDemoState = 'idle' | 'inProgress' | 'waitingTouch' | 'verifying' | 'result'
export interface FidoDemoFrame {
  delay: number
  step: number
  state?: FidoDemoState
}

export const FIDO_START_LEGIT: FidoDemoFrame[] = [
  { delay: 1000, step: 2 },
  { delay: 1000, step: 3, state: 'waitingTouch' },
]
export const FIDO_START_LOOKALIKE: FidoDemoFrame[] = [
  { delay: 1000, step: 2 },
  { delay: 1200, step: 3 },
  { delay: 1000, step: 4, state: 'result' },
]
export const FIDO_AFTER_TOUCH: FidoDemoFrame[] = [
  { delay: 750, step: 4 },
  { delay: 1000, step: 5 },
  { delay: 1100, step: 6, state: 'result' },
]
