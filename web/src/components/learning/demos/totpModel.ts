// The TOTP demo's codes: random six-digit numbers that change every 30 seconds (not a real TOTP).

export const TOTP_PERIOD_SECONDS = 30
export const TOTP_HISTORY = 10
export const TOTP_INPUT_MAX = 7 // six digits, or three, a blank and three as the app shows them

/** A number from 100000 to 999999, uniformly, from the page's secure random source. */
export function drawTotpCode(random: (buffer: Uint32Array) => Uint32Array = (b) => crypto.getRandomValues(b)): string {
  const span = 900000
  const limit = Math.floor(0x100000000 / span) * span
  const buffer = new Uint32Array(1)
  for (;;) {
    const value = random(buffer)[0]!
    if (value < limit) return String(100000 + (value % span))
  }
}

export interface TotpClock {
  code: string
  previous: string[]
  secondsLeft: number
}

/** One second later: at zero the code moves to the front of the history and a new one is drawn. */
export function tickTotp(clock: TotpClock, draw: () => string): TotpClock {
  const secondsLeft = clock.secondsLeft - 1
  if (secondsLeft > 0) return { ...clock, secondsLeft }
  return { code: draw(), previous: [clock.code, ...clock.previous].slice(0, TOTP_HISTORY), secondsLeft: TOTP_PERIOD_SECONDS }
}

export type TotpVerdict = 'ok' | 'expired' | 'invalid'

export function verifyTotp(input: string, clock: TotpClock): TotpVerdict {
  const typed = input.replace(/\s+/g, '')
  if (typed === clock.code) return 'ok'
  return clock.previous.includes(typed) ? 'expired' : 'invalid'
}

export const spacedCode = (code: string) => `${code.slice(0, 3)} ${code.slice(3)}`
