import { describe, expect, it } from 'vitest'
import {
  PIN_RETRY_DEMO_MAX,
  applyPinAction,
  canEnter,
  initialPinDemo,
  type PinDemoAction,
} from '@/components/learning/demos/pinRetryModel'
import { drawTotpCode, tickTotp, verifyTotp, type TotpClock } from '@/components/learning/demos/totpModel'

const run = (actions: PinDemoAction[]) => actions.reduce(applyPinAction, initialPinDemo())
const times = (n: number, action: PinDemoAction) => Array<PinDemoAction>(n).fill(action)

describe('PIN retry demo', () => {
  // actions -> retries, consecutive, status, entry enabled, PIN set
  it.each([
    ['three wrong', times(3, 'wrongPin'), 5, 3, 'temporaryBlock', false, true],
    ['a fourth wrong while locked does nothing', times(4, 'wrongPin'), 5, 3, 'temporaryBlock', false, true],
    ['re-plug unlocks without restoring', [...times(3, 'wrongPin'), 'replug'], 5, 0, 'replugged', true, true],
    ['eight wrong with re-plugs', [...times(3, 'wrongPin'), 'replug', ...times(3, 'wrongPin'), 'replug', ...times(2, 'wrongPin')], 0, 2, 'blocked', false, true],
    ['one left and two in a row', [...times(3, 'wrongPin'), 'replug', ...times(2, 'wrongPin'), 'replug', ...times(3, 'wrongPin')], 0, 3, 'blocked', false, true],
    ['re-plug does nothing when blocked', [...times(3, 'wrongPin'), 'replug', ...times(3, 'wrongPin'), 'replug', ...times(2, 'wrongPin'), 'replug'], 0, 2, 'blocked', false, true],
    ['correct restores the count', [...times(2, 'wrongPin'), 'correctPin'], 8, 0, 'correct', true, true],
    ['reset of a blocked key', [...times(3, 'wrongPin'), 'replug', ...times(3, 'wrongPin'), 'replug', ...times(2, 'wrongPin'), 'resetKey'], 8, 0, 'keyReset', false, false],
    ['after reset only set PIN acts', [...times(3, 'wrongPin'), 'replug', ...times(3, 'wrongPin'), 'replug', ...times(2, 'wrongPin'), 'resetKey', 'wrongPin', 'correctPin', 'replug'], 8, 0, 'keyReset', false, false],
    ['a new PIN opens the entry', [...times(3, 'wrongPin'), 'replug', ...times(3, 'wrongPin'), 'replug', ...times(2, 'wrongPin'), 'resetKey', 'setPin'], 8, 0, 'pinSet', true, true],
    ['reset key needs a blocked key', ['wrongPin', 'resetKey'], 7, 1, 'wrong', true, true],
    ['start over', [...times(3, 'wrongPin'), 'resetDemo'], PIN_RETRY_DEMO_MAX, 0, 'normal', true, true],
  ] as Array<[string, PinDemoAction[], number, number, string, boolean, boolean]>)(
    '%s',
    (_name, actions, retries, consecutive, status, enterable, pinSet) => {
      const state = run(actions)
      expect(state).toEqual({ retries, consecutive, status, pinSet })
      expect(canEnter(state)).toBe(enterable)
    },
  )
})

describe('TOTP demo', () => {
  const clock: TotpClock = { code: '482913', previous: ['111111', '222222', '333333', '444444', '555555', '666666', '777777', '888888', '999999', '123123'], secondsLeft: 12 }

  it.each([
    ['482913', 'ok'],
    ['482 913', 'ok'],
    [' 48 29 13 ', 'ok'],
    ['111111', 'expired'],
    ['111 111', 'expired'],
    ['123123', 'expired'],
    ['482914', 'invalid'],
    ['', 'invalid'],
  ])('%j is %s', (typed, verdict) => {
    expect(verifyTotp(typed, clock)).toBe(verdict)
  })

  it('moves the code into the history at zero and keeps ten', () => {
    let c: TotpClock = { ...clock, secondsLeft: 2 }
    const codes = ['700001', '700002']
    const draw = () => codes.shift()!
    c = tickTotp(c, draw)
    expect(c).toMatchObject({ code: '482913', secondsLeft: 1 })
    c = tickTotp(c, draw)
    expect(c.code).toBe('700001')
    expect(c.secondsLeft).toBe(30)
    expect(c.previous).toHaveLength(10)
    expect(c.previous[0]).toBe('482913')
    // The code that expired a tick ago is expired; the eleventh-oldest fell out and is simply wrong.
    expect(verifyTotp('482913', c)).toBe('expired')
    expect(verifyTotp('123123', c)).toBe('invalid')
  })

  it('draws six digits uniformly, rejecting the biased top of the range', () => {
    const values = [0xffffffff, 0, 899999, 900000]
    const random = (b: Uint32Array) => {
      b[0] = values.shift()!
      return b
    }
    expect([drawTotpCode(random), drawTotpCode(random), drawTotpCode(random)]).toEqual(['100000', '999999', '100000'])
    for (let i = 0; i < 50; i += 1) expect(drawTotpCode()).toMatch(/^[1-9]\d{5}$/)
  })
})
