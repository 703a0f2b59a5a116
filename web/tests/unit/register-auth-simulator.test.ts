import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { shortHex, useRegisterAuthSimulator } from '@/components/learning/demos/registerAuthSimulator'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

type Sim = ReturnType<typeof useRegisterAuthSimulator>
const domains = { a: 'shop-a.example', b: 'notes-b.example' }

// Plays until the sequence waits for the user or ends; then verifies with "0000" when it waits.
function playThrough(sim: Sim) {
  for (let i = 0; i < 20 && sim.running.value; i += 1) {
    vi.advanceTimersByTime(900)
    if (sim.awaitingVerification.value) {
      sim.pin.value = '0000'
      sim.verifyWithPin()
    }
  }
}
function registerAs(sim: Sim, user: string) {
  sim.registerName.value = user
  sim.register()
  playThrough(sim)
}
const texts = (sim: Sim) => sim.log.value.map((e) => e.text)

describe('registration and sign-in simulator', () => {
  it('shortens hex to four groups and an ellipsis', () => {
    expect(shortHex('0123456789abcdef0123')).toBe('0123 4567 89ab cdef …')
  })

  it('plays the first step after 300 ms, the next every 900 ms, and waits for the user', () => {
    const sim = useRegisterAuthSimulator(domains)
    sim.register()
    vi.advanceTimersByTime(299)
    expect(sim.log.value).toHaveLength(0)
    vi.advanceTimersByTime(1)
    expect(texts(sim)).toEqual(['steps.regRequestA'])
    vi.advanceTimersByTime(5000)
    expect(sim.awaitingVerification.value).toBe(true)
    expect(texts(sim)).toEqual(['steps.regRequestA'])
    // PIN: three characters are refused; four are taken and the key's step follows at once.
    sim.pin.value = '123'
    sim.verifyWithPin()
    expect(sim.pinError.value).toBe('pinTooShort')
    expect(sim.awaitingVerification.value).toBe(true)
    sim.pin.value = '0000'
    sim.verifyWithPin()
    expect(texts(sim)).toEqual(['steps.regRequestA', 'steps.regCreateA'])
    expect(sim.pin.value).toBe('')
    playThrough(sim)
    expect(texts(sim)).toEqual(['steps.regRequestA', 'steps.regCreateA', 'steps.regReturn', 'steps.regSave'])
    expect(sim.result.value).toEqual({ ok: true, text: 'registered' })
    expect(sim.vault.a.map((e) => e.user)).toEqual(['corvyn'])
    expect(sim.keyStorage.value).toEqual([])
  })

  it('keeps one passkey and one vault entry when the same user registers twice at B', () => {
    const sim = useRegisterAuthSimulator(domains)
    sim.switchTab('b')
    registerAs(sim, 'alice')
    const first = sim.keyStorage.value[0]!.id
    registerAs(sim, 'bob')
    registerAs(sim, 'alice')
    expect(sim.keyStorage.value.map((p) => p.user)).toEqual(['bob', 'alice'])
    expect(sim.keyStorage.value[1]!.id).not.toBe(first)
    expect(sim.vault.b.map((e) => e.user)).toEqual(['bob', 'alice'])
  })

  // what happens at B before signing in -> the log, the result, the accounts offered
  it.each([
    ['one passkey', ['alice'], false, ['steps.authRequestB', 'steps.authDomainCheck', 'steps.authFindB', 'steps.authVerify'], { ok: true, text: 'authenticated', params: { user: 'alice' } }, []],
    ['two passkeys', ['alice', 'bob'], false, ['steps.authRequestB', 'steps.authDomainCheck', 'steps.authFoundManyB'], null, ['alice', 'bob']],
    ['the passkey deleted', ['alice'], true, ['steps.authRequestB', 'steps.authDomainCheck', 'steps.authNotFoundB'], { ok: false, text: 'authFailed' }, []],
  ])('signs in at B with %s', (_name, users, deleteFirst, log, result, offered) => {
    const sim = useRegisterAuthSimulator(domains)
    sim.switchTab('b')
    for (const user of users) registerAs(sim, user)
    if (deleteFirst) {
      sim.switchTab('manage')
      sim.pendingDelete.value = sim.keyStorage.value[0]!.id
      sim.confirmDelete()
      expect(sim.deletedOnce.value).toBe(true)
      expect(sim.vault.b).toHaveLength(1)
      sim.switchTab('b')
    }
    sim.login()
    playThrough(sim)
    expect(texts(sim)).toEqual(log)
    expect(sim.log.value.at(-1)!.error ?? false).toBe(deleteFirst)
    expect(sim.result.value).toEqual(result)
    expect(sim.accountChoice.value).toEqual(offered)
    expect(sim.signedIn.b).toBe(result?.ok ?? false)
  })

  it('continues the log after an account is chosen, and reports a cancelled choice', () => {
    const sim = useRegisterAuthSimulator(domains)
    sim.switchTab('b')
    registerAs(sim, 'alice')
    registerAs(sim, 'bob')
    sim.login()
    playThrough(sim)
    sim.cancelChoice()
    expect(sim.result.value).toEqual({ ok: false, text: 'selectCancelled' })
    sim.login()
    playThrough(sim)
    sim.chooseAccount('bob')
    playThrough(sim)
    expect(texts(sim).slice(3)).toEqual(['steps.authSignB', 'steps.authVerify'])
    expect(sim.result.value).toEqual({ ok: true, text: 'authenticated', params: { user: 'bob' } })
  })

  it('refuses at A a user registered only at B, and a sign-in before any registration', () => {
    const sim = useRegisterAuthSimulator(domains)
    sim.login()
    expect(sim.formError.value).toBe('registerFirst')
    registerAs(sim, 'alice')
    sim.switchTab('b')
    registerAs(sim, 'bob')
    sim.switchTab('a')
    expect(sim.loginName.value).toBe('alice')
    sim.loginName.value = 'bob'
    sim.login()
    expect(sim.running.value).toBe(false)
    expect(sim.log.value).toEqual([])
    expect(sim.result.value).toEqual({ ok: false, text: 'userNotFound', params: { user: 'bob' } })
    sim.loginName.value = '  '
    sim.login()
    expect(sim.formError.value).toBe('usernameRequired')
  })

  it('abandons a waiting sequence when the tab changes, and restart empties everything', () => {
    const sim = useRegisterAuthSimulator(domains)
    sim.register()
    vi.advanceTimersByTime(2000)
    expect(sim.awaitingVerification.value).toBe(true)
    sim.switchTab('b')
    expect(sim.awaitingVerification.value).toBe(false)
    expect(sim.log.value).toEqual([])
    sim.verifyWithFingerprint()
    vi.advanceTimersByTime(5000)
    expect(sim.log.value).toEqual([])
    expect(sim.vault.a).toEqual([])
    registerAs(sim, 'carol')
    sim.restart()
    expect(sim.tab.value).toBe('a')
    expect(sim.keyStorage.value).toEqual([])
    expect(sim.vault.b).toEqual([])
  })
})
