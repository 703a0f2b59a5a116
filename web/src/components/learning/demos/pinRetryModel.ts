// The PIN retry demo's rules: eight tries in all, and three wrong in a row need the key plugged in again.

export const PIN_RETRY_DEMO_MAX = 8
export const PIN_RETRY_DEMO_CONSECUTIVE = 3

export type PinDemoStatus = 'normal' | 'wrong' | 'correct' | 'temporaryBlock' | 'replugged' | 'blocked' | 'keyReset' | 'pinSet'
export type PinDemoAction = 'wrongPin' | 'correctPin' | 'replug' | 'resetKey' | 'setPin' | 'resetDemo'

export interface PinDemoState {
  retries: number
  consecutive: number
  status: PinDemoStatus
  pinSet: boolean
}

export const initialPinDemo = (): PinDemoState => ({ retries: PIN_RETRY_DEMO_MAX, consecutive: 0, status: 'normal', pinSet: true })
export const isBlocked = (s: PinDemoState) => s.retries === 0
export const isTemporarilyLocked = (s: PinDemoState) => !isBlocked(s) && s.consecutive >= PIN_RETRY_DEMO_CONSECUTIVE
export const canEnter = (s: PinDemoState) => s.pinSet && !isBlocked(s) && !isTemporarilyLocked(s)

/** Whether the action's button acts (or is shown) in this state. */
export function actionAvailable(s: PinDemoState, action: PinDemoAction): boolean {
  switch (action) {
    case 'wrongPin':
    case 'correctPin':
      return canEnter(s)
    case 'replug':
      return !isBlocked(s) && s.pinSet
    case 'resetKey':
      return isBlocked(s)
    case 'setPin':
      return !s.pinSet
    case 'resetDemo':
      return true
  }
}

/** The state after pressing a button; a button that does not act leaves the state as it is. */
export function applyPinAction(s: PinDemoState, action: PinDemoAction): PinDemoState {
  if (!actionAvailable(s, action)) return s
  switch (action) {
    case 'wrongPin': {
      const retries = s.retries - 1
      const consecutive = s.consecutive + 1
      const status: PinDemoStatus =
        retries === 0 ? 'blocked' : consecutive >= PIN_RETRY_DEMO_CONSECUTIVE ? 'temporaryBlock' : 'wrong'
      return { ...s, retries, consecutive, status }
    }
    case 'correctPin':
      return { ...s, retries: PIN_RETRY_DEMO_MAX, consecutive: 0, status: 'correct' }
    case 'replug':
      return { ...s, consecutive: 0, status: 'replugged' }
    case 'resetKey':
      return { retries: PIN_RETRY_DEMO_MAX, consecutive: 0, pinSet: false, status: 'keyReset' }
    case 'setPin':
      return { ...s, pinSet: true, status: 'pinSet' }
    case 'resetDemo':
      return initialPinDemo()
  }
}
